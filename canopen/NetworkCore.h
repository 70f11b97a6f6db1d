// The core of the link: start-up of the node table and the driver binding, and the routine that
// the main timer runs once per tick while the driver is connected. It follows which nodes are
// present, identifies new ones and gives each a tab, loads the current node's dictionary from the
// driver's disk cache or from the node, saves it back to the cache, and collects the cyclic reads.
// GUI thread; the request word may be set from other threads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

// The core's request word.
enum : int32_t {
    STATE_NORMAL = 0,
    STATE_LOAD_OD = 1,       // load the current node's dictionary (cache first)
    STATE_SAVE_OD = 2,       // save it to the driver's disk cache
    STATE_NV_SAVE = 10,      // non-volatile-memory commands: the core pauses its network work
    STATE_NV_LOAD = 11,
    STATE_NV_DEFAULT = 12,
    STATE_RELOAD_OD = 20,    // read the dictionary from the node again
};
extern std::atomic<int32_t> MUF_CO_State;

// Sets the request word to `state` when the core is idle; false (nothing changed) otherwise.
bool RequestCoreState(int32_t state);

// How state 1 loads: from the disk cache or from the node.
enum : int32_t { OD_LOAD_NONE = 0, OD_LOAD_FROM_CACHE = 1, OD_LOAD_FROM_NODE = 3 };
struct TOdLoadStep {
    int32_t state = OD_LOAD_NONE;
    int32_t prev = OD_LOAD_NONE;
};
extern TOdLoadStep OdLoadStep;

// Presence of each node at this tick and at the tick before (0 or 1).
extern std::array<uint8_t, 128> NodePresent;
extern std::array<uint8_t, 128> NodePresentPrev;

enum : int8_t {
    NODE_INFO_NONE = 0,
    NODE_INFO_REQUESTED = 1,
    NODE_INFO_IDENTIFIED = 2,
    NODE_INFO_FAILED = 3,
    NODE_INFO_RECHECK = 4,  // after firmware programming: compare with ExpectedIdentity
    NODE_INFO_RESTARTED = 5,  // identification requested after a boot-up of a node that has its tab
    NODE_INFO_REIDENTIFY = 6,  // after a programmer's restart: identified again, compared with nothing
};
extern std::array<int8_t, 128> NodeInfoState;

// The identity a node should have after firmware programming (set before NODE_INFO_RECHECK).
struct TExpectedIdentity {
    uint32_t productCode = 0;
    uint32_t revision = 0;
};
extern TExpectedIdentity ExpectedIdentity;

// A dictionary load or save whose progress stands still this long is given up and reported.
constexpr int64_t kOdTransferStallMs = 30000;
// The clock of that bound, in milliseconds (tests replace it).
extern std::function<int64_t()> CoreClockMs;

// Current node none, every node record emptied, nothing known of the drives' restarts
// (DriveRestarts), the texts update checked when its schedule says so, the driver library bound.
// False (with a message) when the library cannot be bound.
bool MUF_CO_Init();
// One step of the core; the main timer calls it on every connected tick. At a normal step a
// restart of a present node (either sign) makes every value the program holds of it count as read
// before the restart (MarkValuesBeforeRestart), and one the program did not command
// (DriveRestarts) is said in the error journal: "Устройство (узел N) перезапустилось".
void MUF_CO_Update();
// The driver has counted a restart of the present node that the core has not taken in yet: the
// values held of it are of the drive's life before, though not yet marked so.
bool RestartNotTakenIn(int node);
// The node restarted (or appeared) and the core has not yet identified it since: its tab may still
// show the device before, though another one may be on the node now.
bool NodeIdentityPending(int node);
// Forgets which nodes were present and identified (the driver is being closed).
void ResetNodeTables();
// The state of a core that has not run yet: idle, no load step, no node seen, no device listed, no
// node current.
void ResetCoreState();
// The node's oscilloscope channel count from the active profile's first channel object.
void UpdateScopeChannelCount(int node);
