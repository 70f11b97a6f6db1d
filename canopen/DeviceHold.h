// The device a window or a long operation works on, held from the moment it was chosen: its node,
// and the identity the node's tab showed then. The node may leave the network (a pulled cable: its
// tab goes after the heartbeat time-out, and the neighbouring tab becomes current) or restart as
// another device (its tab is made anew); from then on the hold says the device is gone, also after
// the node has come back, so that nothing meant for the device chosen goes to another one.
//
// Two views of one rule. DeviceHold (GUI thread) tells what became of the device, and keeps a
// restart as the same device (the transfers watch the drive's life themselves, canopen/DriveLife.h),
// though not until the node is identified as that device again.
// HeldNode (asked from any thread, by machines that send on their own timer) is lost on any change
// of the tab, once the driver no longer sees the node, and on the drive's restart: what it sends
// after that could reach a drive whose identity nobody confirmed.
#pragma once

#include "canopen/DeviceList.h"

#include <cstdint>
#include <string>

class DeviceHold {
public:
    // What became of the device since the hold was taken.
    enum class Change {
        None,     // still there, the same device
        Gone,     // the node has no tab now
        Left,     // it has one again, but lost it meanwhile (left the network or restarted as another)
        Other,    // its tab shows another identity
    };

    DeviceHold() = default;
    // The device on the node's tab now; a node without a tab gives a hold of nothing.
    static DeviceHold Of(int node);

    bool Held() const { return node_ > 0; }
    int Node() const { return node_; }
    Change Since() const;
    // Unchanged since, and known to be: not while the node, restarted, waits to be identified
    // again (its tab shows the device before, though another one may be on the node now).
    bool StillThere() const;
    // What became of the device, as the journal says it ("Устройство (узел N) перезапустилось другим
    // устройством." or "... пропало из сети.", translated); empty while it is there.
    std::string ChangeText() const;

private:
    int node_ = 0;
    TDeviceIdentity identity_;
    uint32_t tabLife_ = 0;
};

class HeldNode {
public:
    // Holds nothing: Lost() is true.
    HeldNode() = default;
    // GUI thread: the device on the node now (node numbers 1-127; anything else holds nothing). A
    // node that restarted and is not identified again yet is held lost from the start.
    static HeldNode Of(int node);

    int Node() const { return node_; }
    bool Holds() const { return node_ > 0; }
    // Any thread.
    bool Lost() const;
    // The line of an action refused on a lost hold (DeviceGoneText).
    std::string LostText() const;

private:
    int node_ = -1;
    uint32_t tabLife_ = 0;
    uint32_t bootUps_ = 0;
    bool counted_ = false;
    bool unconfirmed_ = false;
};

// The tab logic tells each change of a node's tab: it came, it went, or it now shows another
// device. Every hold of the node taken before then no longer holds the same tab.
void NodeTabChanged(int node);

// "Устройство (узел <n>) больше не доступно: откройте окно заново", translated: what a window says
// when its device is gone.
std::string DeviceGoneText(int node);
