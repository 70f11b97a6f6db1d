/*
 * Detects a drive's restart by comparing counters with the values stored at Start, and confirms an
 * operation's end by waiting for one more heartbeat. The readings come from a replaceable counter
 * function, by default the driver library's. Start comes first, AwaitHeartbeat after the last
 * answer, then Confirmation is polled; a restart found on the way is latched in restarted_ until
 * the next Start or Stop.
 */
#include "canopen/DriveLife.h"

#include "canopen/DriverBinding.h"

bool DriveLife::DriverBootUps(uint8_t node, uint32_t& count)
{
    return dll_CO_get_node_boot_count && dll_CO_get_node_boot_count(node, &count);
}

bool DriveLife::DriverRestarts(uint8_t node, Restarts& counts)
{
    counts = Restarts{};
    // The heartbeats first: a heartbeat that showed a fall is counted in the restarts read after.
    CO_NODE_LIFE life{};
    if (dll_CO_get_node_life && dll_CO_get_node_life(node, &life)) {
        counts.heartbeatsKnown = true;
        counts.heartbeats = life.heartbeats;
        counts.heartbeatPeriodMs = life.heartbeat_period_ms;
        counts.nowMs = life.time_ms;
    }
    if (dll_CO_get_node_restart_counts)
        return dll_CO_get_node_restart_counts(node, &counts.bootUps, &counts.heartbeatFalls);
    // heartbeatFalls stays 0 from the reset above, so Total() is the boot-ups alone.
    return DriverBootUps(node, counts.bootUps);
}

uint32_t DriveLife::ConfirmationLimitMs(uint32_t heartbeatPeriodMs)
{
    const uint32_t period = heartbeatPeriodMs ? heartbeatPeriodMs : kUnknownPeriodMs;
    // A period of 1000 ms gives 1000 + 500 + 200 = 1700 ms; an unknown one (0) gives 5000 + 2500 +
    // 200 = 7700 ms.
    return period + period / 2 + kMarginMs;
}

namespace {

DriveLife::RestartCounter AllBootUps(DriveLife::BootCounter counter)
{
    if (!counter) return &DriveLife::DriverRestarts;
    return [counter = std::move(counter)](uint8_t node, DriveLife::Restarts& counts) {
        counts = DriveLife::Restarts{};
        return counter(node, counts.bootUps);
    };
}

}  // namespace

DriveLife::DriveLife() : counter_(&DriveLife::DriverRestarts) {}

DriveLife::DriveLife(BootCounter counter) : counter_(AllBootUps(std::move(counter))) {}

DriveLife::DriveLife(RestartCounter counter)
    : counter_(counter ? std::move(counter) : RestartCounter(&DriveLife::DriverRestarts))
{
}

void DriveLife::Start(uint8_t node)
{
    Restarts now;
    const bool counted = counter_(node, now);
    node_ = node;
    bootUps_ = now.bootUps;
    restarts_ = now.Total();
    counted_ = counted;
    restarted_ = false;
    awaiting_ = false;
    confirmed_ = false;
    // Set last, so that a thread that sees a stopped watch running again also sees the new
    // baseline.
    watching_ = true;
}

void DriveLife::Stop()
{
    watching_ = false;
    restarted_ = false;
    awaiting_ = false;
    confirmed_ = false;
}

void DriveLife::AwaitHeartbeat()
{
    Restarts now;
    const bool counted = counter_(node_, now);
    awaitKnown_ = counted && now.heartbeatsKnown;
    awaitHeartbeats_ = now.heartbeats;
    awaitMs_ = now.nowMs;
    awaitLimitMs_ = ConfirmationLimitMs(now.heartbeatPeriodMs);
    confirmed_ = false;
    awaiting_ = true;
}

DriveLife::Life DriveLife::Confirmation()
{
    if (!watching_ || !awaiting_) return Life::Pending;
    // Asked before confirmed_, so a restart after the confirming heartbeat is still reported.
    if (Restarted()) return Life::Restarted;
    if (confirmed_) return Life::Confirmed;
    if (!awaitKnown_) {
        confirmed_ = true;
        return Life::Confirmed;
    }
    Restarts now;
    // A driver that gives no reading any more (closed) hears no heartbeat either.
    if (!Counts(now) || !now.heartbeatsKnown) return Life::Silent;
    // The restarts are read after the heartbeats: one this heartbeat showed is counted by now.
    if (now.Total() != restarts_) {
        restarted_ = true;
        return Life::Restarted;
    }
    if (now.heartbeats != awaitHeartbeats_) {
        confirmed_ = true;
        return Life::Confirmed;
    }
    // Unsigned subtraction survives the clock's wrap: from 4294967000 to 1000 is 1296 ms.
    return now.nowMs - awaitMs_ > awaitLimitMs_ ? Life::Silent : Life::Pending;
}

bool DriveLife::Counts(Restarts& now)
{
    if (!counter_(node_, now)) return false;
    if (!counted_) {
        // The counts could not be had at the start: the first ones had are the baseline.
        bootUps_ = now.bootUps;
        // The caller compares this same reading with the new baseline and finds no restart;
        // earlier ones go unseen.
        restarts_ = now.Total();
        counted_ = true;
    }
    return true;
}

bool DriveLife::Restarted()
{
    if (!watching_) return false;
    if (restarted_) return true;
    Restarts now;
    // A failed reading leaves the latch as it was, so a gap in the counts is not taken for a
    // restart.
    if (Counts(now) && now.Total() != restarts_) restarted_ = true;
    return restarted_;
}

DriveLife::Sign DriveLife::RestartSign()
{
    if (!Restarted()) return Sign::None;
    Restarts now;
    // Boot-ups going from 2 to 3 give BootUp even when heartbeat falls rose as well.
    return Counts(now) && now.bootUps != bootUps_ ? Sign::BootUp : Sign::HeartbeatOnly;
}
