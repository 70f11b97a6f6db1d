#include "canopen/DriveRestarts.h"

#include "canopen/DriverBinding.h"
#include "canopen/TypeWord.h"
#include "common/Logger.h"

#include <array>
#include <mutex>
#include <utility>

namespace DriveRestarts {

namespace {

struct NodeState {
    bool followed = false;     // `seen` holds the driver's counts
    DriveLife::Restarts seen;  // the driver's counts at the last look
    int holds = 0;
    bool grace = false;        // the last hold ended at graceStart
    bool graceTimed = false;   // graceStart is a time of the clock
    uint32_t graceStart = 0;
    DriveLife::Restarts uncommanded;
    bool unsaved = false;              // a value was written since the last save
    DriveLife::Restarts unsavedSince;  // `uncommanded` at the first of them
    DriveLife::Restarts lastWrite;     // `uncommanded` at the last of them
};

bool operator==(const DriveLife::Restarts& a, const DriveLife::Restarts& b)
{
    return a.bootUps == b.bootUps && a.heartbeatFalls == b.heartbeatFalls;
}

std::mutex g_mutex;
std::array<NodeState, 128> g_nodes;
DriveLife::RestartCounter g_counter;
std::function<bool(uint32_t&)> g_clock;

bool DriverClockMs(uint32_t& ms)
{
    CO_DRV_STATISTIC s{};
    if (!dll_CO_get_drv_statistic || !dll_CO_get_drv_statistic(&s)) return false;
    ms = static_cast<uint32_t>(s.timer_1ms);
    return true;
}

bool Counts(uint8_t node, DriveLife::Restarts& counts)
{
    return g_counter ? g_counter(node, counts) : DriveLife::DriverRestarts(node, counts);
}

bool ClockMs(uint32_t& ms) { return g_clock ? g_clock(ms) : DriverClockMs(ms); }

bool Valid(uint8_t node) { return node >= 1 && node < g_nodes.size(); }

// Whether restarts seen now are the program's own.
bool Owned(NodeState& s)
{
    if (s.holds > 0) return true;
    if (!s.grace) return false;
    uint32_t now = 0;
    if (s.graceTimed && ClockMs(now) && now - s.graceStart > kCommandedGraceMs) {
        s.grace = false;
        return false;
    }
    return true;
}

void ObserveLocked(uint8_t node)
{
    DriveLife::Restarts now;
    if (!Valid(node) || !Counts(node, now)) return;
    NodeState& s = g_nodes[node];
    // The first look, or a driver that counts anew: nothing to put down.
    if (!s.followed || now.bootUps < s.seen.bootUps || now.heartbeatFalls < s.seen.heartbeatFalls) {
        s.followed = true;
        s.seen = now;
        return;
    }
    const DriveLife::Restarts fresh{now.bootUps - s.seen.bootUps, now.heartbeatFalls - s.seen.heartbeatFalls};
    s.seen = now;
    if (fresh.Total() == 0) return;
    if (Owned(s)) {
        LogLineF(5, "DriveRestarts: node %d restarted as the program commanded", node);
        // Without a clock the grace ends with the restart it waited for.
        if (s.holds == 0 && !s.graceTimed) s.grace = false;
        return;
    }
    s.uncommanded.bootUps += fresh.bootUps;
    s.uncommanded.heartbeatFalls += fresh.heartbeatFalls;
}

}  // namespace

void BeginCommanded(uint8_t node)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!Valid(node)) return;
    ObserveLocked(node);
    ++g_nodes[node].holds;
}

void EndCommanded(uint8_t node)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!Valid(node)) return;
    ObserveLocked(node);
    NodeState& s = g_nodes[node];
    if (s.holds == 0 || --s.holds > 0) return;
    s.grace = true;
    s.graceTimed = ClockMs(s.graceStart);
}

void CommandedHold::Hold(int node)
{
    if (node == node_) return;
    if (node_ != 0) EndCommanded(static_cast<uint8_t>(node_));
    node_ = node >= 1 && node < 128 ? node : 0;
    if (node_ != 0) BeginCommanded(static_cast<uint8_t>(node_));
}

DriveLife::Restarts Uncommanded(uint8_t node)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!Valid(node)) return {};
    ObserveLocked(node);
    return g_nodes[node].uncommanded;
}

void Observe(uint8_t node)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ObserveLocked(node);
}

void ValueWritten(uint8_t node, int32_t absIndex)
{
    CO_OD_ELEM copy{};
    if (!Valid(node) || !dll_CO_get_OD_elem || !dll_CO_get_OD_elem(node, absIndex, &copy)) return;
    if (AccessClass(copy.type) == ACCESS_READ_ONLY) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    ObserveLocked(node);
    NodeState& s = g_nodes[node];
    s.lastWrite = s.uncommanded;
    if (s.unsaved) return;
    s.unsaved = true;
    s.unsavedSince = s.uncommanded;
}

SaveCheck SaveEnded(uint8_t node, bool done)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!Valid(node)) return SaveCheck::Kept;
    ObserveLocked(node);
    NodeState& s = g_nodes[node];
    if (!s.unsaved) return SaveCheck::Kept;
    SaveCheck check = SaveCheck::Kept;
    if (s.uncommanded.bootUps != s.unsavedSince.bootUps) check = SaveCheck::Lost;
    else if (s.uncommanded.heartbeatFalls != s.unsavedSince.heartbeatFalls) check = SaveCheck::MaybeLost;
    if (done) {
        s.unsaved = false;
    } else if (check != SaveCheck::Kept) {
        // Said now: what counts as unsaved from here on is only what was written since.
        s.unsaved = s.lastWrite == s.uncommanded;
        s.unsavedSince = s.uncommanded;
    }
    return check;
}

void DriverReopened()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (NodeState& s : g_nodes) s.followed = false;
}

void Reset(DriveLife::RestartCounter counter, std::function<bool(uint32_t&)> clock)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_nodes.fill(NodeState{});
    g_counter = std::move(counter);
    g_clock = std::move(clock);
}

}  // namespace DriveRestarts
