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
    bool graceBeatsKnown = false;  // graceBeats holds the node's heartbeats when the hold ended
    uint32_t graceBeats = 0;
    DriveLife::Restarts uncommanded;
    uint32_t reopens = 0;  // the driver's openings since the program began to follow the node
    // What stood at a moment: the node's uncommanded restarts and the driver's openings.
    struct Mark {
        DriveLife::Restarts restarts;
        uint32_t reopens = 0;
        bool operator==(const Mark& o) const
        {
            return restarts.bootUps == o.restarts.bootUps && restarts.heartbeatFalls == o.restarts.heartbeatFalls &&
                   reopens == o.reopens;
        }
    };
    Mark Now() const { return {uncommanded, reopens}; }
    bool unsaved = false;  // a value was written since the last save
    Mark unsavedSince;     // at the first of them
    Mark lastWrite;        // at the last of them
};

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
    if (fresh.Total() == 0) {
        // A heartbeat since the hold ended that shows no restart: the run's own restart, if it had
        // one to come, came before (its boot-up comes before any heartbeat of the new life, and a
        // lost boot-up shows by the next heartbeat's fall). The grace is over: a later restart is
        // nobody's command, however soon after the run it comes.
        if (s.holds == 0 && s.grace && s.graceBeatsKnown && now.heartbeatsKnown && now.heartbeats != s.graceBeats)
            s.grace = false;
        return;
    }
    DriveLife::Restarts unowned = fresh;
    if (Owned(s)) {
        LogLineF(5, "DriveRestarts: node %d restarted as the program commanded", node);
        if (s.holds > 0) return;
        // After the hold only the run's own final restart is the program's: the grace ends with it.
        s.grace = false;
        if (unowned.bootUps > 0) --unowned.bootUps;
        else --unowned.heartbeatFalls;
    }
    s.uncommanded.bootUps += unowned.bootUps;
    s.uncommanded.heartbeatFalls += unowned.heartbeatFalls;
}

// A value the node's memory does not hold: the first since the last save marks where its unsaved
// values begin.
void MarkUnsavedLocked(NodeState& s)
{
    s.lastWrite = s.Now();
    if (s.unsaved) return;
    s.unsaved = true;
    s.unsavedSince = s.Now();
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
    s.graceBeatsKnown = s.followed && s.seen.heartbeatsKnown;
    s.graceBeats = s.seen.heartbeats;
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
    MarkUnsavedLocked(g_nodes[node]);
}

void ValuesChanged(uint8_t node)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!Valid(node)) return;
    ObserveLocked(node);
    MarkUnsavedLocked(g_nodes[node]);
}

SaveCheck SaveEnded(uint8_t node, bool done)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!Valid(node)) return SaveCheck::Kept;
    ObserveLocked(node);
    NodeState& s = g_nodes[node];
    if (!s.unsaved) return SaveCheck::Kept;
    SaveCheck check = SaveCheck::Kept;
    if (s.uncommanded.bootUps != s.unsavedSince.restarts.bootUps) check = SaveCheck::Lost;
    else if (s.uncommanded.heartbeatFalls != s.unsavedSince.restarts.heartbeatFalls ||
             s.reopens != s.unsavedSince.reopens)
        check = SaveCheck::MaybeLost;
    if (done) {
        s.unsaved = false;
    } else if (check != SaveCheck::Kept) {
        // Said now: what counts as unsaved from here on is only what was written since.
        s.unsaved = s.lastWrite == s.Now();
        s.unsavedSince = s.Now();
    }
    return check;
}

void DriverReopened()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (NodeState& s : g_nodes) {
        s.followed = false;
        ++s.reopens;
    }
}

void Reset(DriveLife::RestartCounter counter, std::function<bool(uint32_t&)> clock)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_nodes.fill(NodeState{});
    g_counter = std::move(counter);
    g_clock = std::move(clock);
}

}  // namespace DriveRestarts
