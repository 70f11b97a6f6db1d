// Network management of the master: starts the nodes (NMT), finds them by their heartbeats and
// boot-up messages, declares one absent after consumer_heartbeat_time without a heartbeat, counts
// their restarts, and keeps the alarm state their emergency messages report.
//
// A restart shows in one of two frames. A restarted node sends its boot-up message and stays
// pre-operational until the master starts it again (the master starts every node on its boot-up).
// When the boot-up is lost on the bus, the node's heartbeat shows it instead: a node whose heartbeat
// has shown operational since the master last started it and then shows pre-operational left
// operational state unseen. That fall counts once, as a restart; it may also be the node's own error
// behaviour (0x1029) or another master's command, so the master does not start the node again: it
// is started at its next boot-up.
#pragma once

#include "MasterContext.h"

#include <array>
#include <functional>

namespace codrv {

class NodePresence {
public:
    explicit NodePresence(MasterContext& ctx) : ctx_(ctx) {}

    // Starts every node.
    void Start();
    // A heartbeat, boot-up (function 0x700) or emergency (0x080) of the node.
    void OnFrame(uint8_t node, uint32_t function, const CanFrame& frame);
    // Nodes whose heartbeat stayed away too long are absent; gone is told of each.
    void CheckHeartbeats(const std::function<void(uint8_t node)>& gone);

    bool Present(uint8_t node) const { return ValidNode(node) && nodes_[node].present; }
    // The node's last heartbeat or boot-up message came with a 29-bit identifier.
    bool SendsExtendedFrames(uint8_t node) const { return ValidNode(node) && nodes_[node].extended; }
    // Boot-up messages of the node since the master started.
    uint32_t BootUps(uint8_t node) const { return ValidNode(node) ? nodes_[node].bootUps : 0; }
    // Falls of its heartbeat from operational to pre-operational (above) since the master started.
    uint32_t Falls(uint8_t node) const { return ValidNode(node) ? nodes_[node].falls : 0; }
    // Restarts the master has seen, by either sign.
    uint32_t Restarts(uint8_t node) const { return BootUps(node) + Falls(node); }
    void Fill(CO_NODES_PRESENCE& p) const;
    void FillAlarms(uint32_t (&mask)[4]) const;

private:
    static constexpr uint8_t kNmtStart = 0x01;
    static constexpr uint8_t kStateBootUp = 0x00, kStateOperational = 0x05, kStatePreOperational = 0x7F;
    struct Node {
        bool present = false;
        uint64_t lastHeartbeatMs = 0;
        bool alarm = false;
        uint32_t bootUps = 0;
        uint32_t falls = 0;
        bool operational = false;  // its heartbeat has shown operational since the master last started it
        bool extended = false;
    };
    void SendNmt(uint8_t command, uint8_t node);

    MasterContext& ctx_;
    std::array<Node, 128> nodes_;
};

}  // namespace codrv
