#include "canopen/DriveLife.h"

#include "canopen/DriverBinding.h"

bool DriveLife::DriverBootUps(uint8_t node, uint32_t& count)
{
    return dll_CO_get_node_boot_count && dll_CO_get_node_boot_count(node, &count);
}

bool DriveLife::DriverRestarts(uint8_t node, Restarts& counts)
{
    counts = Restarts{};
    if (dll_CO_get_node_restart_counts)
        return dll_CO_get_node_restart_counts(node, &counts.bootUps, &counts.heartbeatFalls);
    return DriverBootUps(node, counts.bootUps);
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
    watching_ = true;
}

void DriveLife::Stop()
{
    watching_ = false;
    restarted_ = false;
}

bool DriveLife::Counts(Restarts& now)
{
    if (!counter_(node_, now)) return false;
    if (!counted_) {
        // The counts could not be had at the start: the first ones had are the baseline.
        bootUps_ = now.bootUps;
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
    if (Counts(now) && now.Total() != restarts_) restarted_ = true;
    return restarted_;
}

DriveLife::Sign DriveLife::RestartSign()
{
    if (!Restarted()) return Sign::None;
    Restarts now;
    return Counts(now) && now.bootUps != bootUps_ ? Sign::BootUp : Sign::HeartbeatOnly;
}
