/*
 * Answers whether the device chosen on a node is still the one there, by comparing a snapshot with
 * the present state. Both kinds of hold copy a per-node counter that NodeTabChanged raises, so a
 * tab that went and came back no longer matches. DeviceHold adds the identity in the tab's entry,
 * HeldNode the driver's boot-up count.
 */
#include "canopen/DeviceHold.h"

#include "canopen/DeviceList.h"
#include "canopen/DriveLife.h"
#include "canopen/NetworkCore.h"
#include "canopen/SdoSteps.h"
#include "common/Language.h"

#include <array>
#include <atomic>

namespace {

// Changed each time the node's tab comes, goes or is given to another device.
std::array<std::atomic<uint32_t>, 128> g_tabLives{};

bool IsNode(int node) { return node > 0 && node < static_cast<int>(g_tabLives.size()); }

// Indexes without a range check, so the node must have passed IsNode first.
uint32_t TabLife(int node) { return g_tabLives[static_cast<size_t>(node)].load(); }

}  // namespace

void NodeTabChanged(int node)
{
    if (IsNode(node)) g_tabLives[static_cast<size_t>(node)].fetch_add(1);
}

DeviceHold DeviceHold::Of(int node)
{
    DeviceHold hold;
    const int tab = IsNode(node) ? DeviceTabOfNode(node) : -1;
    if (tab < 0) return hold;
    const TDeviceEntry& entry = DeviceList[static_cast<size_t>(tab)];
    hold.node_ = node;
    hold.identity_ = IdentityOf(entry);
    hold.tabLife_ = TabLife(node);
    return hold;
}

DeviceHold::Change DeviceHold::Since() const
{
    const int tab = Held() ? DeviceTabOfNode(node_) : -1;
    if (tab < 0) return Change::Gone;
    // Compared before the counter, because AddNodeTab raises the counter for a new identity too;
    // the other way round, Other would come out as Left.
    if (IdentityOf(DeviceList[static_cast<size_t>(tab)]) != identity_) return Change::Other;
    // With the same identity, a tab removed and added again takes the counter from 5 to 7, which
    // gives Left.
    if (TabLife(node_) != tabLife_) return Change::Left;
    return Change::None;
}

bool DeviceHold::StillThere() const { return Held() && Since() == Change::None && !NodeIdentityPending(node_); }

std::string DeviceHold::ChangeText() const
{
    switch (Since()) {
    case Change::None: break;
    case Change::Other: return FormatTranslated("Устройство (узел %d) перезапустилось другим устройством.", node_);
    case Change::Gone:
    case Change::Left: return FormatTranslated("Устройство (узел %d) пропало из сети.", node_);
    }
    return {};
}

HeldNode HeldNode::Of(int node)
{
    HeldNode held;
    if (!IsNode(node)) return held;
    held.node_ = node;
    held.tabLife_ = TabLife(node);
    held.counted_ = DriveLife::DriverBootUps(static_cast<uint8_t>(node), held.bootUps_);
    // A drive that restarted and is not identified again yet may be another device than its tab
    // shows: nobody chose it.
    held.unconfirmed_ = NodeIdentityPending(node);
    return held;
}

bool HeldNode::Lost() const
{
    // unconfirmed_ is set only in Of, so this hold stays lost even after the node is identified.
    if (!Holds() || unconfirmed_) return true;
    if (TabLife(node_) != tabLife_) return true;
    if (NodeGone(static_cast<uint8_t>(node_))) return true;
    uint32_t bootUps = 0;
    // Without a boot-up count, at the start or now, this test reports no loss.
    return counted_ && DriveLife::DriverBootUps(static_cast<uint8_t>(node_), bootUps) && bootUps != bootUps_;
}

std::string HeldNode::LostText() const { return DeviceGoneText(node_); }

std::string DeviceGoneText(int node)
{
    return FormatTranslated("Устройство (узел %d) больше не доступно: откройте окно заново", node);
}
