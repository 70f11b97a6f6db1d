// Frame layouts of the CiA 301 SDO protocol shared by the library's client and the simulated
// drives' server: command specifier bytes, the abort frame and the block-transfer CRC.
#pragma once

#include "CanFrame.h"
#include "SdoAbort.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace codrv::sdo {

constexpr uint32_t kRequestBase = 0x600;   // client -> server, + node
constexpr uint32_t kResponseBase = 0x580;  // server -> client, + node
constexpr uint8_t kMaxBlockSize = 127;     // segments per block

// Client command specifiers (bits 7-5 of byte 0).
constexpr uint8_t kCcsDownloadSegment = 0;
constexpr uint8_t kCcsInitiateDownload = 1;
constexpr uint8_t kCcsInitiateUpload = 2;
constexpr uint8_t kCcsUploadSegment = 3;
constexpr uint8_t kCsAbort = 4;
constexpr uint8_t kCcsBlockUpload = 5;
constexpr uint8_t kCcsBlockDownload = 6;
// Server command specifiers.
constexpr uint8_t kScsUploadSegment = 0;
constexpr uint8_t kScsDownloadSegment = 1;
constexpr uint8_t kScsInitiateUpload = 2;
constexpr uint8_t kScsInitiateDownload = 3;
constexpr uint8_t kScsBlockDownload = 5;
constexpr uint8_t kScsBlockUpload = 6;
// Sub-commands of the block transfers (low bits of byte 0).
constexpr uint8_t kBlockInitiate = 0;
constexpr uint8_t kBlockEnd = 1;
constexpr uint8_t kBlockAck = 2;
constexpr uint8_t kBlockStart = 3;  // block upload: client starts the upload

inline uint8_t Specifier(const CanFrame& f) { return f.len ? static_cast<uint8_t>(f.data[0] >> 5) : 0xFF; }

inline uint16_t Index(const CanFrame& f) { return static_cast<uint16_t>(f.data[1] | (f.data[2] << 8)); }
inline uint8_t Subindex(const CanFrame& f) { return f.data[3]; }
inline uint32_t Data32(const CanFrame& f)
{
    return uint32_t(f.data[4]) | uint32_t(f.data[5]) << 8 | uint32_t(f.data[6]) << 16 | uint32_t(f.data[7]) << 24;
}

// An 8-byte SDO frame to or from the node; every SDO frame carries eight bytes.
CanFrame Frame(uint32_t id, bool extended, uint8_t byte0);
void SetMux(CanFrame& f, uint16_t index, uint8_t sub);
void SetData32(CanFrame& f, uint32_t value);
CanFrame AbortFrame(uint32_t id, bool extended, uint16_t index, uint8_t sub, SdoAbort code);

// The next (at most seven) bytes of data from pos as one segment; pos moves past them and last
// tells whether they end the data. A segment of a block carries its sequence number; any other
// segment carries the command specifier, the toggle bit, the unused byte count and the end flag.
CanFrame BlockSegment(uint32_t id, bool extended, uint8_t seq, const std::string& data, size_t& pos, bool& last);
CanFrame Segment(uint32_t id, bool extended, uint8_t specifier, uint8_t toggle, const std::string& data, size_t& pos,
                 bool& last);
// The frame that ends a block transfer: the bytes unused in its last segment and, when asked,
// the CRC of the data.
CanFrame BlockEnd(uint32_t id, bool extended, uint8_t specifier, const std::string& data, bool withCrc);
// Bytes in the last segment of a transfer of that size (the end of a block transfer gives 7 minus
// this).
inline size_t LastSegmentBytes(size_t size) { return size == 0 ? 0 : (size - 1) % 7 + 1; }

// CRC-16-CCITT (polynomial 0x1021, initial 0) of the block transfers.
uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc = 0);

}  // namespace codrv::sdo
