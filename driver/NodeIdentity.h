// Identification of a node: its product code and revision (0x1018.02, .03) and the manufacturer
// key (0x2600.01, 0 when the node has no such object), read one after the other. The identity keys
// the node's dictionary cache.
#pragma once

#include "DictTable.h"
#include "NodePresence.h"
#include "SdoJobs.h"

#include <array>

namespace codrv {

class NodeIdentity {
public:
    NodeIdentity(MasterContext& ctx, SdoJobs& jobs, const NodePresence& presence)
        : ctx_(ctx), jobs_(jobs), presence_(presence)
    {
    }

    bool Init(uint8_t node);
    // True once the identification started last has ended; info.status tells how.
    bool Get(uint8_t node, CO_NODE_INFO& info) const;
    // The identity of the last successful identification, if any.
    const Identity* Of(uint8_t node) const;

private:
    struct Node {
        int state = 0;  // 0 none, 1 running, 2 answered
        CO_NODE_INFO info{};
        bool identified = false;
        Identity identity;
    };
    void Step(uint8_t node, int step);
    // Why the identification failed, in words: a node that answers nothing and whose own messages
    // have the other identifier width most likely takes only that width.
    std::string FailureText(uint8_t node, const std::error_code& ec) const;

    MasterContext& ctx_;
    SdoJobs& jobs_;
    const NodePresence& presence_;
    std::array<Node, 128> nodes_;
};

}  // namespace codrv
