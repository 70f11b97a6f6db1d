#include "canopen/DriveLife.h"

#include "canopen/DriverBinding.h"

bool DriveLife::DriverBootUps(uint8_t node, uint32_t& count)
{
    return dll_CO_get_node_boot_count && dll_CO_get_node_boot_count(node, &count);
}

DriveLife::DriveLife() : counter_(&DriveLife::DriverBootUps) {}

DriveLife::DriveLife(BootCounter counter) : counter_(counter ? std::move(counter) : BootCounter(&DriverBootUps)) {}

void DriveLife::Start(uint8_t node)
{
    uint32_t count = 0;
    const bool counted = counter_(node, count);
    node_ = node;
    bootUps_ = count;
    counted_ = counted;
    restarted_ = false;
    watching_ = true;
}

void DriveLife::Stop()
{
    watching_ = false;
    restarted_ = false;
}

bool DriveLife::Restarted()
{
    if (!watching_) return false;
    if (restarted_) return true;
    uint32_t count = 0;
    if (!counter_(node_, count)) return false;
    if (!counted_) {
        // The count could not be had at the start: the first one had is the baseline.
        bootUps_ = count;
        counted_ = true;
        return false;
    }
    if (count != bootUps_) restarted_ = true;
    return restarted_;
}
