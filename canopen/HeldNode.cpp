/*
 * Takes a hold by copying the node's tab counter and boot-up count, and tests it later by
 * comparing both with their present values.
 */
#include "canopen/HeldNode.h"

#include "canopen/DriveLife.h"
#include "canopen/SdoSteps.h"
#include "common/Language.h"

#include <array>
#include <atomic>

namespace {

// Changed each time the node's tab comes, goes or is given to another device.
std::array<std::atomic<uint32_t>, 128> g_tabLives{};

bool IsHeldNode(int node) { return node >= 1 && node < 128; }

}  // namespace

void NewNodeTabLife(int node)
{
    if (IsHeldNode(node)) g_tabLives[static_cast<size_t>(node)].fetch_add(1);
}

HeldNode HeldNode::Of(int node)
{
    HeldNode held;
    if (!IsHeldNode(node)) return held;
    held.node_ = node;
    held.tabLife_ = g_tabLives[static_cast<size_t>(node)].load();
    held.counted_ = DriveLife::DriverBootUps(static_cast<uint8_t>(node), held.bootUps_);
    return held;
}

bool HeldNode::Lost() const
{
    if (!Holds()) return true;
    // The counter only steps up, so one step (5 held, 6 now) ends every earlier hold, even if the
    // same device returns.
    if (g_tabLives[static_cast<size_t>(node_)].load() != tabLife_) return true;
    if (NodeGone(static_cast<uint8_t>(node_))) return true;
    uint32_t bootUps = 0;
    // Without a count at either moment, restarts cannot be judged and this test leaves the hold
    // standing.
    return counted_ && DriveLife::DriverBootUps(static_cast<uint8_t>(node_), bootUps) && bootUps != bootUps_;
}

std::string HeldNode::LostText() const
{
    return FormatTranslated("Устройство (узел %d) больше не доступно: откройте окно заново", node_);
}
