#include "CanFrame.h"

#include <vector>

namespace codrv {

namespace {

void PushBits(std::vector<uint8_t>& bits, uint32_t value, int count)
{
    for (int i = count - 1; i >= 0; --i) bits.push_back(static_cast<uint8_t>((value >> i) & 1u));
}

uint32_t Crc15(const std::vector<uint8_t>& bits)
{
    uint32_t crc = 0;
    for (uint8_t b : bits) {
        const uint32_t next = b ^ ((crc >> 14) & 1u);
        crc = (crc << 1) & 0x7FFFu;
        if (next) crc ^= 0x4599u;
    }
    return crc;
}

}  // namespace

uint32_t FrameBitLength(const CanFrame& f)
{
    std::vector<uint8_t> bits;
    bits.reserve(160);
    bits.push_back(0);  // start of frame
    const uint8_t dlc = f.len > 8 ? 8 : f.len;
    if (f.extended) {
        PushBits(bits, (f.id >> 18) & 0x7FFu, 11);
        bits.push_back(1);  // SRR
        bits.push_back(1);  // IDE
        PushBits(bits, f.id & 0x3FFFFu, 18);
        bits.push_back(f.rtr ? 1 : 0);
        bits.push_back(0);  // r1
        bits.push_back(0);  // r0
    } else {
        PushBits(bits, f.id & 0x7FFu, 11);
        bits.push_back(f.rtr ? 1 : 0);
        bits.push_back(0);  // IDE
        bits.push_back(0);  // r0
    }
    PushBits(bits, dlc, 4);
    if (!f.rtr)
        for (int i = 0; i < dlc; ++i) PushBits(bits, f.data[i], 8);
    PushBits(bits, Crc15(bits), 15);

    // A stuff bit follows every five equal bits; it starts the next run itself.
    uint32_t stuffed = 0;
    int run = 0;
    uint8_t last = 2;
    for (uint8_t b : bits) {
        ++stuffed;
        if (b == last) {
            ++run;
        } else {
            last = b;
            run = 1;
        }
        if (run == 5) {
            ++stuffed;
            last = static_cast<uint8_t>(!b);
            run = 1;
        }
    }
    // CRC delimiter, ACK slot, ACK delimiter, end of frame, intermission.
    return stuffed + 1 + 1 + 1 + 7 + 3;
}

uint32_t BaudRateOfIndex(int32_t index)
{
    static const uint32_t rates[] = {10000, 20000, 50000, 100000, 125000, 250000, 500000, 800000, 1000000};
    if (index < 1 || index > 9) return 0;
    return rates[index - 1];
}

uint64_t ArbitrationKey(const CanFrame& f)
{
    // The bits as they go out after start of frame: base identifier, then RTR (standard) or SRR
    // (extended, recessive), then IDE, then the extension and its RTR.
    if (f.extended)
        return (uint64_t((f.id >> 18) & 0x7FFu) << 21) | (1ull << 20) | (1ull << 19) |
               (uint64_t(f.id & 0x3FFFFu) << 1) | (f.rtr ? 1u : 0u);
    return (uint64_t(f.id & 0x7FFu) << 21) | (uint64_t(f.rtr ? 1u : 0u) << 20);
}

}  // namespace codrv
