/*
 * Identifies a node by a chain of three SDO reads, in which the callback of each job queues the
 * next. Init, Tick and Restarted begin a chain through Begin; Step carries it on and Failed ends
 * it. The result is confirmed only after the last read, and Restarted and Gone withdraw it. All
 * state is held per node, and the clock for repeated attempts is the shared context's.
 */
#include "NodeIdentity.h"

namespace codrv {

bool NodeIdentity::Init(uint8_t node)
{
    if (!ValidNode(node)) return false;
    Node& n = nodes_[node];
    // The program asks now, so a failure is logged at level 3 even if the running attempt was one
    // the driver repeated.
    n.again = false;
    // A running identification is joined; a second chain would write into the same info.
    if (n.state == 1) return true;
    Begin(node);
    return true;
}

// The caller makes sure that no chain is running for the node. From here until the last read
// succeeds, Of gives null and Get gives false.
void NodeIdentity::Begin(uint8_t node)
{
    Node& n = nodes_[node];
    n.state = 1;
    n.info = CO_NODE_INFO{};
    n.identified = false;
    n.againAtMs = 0;
    Step(node, 0);
}

void NodeIdentity::Step(uint8_t node, int step)
{
    static const struct { uint16_t index; uint8_t sub; } objects[] = {{0x1018, 2}, {0x1018, 3}, {kKeyIndex, 1}};
    Node& n = nodes_[node];
    // Steps 0 to 2 index the objects; step 3 means that all three were read.
    if (step == 3) {
        n.info.status = CO_NODE_INFO_IDENTIFIED;
        n.identity = {n.info.manufacturer_key, n.info.product_code, n.info.revision};
        n.identified = true;
        n.state = 2;
        n.again = false;
        ctx_.Log(4, "node %d identified: product code %08X, revision %08X, manufacturer key %08X", node,
                 n.info.product_code, n.info.revision, n.info.manufacturer_key);
        return;
    }
    SdoJob j = SdoJobs::Read(objects[step].index, objects[step].sub, ctx_.params.node_info_repeat_limit,
                             [this, node, step](const std::error_code& ec, SdoTransfer& t) {
                                 Node& n = nodes_[node];
                                 // Only an abort saying that the key object does not exist counts
                                 // as key 0. A time-out on the key still fails the whole
                                 // identification.
                                 const bool noKey =
                                     step == 2 && (ec == SdoAbort::NoObject || ec == SdoAbort::NoSubindex);
                                 if (ec && !noKey) return Failed(node, ec);
                                 const uint32_t v = noKey ? 0 : Bytes32(t.data);
                                 (step == 0 ? n.info.product_code
                                  : step == 1 ? n.info.revision
                                              : n.info.manufacturer_key) = v;
                                 Step(node, step + 1);
                             });
    j.kind = JobKind::Identify;
    j.retryAborts = true;
    jobs_.Queue(node, std::move(j));
}

void NodeIdentity::Failed(uint8_t node, const std::error_code& ec)
{
    Node& n = nodes_[node];
    // Partial answers are dropped: if the product code was read but the revision failed, the
    // program sees zeros for both.
    n.info = CO_NODE_INFO{};
    n.info.status = CO_NODE_INFO_FAILED;
    n.state = 2;
    // Nothing answered: the node may be starting up, or its SDO server busy; it is asked again.
    const bool silent = ec == SdoAbort::Timeout && presence_.Present(node);
    // A time-out at 5000 ms is followed by a new attempt from 7000 ms on. The sum is never 0,
    // which stands for no attempt planned.
    n.againAtMs = silent ? ctx_.nowMs + kSilentRetryMs : 0;
    // Repeated attempts log at level 5, so that a silent node does not fill the log every few
    // seconds.
    ctx_.Log(n.again ? 5 : 3, "node %d: identification failed: %s%s", node, FailureText(node, ec).c_str(),
             silent ? "; it is asked again while it is present" : "");
}

void NodeIdentity::Tick()
{
    for (uint8_t node = 1; node < 128; ++node) {
        Node& n = nodes_[node];
        if (n.state != 2 || n.againAtMs == 0 || ctx_.nowMs < n.againAtMs) continue;
        if (!presence_.Present(node)) {
            // The attempt is given up, not postponed; the node's return alone does not bring it
            // back.
            n.againAtMs = 0;
            continue;
        }
        n.again = true;
        Begin(node);
    }
}

void NodeIdentity::Restarted(uint8_t node)
{
    Node& n = nodes_[node];
    // The life number moves on before the chain starts over, so whatever was noted under the old
    // number no longer matches.
    Unconfirm(node);
    // The answers so far are the life's before: the identification asks the node anew.
    if (n.state == 1 && jobs_.Cancel(node, JobKind::Identify)) {
        ctx_.Log(4, "node %d restarted while it was identified; its identification starts over", node);
        Begin(node);
    }
}

void NodeIdentity::Gone(uint8_t node)
{
    Unconfirm(node);
    nodes_[node].againAtMs = 0;
}

// The state and info stay, so Get can still report the last result while Of already gives null.
// The life number rises even if no identity was held.
void NodeIdentity::Unconfirm(uint8_t node)
{
    Node& n = nodes_[node];
    n.identified = false;
    ++n.life;
}

std::string NodeIdentity::FailureText(uint8_t node, const std::error_code& ec) const
{
    std::string text = ec.message();
    const bool otherWidth = presence_.SendsExtendedFrames(node) != ctx_.extended;
    if (ec == SdoAbort::Timeout && presence_.Present(node) && otherWidth)
        text += ctx_.extended ? "; the node sends its own messages with 11-bit identifiers and answered none of the "
                                "master's 29-bit ones (Frame29ID 1): the identifier width may differ"
                              : "; the node sends its own messages with 29-bit identifiers and answered none of the "
                                "master's 11-bit ones (Frame29ID 0): the identifier width may differ";
    return text;
}

bool NodeIdentity::Get(uint8_t node, CO_NODE_INFO& info) const
{
    // State 2 covers failure as well as success.
    if (!ValidNode(node) || nodes_[node].state != 2) return false;
    info = nodes_[node].info;
    return true;
}

const Identity* NodeIdentity::Of(uint8_t node) const
{
    // The pointer leads into this object's own table, and the next identification overwrites the
    // target. Ask again instead of keeping it, since a withdrawn identity shows only as null here.
    return ValidNode(node) && nodes_[node].identified ? &nodes_[node].identity : nullptr;
}

}  // namespace codrv
