// Loading a node's dictionary: from the node (its dictionary table, object 0x2601.00, by SDO block
// or segmented upload), from the disk cache keyed by the node's identity, and saving the loaded
// dictionary, values included, to that cache. Cache files are written beside the target and
// renamed over it. A dictionary is saved only under the identity the driver holds as confirmed
// (NodeIdentity.h), and only when it was read whole in the node's life that identity belongs to, so
// that no cache file ever holds another device's table.
#pragma once

#include "ElementCopies.h"
#include "NodeIdentity.h"

#include <array>
#include <optional>
#include <string>

namespace codrv {

class DictionaryLoads {
public:
    DictionaryLoads(MasterContext& ctx, SdoJobs& jobs, NodeIdentity& identity, ElementCopies& elements)
        : ctx_(ctx), jobs_(jobs), identity_(identity), elements_(elements)
    {
    }

    bool InitLofn(uint8_t node, bool block);
    bool LofnStatus(uint8_t node, CO_LOFN_STATE& state, CO_LOFN_MESSAGE& message) const;
    int32_t LofnProgress(uint8_t node) const;

    bool InitLofh(uint8_t node);
    bool LofhStatus(uint8_t node, hd_status& s) const;
    bool InitSoth(uint8_t node);
    bool SothStatus(uint8_t node, hd_status& s) const;

    // Follows the progress of the loads on the wire.
    void Tick();

private:
    struct Node {
        bool lofnStarted = false, lofnRunning = false;
        std::string lofnMessage;
        int32_t percent = 0;
        hd_status lofh{}, soth{};
        bool lofhStarted = false, sothStarted = false;
        uint32_t lofnLife = 0;     // the node's life when the load from the node started
        std::optional<uint32_t> tableLife;  // the life the dictionary held was read whole in, if one
    };

    MasterContext& ctx_;
    SdoJobs& jobs_;
    NodeIdentity& identity_;
    ElementCopies& elements_;
    std::array<Node, 128> nodes_;
};

}  // namespace codrv
