// The devices shown as node tabs, in ascending node order (entry i is tab i), and which of them the
// main window shows. The tab logic fills the list; everything that needs "the tab of node n" or
// "the device on the selected tab" asks here instead of counting nodes.
#pragma once

#include "common/FixedText.h"

#include <array>
#include <atomic>
#include <cstdint>

struct TDeviceEntry {
    uint8_t node = 0;  // 0: no device (CANopen nodes are 1-127)
    uint32_t productCode = 0;
    uint32_t revision = 0;
    uint32_t manufacturerKey = 0;
    FixedText<99> typeName;
    FixedText<99> tabCaption;
    uint8_t identified = 0;
    int32_t lastTreeItem = -1;  // record number of the tree item selected last, -1 none
    int32_t treeMode = -1;      // -1 not chosen yet
};

// Which device an entry shows: the identity read from it, and whether it could be read at all.
struct TDeviceIdentity {
    uint32_t productCode = 0;
    uint32_t revision = 0;
    uint32_t manufacturerKey = 0;
    uint8_t identified = 0;
    bool operator==(const TDeviceIdentity&) const = default;
};
inline TDeviceIdentity IdentityOf(const TDeviceEntry& entry)
{
    return {entry.productCode, entry.revision, entry.manufacturerKey, entry.identified};
}

constexpr int kDeviceListSize = 127;

// GUI thread only.
extern std::array<TDeviceEntry, kDeviceListSize> DeviceList;

// Node number of the device on the selected tab (-1 none), index of the selected tab (-1 none),
// and the main window's text mode (0 full Russian names, 1 English, 2 short names with Russian
// units, 3 short names with English units). Written on the GUI thread, read from any thread.
extern std::atomic<int32_t> CurrentNode;
extern std::atomic<int32_t> CurrentTab;
extern std::atomic<int> MainTextMode;

void ResetDeviceEntry(TDeviceEntry& entry);
// Tab index of a node, -1 when the node has no tab.
int DeviceTabOfNode(int node);
// The entry of the selected tab, nullptr when no tab is selected.
const TDeviceEntry* CurrentDeviceEntry();
