// Identification of a node: its product code and revision (0x1018.02, .03) and the manufacturer
// key (0x2600.01, 0 when the node has no such object), read one after the other. The identity keys
// the node's dictionary cache, so the driver holds an identity only as long as it is confirmed: from
// an identification that succeeded until the node restarts (either sign, NodePresence.h) or leaves.
// A failed identification leaves the node unidentified. An identification that a restart interrupts
// starts over, and one that failed because the node answered nothing is started again after a pause
// while the node is present, until it answers; one the node refused with an abort is not.
#pragma once

#include "DictTable.h"
#include "NodePresence.h"
#include "SdoJobs.h"

#include <array>

namespace codrv {

class NodeIdentity {
public:
    // Between an identification the node left unanswered and the next one.
    static constexpr uint64_t kSilentRetryMs = 2000;

    NodeIdentity(MasterContext& ctx, SdoJobs& jobs, const NodePresence& presence)
        : ctx_(ctx), jobs_(jobs), presence_(presence)
    {
    }

    bool Init(uint8_t node);
    // True once the identification started last has ended; info.status tells how.
    bool Get(uint8_t node, CO_NODE_INFO& info) const;
    // The node's confirmed identity (above); null when the driver holds none.
    const Identity* Of(uint8_t node) const;
    // A number that changes whenever the node may have become another device since: at each of
    // its restarts and each time it leaves.
    uint32_t Life(uint8_t node) const { return ValidNode(node) ? nodes_[node].life : 0; }

    // The node restarted: what it was before is no longer confirmed.
    void Restarted(uint8_t node);
    // The node is absent.
    void Gone(uint8_t node);
    // Starts the identifications due again.
    void Tick();

private:
    struct Node {
        int state = 0;  // 0 none, 1 running, 2 answered
        CO_NODE_INFO info{};
        bool identified = false;
        Identity identity;
        uint32_t life = 0;
        bool again = false;       // the running identification is one the driver started again
        uint64_t againAtMs = 0;   // when the node answered nothing: the next identification (0: none)
    };
    void Begin(uint8_t node);
    void Step(uint8_t node, int step);
    void Failed(uint8_t node, const std::error_code& ec);
    // The node's state of identity is no longer known: at a restart or when it leaves.
    void Unconfirm(uint8_t node);
    // Why the identification failed, in words: a node that answers nothing and whose own messages
    // have the other identifier width most likely takes only that width.
    std::string FailureText(uint8_t node, const std::error_code& ec) const;

    MasterContext& ctx_;
    SdoJobs& jobs_;
    const NodePresence& presence_;
    std::array<Node, 128> nodes_;
};

}  // namespace codrv
