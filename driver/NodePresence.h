// Network management of the master: starts the nodes (NMT), finds them by their heartbeats and
// boot-up messages, declares one absent after consumer_heartbeat_time without a heartbeat, and
// keeps the alarm state their emergency messages report.
#pragma once

#include "MasterContext.h"

#include <array>
#include <functional>

namespace codrv {

class NodePresence {
public:
    explicit NodePresence(MasterContext& ctx) : ctx_(ctx) {}

    // Starts every node.
    void Start() { SendNmt(kNmtStart, 0); }
    // A heartbeat, boot-up (function 0x700) or emergency (0x080) of the node.
    void OnFrame(uint8_t node, uint32_t function, const CanFrame& frame);
    // Nodes whose heartbeat stayed away too long are absent; gone is told of each.
    void CheckHeartbeats(const std::function<void(uint8_t node)>& gone);

    bool Present(uint8_t node) const { return ValidNode(node) && nodes_[node].present; }
    // The node's last heartbeat or boot-up message came with a 29-bit identifier.
    bool SendsExtendedFrames(uint8_t node) const { return ValidNode(node) && nodes_[node].extended; }
    // Boot-up messages of the node since the master started.
    uint32_t BootUps(uint8_t node) const { return ValidNode(node) ? nodes_[node].bootUps : 0; }
    void Fill(CO_NODES_PRESENCE& p) const;
    void FillAlarms(uint32_t (&mask)[4]) const;

private:
    static constexpr uint8_t kNmtStart = 0x01;
    struct Node {
        bool present = false;
        uint64_t lastHeartbeatMs = 0;
        bool alarm = false;
        uint32_t bootUps = 0;
        bool extended = false;
    };
    void SendNmt(uint8_t command, uint8_t node);

    MasterContext& ctx_;
    std::array<Node, 128> nodes_;
};

}  // namespace codrv
