// The bus figures of the driver statistics: frames received and sent, SDO answers, the load of
// the last second (the bit time of every frame on the bus, stuff bits included, at the bit rate
// in use) and its highest value, and the transfers completed in the last whole second.
#pragma once

#include "MasterContext.h"

#include <array>

namespace codrv {

class BusStatistics {
public:
    explicit BusStatistics(MasterContext& ctx) : ctx_(ctx) {}

    void Start();
    // Every frame on the bus, received or an echo of one sent.
    void OnBusFrame(const CanFrame& f);
    // Moves the load window to the master's clock; once per master step before the frames.
    void Advance();
    // Once per master step after the work of the step.
    void EndStep();
    int32_t LoadPercent() const;
    // Fills the bus figures, the timer and the counters; the caller adds the rest.
    void Fill(CO_DRV_STATISTIC& s) const;
    void FreezeTimer(bool frozen) { timerFrozen_ = frozen; }

private:
    MasterContext& ctx_;
    uint32_t timer1ms_ = 0;
    bool timerFrozen_ = false;
    int32_t rx_ = 0, rxSdo_ = 0, tx_ = 0, maxLoad_ = 0, sdoPerSecond_ = 0;
    uint64_t second_ = 0;
    std::array<uint64_t, 10> loadBits_{};  // slots of 100 ms
    uint64_t loadSlot_ = 0;
};

}  // namespace codrv
