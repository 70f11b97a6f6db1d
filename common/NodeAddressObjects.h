// Where a drive keeps its own node address and CAN bit rate. A parameter set never writes them: a
// set saved from another drive would move this one onto that drive's address or bit rate, and the
// upload would lose it halfway. The simulated drives keep them here too and answer at the address
// kept here (driver/sim/make_models.py reads these four lines).
#pragma once

#include <cstdint>

inline constexpr uint16_t kNodeAddressIndex = 0x2000;
inline constexpr uint8_t kNodeAddressSubindex = 0x00;
inline constexpr uint16_t kBitRateIndex = 0x2001;
inline constexpr uint8_t kBitRateSubindex = 0x00;
