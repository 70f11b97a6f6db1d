// One CAN frame on the library's frame path, and the bit length that the frame occupies on the
// wire: the bus timing, the load statistic and the simulated bus all count real bit times.
#pragma once

#include <cstdint>

namespace codrv {

struct CanFrame {
    uint32_t id = 0;        // 11 or 29 bits
    bool extended = false;  // 29-bit identifier
    bool rtr = false;
    uint8_t len = 0;        // 0..8
    uint8_t data[8] = {};
    uint64_t timeUs = 0;    // end of the frame on the bus (received frames and echoes)
    bool echo = false;      // a frame this side sent, reported back once it was on the bus
};

// Bits from start of frame to the end of the intermission, stuff bits included (computed over the
// actual identifier, data and CRC, so two frames of the same length may differ by a few bits).
uint32_t FrameBitLength(const CanFrame& frame);

// Bit rates of the baud-rate index (1..9); 0 for an index outside the table.
uint32_t BaudRateOfIndex(int32_t index);

// Arbitration order: the frame with the smaller key wins the bus.
uint64_t ArbitrationKey(const CanFrame& frame);

}  // namespace codrv
