#include "canopen/DeviceHold.h"

#include "canopen/DeviceList.h"
#include "common/Language.h"

#include <array>

namespace {

// How many times each node lost its tab since the program started.
std::array<uint32_t, 128> g_tabLosses{};

bool IsNode(int node) { return node > 0 && node < static_cast<int>(g_tabLosses.size()); }

}  // namespace

DeviceHold DeviceHold::Of(int node)
{
    DeviceHold hold;
    const int tab = IsNode(node) ? DeviceTabOfNode(node) : -1;
    if (tab < 0) return hold;
    const TDeviceEntry& entry = DeviceList[static_cast<size_t>(tab)];
    hold.node_ = node;
    hold.productCode_ = entry.productCode;
    hold.revision_ = entry.revision;
    hold.manufacturerKey_ = entry.manufacturerKey;
    hold.identified_ = entry.identified;
    hold.tabLosses_ = g_tabLosses[static_cast<size_t>(node)];
    return hold;
}

DeviceHold::Change DeviceHold::Since() const
{
    const int tab = Held() ? DeviceTabOfNode(node_) : -1;
    if (tab < 0) return Change::Gone;
    const TDeviceEntry& entry = DeviceList[static_cast<size_t>(tab)];
    if (entry.productCode != productCode_ || entry.revision != revision_ || entry.manufacturerKey != manufacturerKey_ ||
        entry.identified != identified_)
        return Change::Other;
    if (g_tabLosses[static_cast<size_t>(node_)] != tabLosses_) return Change::Left;
    return Change::None;
}

void NodeTabRemoved(int node)
{
    if (IsNode(node)) ++g_tabLosses[static_cast<size_t>(node)];
}

std::string DeviceGoneText(int node)
{
    return FormatTranslated("Устройство (узел %d) больше не доступно: откройте окно заново", node);
}
