/*
 * Keeps the table of node tabs with the current selection, and looks entries up by node number or
 * selected tab.
 */
#include "canopen/DeviceList.h"

std::array<TDeviceEntry, kDeviceListSize> DeviceList;
std::atomic<int32_t> CurrentNode{-1};
std::atomic<int32_t> CurrentTab{-1};
std::atomic<int> MainTextMode{0};

void ResetDeviceEntry(TDeviceEntry& entry) { entry = TDeviceEntry(); }

int DeviceTabOfNode(int node)
{
    // Free entries carry node 0, so a search for 0 would otherwise return the first of them.
    if (node <= 0 || node > 127) return -1;
    for (int i = 0; i < kDeviceListSize; ++i)
        if (DeviceList[static_cast<size_t>(i)].node == node) return i;
    return -1;
}

const TDeviceEntry* CurrentDeviceEntry()
{
    const int tab = CurrentTab.load();
    if (tab < 0 || tab >= kDeviceListSize) return nullptr;
    return &DeviceList[static_cast<size_t>(tab)];
}
