// The SD interpreter of a drive as the program reaches it: a command/status object, a parameter
// object with several subindices, and packets fetched through the driver's block receiver. Codes,
// bits, the packing of element names and the reading of catalogue packets; nothing here talks to
// the driver.
//
// Names travel as windows-1251 bytes, at most 12 of them (8.3 form); inside the program they are
// UTF-8. Packets come from the device and are read as hostile: a count byte or a name that does
// not fit is clamped or refused, never read past.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sd {

constexpr uint16_t kCommandObject = 0x2710;  // .00: command word written, status word read
constexpr uint16_t kParamObject = 0x2711;

// Subindices of kParamObject.
enum : uint8_t {
    kPacketWordsSub = 0x01,  // packet length in 16-bit words (1..256)
    kPositionSub = 0x02,     // byte position in the open file
    kName1Sub = 0x04,        // name characters 1-4
    kName2Sub = 0x05,        // 5-8
    kName3Sub = 0x06,        // 9-12
    kElementsSub = 0x08,     // catalogue entries received / sent
    kFreeSub = 0x09,         // free space in 512-byte sectors
    kTotalSub = 0x0A,        // total space in 512-byte sectors
};

enum class Command : uint16_t {
    Release = 0,
    OpenFile = 2,
    ReadFile = 3,
    OpenCatalogue = 5,
    ReadCatalogue = 6,
    DiskInfo = 7,
    DeleteFile = 8,
    DeleteCatalogue = 9,
    Format = 10,
};

// Bit of the command word that changes with every new command.
constexpr uint16_t kToggleBit = 0x200;

// Bits of the status word.
enum : uint32_t {
    kSessionOpen = 0x8000,      // the interpreter is occupied by a session
    kReady = 0x4000,            // the last command has been carried out
    kEndOfFile = 0x1000,        // the end of the open file has been reached
    kOpenSucceeded = 0x0800,    // the last open command succeeded
    kNoBlockInterface = 0x0400, // the device could not take the block transfer to send a packet
};

// Name word 1 after a catalogue was opened (".", three zero bytes), and after a catalogue was
// deleted; 0 after a file was deleted.
constexpr uint32_t kCatalogueOpenedWord = 0x2E;

constexpr size_t kMaxNameBytes = 12;
constexpr size_t kEntryBytes = 22;
constexpr size_t kEntryNameBytes = 13;
constexpr size_t kMaxPacketBytes = 512;  // 256 words
constexpr uint8_t kDirectoryAttribute = 0x10;

// Catalogue entries a full packet of that many bytes carries: (bytes - 1) / 22.
constexpr size_t CatalogueCapacity(size_t packetBytes) { return packetBytes == 0 ? 0 : (packetBytes - 1) / kEntryBytes; }

// The name words of a name: four windows-1251 bytes per word, the first in the lowest byte, zero
// after the end. Nothing when the name takes more than 12 bytes.
std::optional<std::array<uint32_t, 3>> PackName(const std::string& utf8);

enum class Kind { Catalogue, File };
// The kind a name alone suggests: a file when its first "." stands at the second character or
// later; "/", ".", ".." and names without an extension are catalogues.
Kind KindOfName(const std::string& name);
// True for "/", "." and "..": names the program itself opens, never listed entries to copy or
// delete.
bool IsNavigationName(const std::string& name);

}  // namespace sd

// One catalogue entry as the device lists it.
struct SD_CTLG_ELEM {
    std::string Name;  // UTF-8
    uint8_t Attributes = 0;
    uint16_t Time = 0;  // bits 0-4 seconds / 2, 5-10 minutes, 11-15 hours
    uint16_t Date = 0;  // bits 0-4 day, 5-8 month, 9-15 years since 1980
    uint32_t Size = 0;

    bool IsCatalogue() const { return (Attributes & sd::kDirectoryAttribute) != 0; }
    sd::Kind Kind() const { return IsCatalogue() ? sd::Kind::Catalogue : sd::Kind::File; }
};

// "dd.mm.yyyy в hh:nn:ss" of an entry's date and time words.
std::string SdEntryDateText(uint16_t date, uint16_t time);

// A catalogue packet read: the entries that fit and are sound, the count the packet claims
// (clamped to what the packet and its length can hold), and the names refused.
struct SdCataloguePacket {
    size_t count = 0;                      // entries the packet holds (the count byte, clamped)
    std::vector<SD_CTLG_ELEM> entries;     // sound entries, "." left out
    std::vector<std::string> refused;      // names refused (as far as they could be read)
};
// `received` bytes of `packet`; `packetBytes` is the packet length in use.
SdCataloguePacket ReadCataloguePacket(const uint8_t* packet, size_t received, size_t packetBytes);

// A name the card may give for a local file or folder: 1 to 12 bytes, no "/", "\", control
// characters or NUL, and not "." or "..".
bool SafeCardName(std::string_view cp1251);
