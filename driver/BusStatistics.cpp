/*
 * Counts frames and their bit times into a ring of ten 100 ms slots and derives the bus load from
 * their sum. In a master step, Advance moves the ring to the current time, OnBusFrame adds to the
 * current slot, and EndStep records the peak load and closes the SDO count when the second
 * changes. Start must align the slot and second with the clock first.
 */
#include "BusStatistics.h"

#include "SdoProtocol.h"

namespace codrv {

void BusStatistics::Start()
{
    second_ = ctx_.nowMs / 1000;
    loadSlot_ = ctx_.nowMs / 100;
}

void BusStatistics::Advance()
{
    if (!timerFrozen_) timer1ms_ = static_cast<uint32_t>(ctx_.nowMs);
    // A slot is cleared when the clock enters it again.
    const uint64_t slot = ctx_.nowMs / 100;
    // Clears every slot entered since the last call: going from slot 12 to 15 zeroes entries 3, 4
    // and 5. After a long pause ten rounds suffice, as they empty the whole ring.
    for (uint64_t s = loadSlot_ + 1; s <= slot && s <= loadSlot_ + 10; ++s) loadBits_[s % 10] = 0;
    loadSlot_ = slot;
}

void BusStatistics::OnBusFrame(const CanFrame& f)
{
    loadBits_[loadSlot_ % 10] += FrameBitLength(f);
    if (f.echo) {
        ++tx_;
    } else {
        ++rx_;
        if (!f.extended || f.id <= 0x7FF)
            if (f.id > sdo::kResponseBase && f.id < sdo::kResponseBase + 128) ++rxSdo_;
    }
}

void BusStatistics::EndStep()
{
    maxLoad_ = std::max(maxLoad_, LoadPercent());
    if (ctx_.nowMs / 1000 != second_) {
        second_ = ctx_.nowMs / 1000;
        sdoPerSecond_ = ctx_.counters.sdoThisSecond;
        ctx_.counters.sdoThisSecond = 0;
    }
}

int32_t BusStatistics::LoadPercent() const
{
    const uint32_t rate = ctx_.port.BitRate();
    if (!rate) return 0;
    uint64_t bits = 0;
    for (uint64_t b : loadBits_) bits += b;
    // The ring spans about one second, so bits over bit rate is the load: 125000 bits at 500000
    // bit/s give 25.
    return static_cast<int32_t>(std::min<uint64_t>(100, bits * 100 / rate));
}

void BusStatistics::Fill(CO_DRV_STATISTIC& s) const
{
    const BusCounters& c = ctx_.counters;
    s.timer_1ms = static_cast<int32_t>(timer1ms_);
    s.rx = rx_;
    s.rx_sdo = rxSdo_;
    s.tx = tx_;
    s.lost_in_network = c.lost;
    s.load = LoadPercent();
    s.max_load = maxLoad_;
    s.sdo_per_second = sdoPerSecond_;
    s.z = static_cast<int32_t>(ctx_.port.RxHighWater());
    // A percentage of attempts, 3 timeouts in 200 giving 1.5; the test avoids dividing by zero
    // before the first attempt.
    s.lost_sdo = c.sdoAttempts ? 100.0f * float(c.sdoTimeouts) / float(c.sdoAttempts) : 0.0f;
}

}  // namespace codrv
