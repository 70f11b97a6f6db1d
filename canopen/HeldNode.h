// The device a window or an action was opened for, held until it ends: its node number alone is not
// enough, since a node that leaves the network, or restarts, may come back as a drive nobody chose
// (a swapped drive, another firmware) under the same number. A hold is lost once the driver no
// longer sees the node, the node lost or got its tab anew (the program took it for another device),
// or the drive restarted since the hold (its identity is then not confirmed for the holder). What
// holds a node asks before each thing it sends, and refuses with LostText() once the hold is lost.
#pragma once

#include <cstdint>
#include <string>

class HeldNode {
public:
    // Holds nothing: Lost() is true.
    HeldNode() = default;
    // GUI thread: the device on the node now (node numbers 1-127; anything else holds nothing).
    static HeldNode Of(int node);

    int Node() const { return node_; }
    bool Holds() const { return node_ > 0; }
    // Any thread.
    bool Lost() const;
    // The line of an action refused on a lost hold: "Устройство (узел N) больше не доступно: ...".
    std::string LostText() const;

private:
    int node_ = -1;
    uint32_t tabLife_ = 0;
    uint32_t bootUps_ = 0;
    bool counted_ = false;
};

// GUI thread (the tab logic): the node got its tab, or lost it, or its tab now shows another
// device. Every hold of the node taken before is lost.
void NewNodeTabLife(int node);
