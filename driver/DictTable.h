// The element table in which a node serves its dictionary (object 0x2601.00, read by SDO block
// upload) and the disk cache file that keeps a loaded table; both formats are described in
// driver/README.md. Decoders take hostile input: every size is checked and a bad file is an error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace codrv {

constexpr uint16_t kDictTableIndex = 0x2601;   // domain, sub 0
constexpr uint16_t kTransferBufferIndex = 0x2602;
constexpr uint16_t kKeyIndex = 0x2600;         // manufacturer key, sub 1
constexpr uint16_t kInterpreterIndex = 0x2610; // command interpreter of the non-volatile commands
constexpr uint16_t kBootloaderSwitchIndex = 0x2700;
constexpr uint16_t kBootloaderIndex = 0x2701;  // the bootloader's command, status, challenges, address...
constexpr size_t kMaxElements = 32767;         // the program numbers elements with 16 bits
constexpr size_t kMaxTableBytes = 16 + 28 * kMaxElements;  // the largest table: header and records
constexpr size_t kMaxTransferWords = 256;

struct DictRecord {
    uint16_t index = 0;
    uint8_t sub = 0;
    int8_t groupMinus2 = 0;
    uint16_t type = 0;
    uint16_t text = 0;
    int32_t def = 0;
    int32_t min = 0;
    int32_t max = 0;
    int32_t value = 0;
    int16_t scaleBase = 0;
    uint16_t scaleFormat = 0;
};

// Bytes of an element's value on the wire, from its type word.
uint8_t WireSize(uint16_t type);

std::string EncodeTable(const std::vector<DictRecord>& records);
// The length a table gives in its header (header and records), once the header has come: 0 while
// fewer bytes came, kNotATable when they are no header of this format.
constexpr size_t kNotATable = SIZE_MAX;
size_t TableLength(std::string_view head);
bool DecodeTable(std::string_view bytes, std::vector<DictRecord>& out, std::string& error);

// A node's identity keys its cache file.
struct Identity {
    uint32_t key = 0;
    uint32_t product = 0;
    uint32_t revision = 0;
    bool operator==(const Identity&) const = default;
};
constexpr const char* kCacheFolder = "od_cache";
std::string CacheFileName(const Identity& id);  // relative to the cache folder
std::string EncodeCache(const Identity& id, const std::vector<DictRecord>& records);
bool DecodeCache(std::string_view bytes, const Identity& expected, std::vector<DictRecord>& out,
                 std::string& error);

}  // namespace codrv
