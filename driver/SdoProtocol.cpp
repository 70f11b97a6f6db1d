/*
 * Builds the eight-byte SDO frames: each builder starts from Frame, which sets byte 0, and fills
 * in the rest. Multi-byte fields go out low byte first. Segment builders share a caller-held
 * position, so calling them repeatedly with the same pos walks through the data.
 */
#include "SdoProtocol.h"

#include <algorithm>

namespace codrv::sdo {

CanFrame Frame(uint32_t id, bool extended, uint8_t byte0)
{
    CanFrame f;
    f.id = id;
    f.extended = extended;
    f.len = 8;
    f.data[0] = byte0;
    return f;
}

void SetMux(CanFrame& f, uint16_t index, uint8_t sub)
{
    // Index 0x1018 goes out as 0x18, 0x10.
    f.data[1] = static_cast<uint8_t>(index);
    f.data[2] = static_cast<uint8_t>(index >> 8);
    f.data[3] = sub;
}

void SetData32(CanFrame& f, uint32_t v)
{
    for (int i = 0; i < 4; ++i) f.data[4 + i] = static_cast<uint8_t>(v >> (8 * i));
}

CanFrame AbortFrame(uint32_t id, bool extended, uint16_t index, uint8_t sub, SdoAbort code)
{
    CanFrame f = Frame(id, extended, kCsAbort << 5);
    SetMux(f, index, sub);
    SetData32(f, static_cast<uint32_t>(code));
    return f;
}

namespace {
size_t TakeSegment(CanFrame& f, const std::string& data, size_t& pos, bool& last)
{
    // Empty data gives k = 0 and last = true, so it still yields one closing segment.
    const size_t k = std::min<size_t>(7, data.size() - std::min(pos, data.size()));
    std::copy(data.begin() + static_cast<ptrdiff_t>(pos), data.begin() + static_cast<ptrdiff_t>(pos + k), f.data + 1);
    pos += k;
    last = pos >= data.size();
    return k;
}
}  // namespace

CanFrame BlockSegment(uint32_t id, bool extended, uint8_t seq, const std::string& data, size_t& pos, bool& last)
{
    CanFrame f = Frame(id, extended, seq);
    TakeSegment(f, data, pos, last);
    // The sequence number must stay within 1..127, because bit 7 marks the final segment.
    if (last) f.data[0] |= 0x80;
    return f;
}

CanFrame Segment(uint32_t id, bool extended, uint8_t specifier, uint8_t toggle, const std::string& data, size_t& pos,
                 bool& last)
{
    CanFrame f = Frame(id, extended, 0);
    const size_t k = TakeSegment(f, data, pos, last);
    // Byte 0 can only be set now, once k and last are known: three final bytes with specifier 0
    // and toggle 1 give 0x10 | 4 << 1 | 1 = 0x19.
    f.data[0] = static_cast<uint8_t>((specifier << 5) | (toggle << 4) | ((7 - k) << 1) | (last ? 1 : 0));
    return f;
}

CanFrame BlockEnd(uint32_t id, bool extended, uint8_t specifier, const std::string& data, bool withCrc)
{
    CanFrame f = Frame(id, extended,
                       static_cast<uint8_t>((specifier << 5) | ((7 - LastSegmentBytes(data.size())) << 2) | kBlockEnd));
    // Without a CRC the field is sent as zero.
    const uint16_t crc = withCrc ? Crc16(reinterpret_cast<const uint8_t*>(data.data()), data.size()) : 0;
    f.data[1] = static_cast<uint8_t>(crc);
    f.data[2] = static_cast<uint8_t>(crc >> 8);
    return f;
}

// Works bit by bit, high bit first; passing an earlier result as crc continues it over the next
// piece of data.
uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc)
{
    for (size_t i = 0; i < size; ++i) {
        crc = static_cast<uint16_t>(crc ^ (uint16_t(data[i]) << 8));
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

}  // namespace codrv::sdo
