// Network management of the master: starts the nodes (NMT), finds them by their heartbeats and
// boot-up messages, declares one absent after consumer_heartbeat_time without a heartbeat, counts
// their restarts, and keeps the alarm state their emergency messages report.
//
// A restart shows in one of two frames. A restarted node sends its boot-up message and stays
// pre-operational until the master starts it again (the master starts every node on its boot-up).
// When the boot-up is lost on the bus, the node's heartbeat shows it instead: a node whose heartbeat
// has shown operational since the master last started it and then shows pre-operational left
// operational state unseen. That fall counts once, as a restart (it may also be the node's own error
// behaviour, 0x1029, or another master's command), and the master starts the node again, as an NMT
// master boots a slave whose heartbeat shows an unexpected state: operational once more, the node's
// next fall shows too. A node that falls again each time soon after it was started is not started
// in a loop: after kMaxQuickFalls such falls it stays pre-operational until its next boot-up.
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
    // Heartbeats of the node (not its boot-up messages) since the master started.
    uint32_t Heartbeats(uint8_t node) const { return ValidNode(node) ? nodes_[node].heartbeats : 0; }
    // The time between the node's last two heartbeats; 0 until two have come in one life.
    uint32_t HeartbeatPeriodMs(uint8_t node) const { return ValidNode(node) ? nodes_[node].periodMs : 0; }
    // Its heartbeat has shown operational since the master last started it: a fall would show.
    bool Operational(uint8_t node) const { return ValidNode(node) && nodes_[node].operational; }
    // It fell again each time soon after it was started: the master leaves it pre-operational.
    bool LeftPreOperational(uint8_t node) const { return ValidNode(node) && nodes_[node].leftPreOperational; }
    void Fill(CO_NODES_PRESENCE& p) const;
    void FillAlarms(uint32_t (&mask)[4]) const;

    // The starts the master gives a node after its falls while each fall comes within kQuickFallMs
    // of the start before; the next such fall leaves the node pre-operational.
    static constexpr int kMaxQuickFalls = 3;
    static constexpr uint64_t kQuickFallMs = 10000;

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
        uint32_t heartbeats = 0;
        bool heartbeatSeen = false;     // lastBeatMs holds a heartbeat of this life
        uint64_t lastBeatMs = 0;
        uint32_t periodMs = 0;
        uint64_t fallStartMs = 0;       // when the master last started it after a fall
        int quickFalls = 0;             // falls in a row, each soon after such a start
        bool leftPreOperational = false;
    };
    void Fell(uint8_t node, Node& n);
    void SendNmt(uint8_t command, uint8_t node);

    MasterContext& ctx_;
    std::array<Node, 128> nodes_;
};

}  // namespace codrv
