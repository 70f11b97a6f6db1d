#include "SdoProtocol.h"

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
