#include "NodePresence.h"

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
    for (Node& n : nodes_) n.operational = false;
    SendNmt(kNmtStart, 0);
}

void NodePresence::OnFrame(uint8_t node, uint32_t function, const CanFrame& f)
{
    Node& n = nodes_[node];
    if (function == 0x700) {  // heartbeat or boot-up
        if (f.len < 1) return;
        n.lastHeartbeatMs = ctx_.nowMs;
        n.extended = f.extended;
        const uint8_t state = f.data[0] & 0x7F;
        if (state == kStateBootUp) {
            ++n.bootUps;
            n.operational = false;
            ctx_.Log(5, "node %d booted", node);
            SendNmt(kNmtStart, node);
        } else if (state == kStateOperational) {
            n.operational = true;
        } else if (state == kStatePreOperational && n.operational) {
            ++n.falls;
            n.operational = false;
            ctx_.Log(4, "node %d: its heartbeat fell from operational to pre-operational without a boot-up message; "
                        "taken for a restart (the node is not started again)",
                     node);
        }
        if (!n.present) {
            n.present = true;
            ctx_.Log(4, "node %d present", node);
        }
    } else if (function == 0x080 && f.len >= 2) {  // emergency; error code 0 resets it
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
        if (!n.present || ctx_.nowMs - n.lastHeartbeatMs <= limit) continue;
        n.present = false;
        n.alarm = false;
        ctx_.Log(4, "node %d absent: no heartbeat for %llu ms", node, static_cast<unsigned long long>(limit));
        gone(node);
    }
}

void NodePresence::Fill(CO_NODES_PRESENCE& p) const
{
    p = CO_NODES_PRESENCE{};
    for (int n = 1; n < 128; ++n)
        if (nodes_[n].present) p.word[n / 32] |= 1u << (n % 32);
}

void NodePresence::FillAlarms(uint32_t (&mask)[4]) const
{
    for (int n = 1; n < 128; ++n)
        if (nodes_[n].alarm) mask[n / 32] |= 1u << (n % 32);
}

}  // namespace codrv
