/*
 * Follows each node's heartbeats, boot-ups and emergencies and starts nodes by NMT commands.
 * OnFrame updates the state from each frame, and CheckHeartbeats, run regularly, declares silent
 * nodes absent and tells the caller. A boot-up, or a fall from operational to pre-operational, is
 * taken for a restart and answered with a start, which Fell withholds when falls follow each other
 * too quickly.
 */
#include "NodePresence.h"

#include <algorithm>
#include <cstdint>

namespace codrv {

void NodePresence::SendNmt(uint8_t command, uint8_t node)
{
    CanFrame f;
    f.id = 0;
    f.extended = ctx_.extended;
    f.len = 2;
    f.data[0] = command;
    f.data[1] = node;
    ctx_.Send(f);
}

void NodePresence::Start()
{
    for (Node& n : nodes_) {
        // With operational forgotten, a pre-operational heartbeat after the start is not counted
        // as a fall. Presence and the counters carry on.
        n.operational = false;
        n.quickFalls = 0;
        n.leftPreOperational = false;
    }
    // Node 0 addresses all nodes at once.
    SendNmt(kNmtStart, 0);
}

void NodePresence::Fell(uint8_t node, Node& n)
{
    ++n.falls;
    // Further pre-operational heartbeats then belong to the same fall and are not counted again.
    n.operational = false;
    // Quick is measured from the start sent after the previous fall; 0 means none since the last
    // boot-up. With a limit of 3, three quick falls in a row are answered with a start and the
    // fourth is not.
    const bool quick = n.fallStartMs != 0 && ctx_.nowMs - n.fallStartMs <= kQuickFallMs;
    n.quickFalls = quick ? n.quickFalls + 1 : 1;
    if (n.quickFalls > kMaxQuickFalls) {
        n.leftPreOperational = true;
        ctx_.Log(2, "node %d: its heartbeat fell from operational to pre-operational again soon after each of %d starts; "
                    "taken for a restart, and the node is left pre-operational until its next boot-up",
                 node, kMaxQuickFalls);
        return;
    }
    ctx_.Log(4, "node %d: its heartbeat fell from operational to pre-operational without a boot-up message; "
                "taken for a restart, the node is started again",
             node);
    // At least 1, because 0 means that no start was sent.
    n.fallStartMs = std::max<uint64_t>(ctx_.nowMs, 1);
    SendNmt(kNmtStart, node);
}

void NodePresence::OnFrame(uint8_t node, uint32_t function, const CanFrame& f)
{
    Node& n = nodes_[node];
    if (function == 0x700) {  // heartbeat or boot-up
        if (f.len < 1) return;
        n.lastHeartbeatMs = ctx_.nowMs;
        n.extended = f.extended;
        // The top bit is not part of the state: 0x85 is read as 5.
        const uint8_t state = f.data[0] & 0x7F;
        if (state == kStateBootUp) {
            ++n.bootUps;
            n.operational = false;
            // The gap across a boot-up is no heartbeat period, so measuring begins anew with the
            // next two heartbeats.
            n.heartbeatSeen = false;
            n.periodMs = 0;
            n.fallStartMs = 0;
            n.quickFalls = 0;
            n.leftPreOperational = false;
            ctx_.Log(5, "node %d booted", node);
            SendNmt(kNmtStart, node);
        } else {
            ++n.heartbeats;
            // Heartbeats at 1000 and 1500 ms give a period of 500; the first one only sets the
            // mark.
            if (n.heartbeatSeen) n.periodMs = static_cast<uint32_t>(std::min<uint64_t>(ctx_.nowMs - n.lastBeatMs, UINT32_MAX));
            n.heartbeatSeen = true;
            n.lastBeatMs = ctx_.nowMs;
            if (state == kStateOperational) n.operational = true;
            else if (state == kStatePreOperational && n.operational) Fell(node, n);
        }
        // A boot-up alone makes the node present too, and it must then be followed by a heartbeat
        // within the time limit.
        if (!n.present) {
            n.present = true;
            ctx_.Log(4, "node %d present", node);
        }
    } else if (function == 0x080 && f.len >= 2) {  // emergency; error code 0 resets it
        // The code comes low byte first: 10 81 is 8110. Only the first emergency of an alarm is
        // logged.
        const uint16_t code = static_cast<uint16_t>(f.data[0] | (f.data[1] << 8));
        if (code != 0 && !n.alarm) ctx_.Log(4, "node %d emergency %04X", node, code);
        n.alarm = code != 0;
    }
}

void NodePresence::CheckHeartbeats(const std::function<void(uint8_t node)>& gone)
{
    const uint64_t limit = ctx_.HeartbeatTimeoutMs();
    for (uint8_t node = 1; node < 128; ++node) {
        Node& n = nodes_[node];
        // Silence of exactly the limit is still accepted: with 5000 ms, the node is absent from
        // 5001 ms on.
        if (!n.present || ctx_.nowMs - n.lastHeartbeatMs <= limit) continue;
        // Cleared before gone is called, as its handlers may ask whether the node is present. The
        // operational flag stays, so a node that returns pre-operational counts as fallen.
        n.present = false;
        n.alarm = false;
        n.heartbeatSeen = false;
        n.periodMs = 0;
        ctx_.Log(4, "node %d absent: no heartbeat for %llu ms", node, static_cast<unsigned long long>(limit));
        gone(node);
    }
}

void NodePresence::Fill(CO_NODES_PRESENCE& p) const
{
    p = CO_NODES_PRESENCE{};
    // Node 35 is bit 3 of word 1.
    for (int n = 1; n < 128; ++n)
        if (nodes_[n].present) p.word[n / 32] |= 1u << (n % 32);
}

// Bits are only added, so the caller passes a mask it has cleared.
void NodePresence::FillAlarms(uint32_t (&mask)[4]) const
{
    for (int n = 1; n < 128; ++n)
        if (nodes_[n].alarm) mask[n / 32] |= 1u << (n % 32);
}

}  // namespace codrv
