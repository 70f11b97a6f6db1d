// The restarts of each drive as the whole program follows them, beside the watch that one operation
// takes (DriveLife): which of them the program commanded itself (a programmer's run, the group
// reboot), which it did not (the core says each of those in the error journal), and whether one
// came since the first value the program wrote to the drive after its last save to the drive's
// non-volatile memory (a save then cannot keep that value: it went with the drive's RAM).
//
// The restarts are put down by the counts of the driver (DriveLife::DriverRestarts) as they are
// looked at: the core looks at every present node on each tick, and every call here looks first,
// so that a restart counted before a hold begins is not the hold's, and one counted before it ends
// is. Every restart counted while a hold of its node is on is the program's own; after the last
// hold ends, only the first one counted within kCommandedGraceMs of the driver's clock is (the
// run's own final restart, whose boot-up comes only after the drive's start-up, when the run has
// ended), and only while no heartbeat of the node since the hold's end has shown it living on
// without a restart (a run that ended after its drive's restart was seen leaves none to come):
// any later one is not.
//
// Any thread: the long operations write from their timer threads.
#pragma once

#include "canopen/DriveLife.h"

#include <cstdint>
#include <functional>

namespace DriveRestarts {

constexpr uint32_t kCommandedGraceMs = 10000;

// ---- the program's own restarts ----

// "I am restarting node N": the program is about to restart the node, or starts a run that does
// (the programmers). Holds nest; each Begin has its End.
void BeginCommanded(uint8_t node);
void EndCommanded(uint8_t node);

// A hold that follows one node at a time: Hold(n) ends the hold of the node held before (if
// another) and begins one of n; Hold(0) ends it. Ended when destroyed.
class CommandedHold {
public:
    CommandedHold() = default;
    CommandedHold(const CommandedHold&) = delete;
    CommandedHold& operator=(const CommandedHold&) = delete;
    ~CommandedHold() { Hold(0); }
    void Hold(int node);
    int Node() const { return node_; }

private:
    int node_ = 0;
};

// ---- the restarts nobody commanded ----

// The node's restarts the program did not command, by sign, counted since the program began to
// follow the node (they only grow).
DriveLife::Restarts Uncommanded(uint8_t node);
// Takes the driver's counts of the node now (the first look only takes them as they are).
void Observe(uint8_t node);

// ---- values the drive's memory does not hold ----

// The program handed the driver a write to the element of the node. A value the drive keeps (not a
// command or handshake word: access class 0) is one its memory does not hold until the next save.
void ValueWritten(uint8_t node, int32_t absIndex);
// A command changed the values the node holds as a whole (the factory defaults): its memory holds
// none of them until the next save.
void ValuesChanged(uint8_t node);

enum class SaveCheck {
    Kept,       // no restart came since the first value written after the last save
    Lost,       // the drive restarted since (a boot-up came): what was written before it is gone
    MaybeLost,  // only the drive's heartbeat showed a restart: what was written may be gone
};
// A save of the node's values to its memory has ended, done or not: whether the drive restarted
// since the first value written after the last save (MaybeLost too when the driver was opened anew
// since: a drive powered afresh while the driver was closed shows no sign of that restart). A save done leaves every value the drive
// holds counted as saved; one that failed leaves them unsaved, but a restart it reports is not
// reported again (the values written after it, if any, count from that restart on).
SaveCheck SaveEnded(uint8_t node, bool done);

// ---- the driver ----

// The driver was opened anew: its counts begin again at 0 (what was put down here stays), and a
// node whose values changed since its last save may have restarted unseen meanwhile.
void DriverReopened();
// Tests: the counts and the millisecond clock to follow (empty: the driver's), and everything put
// down forgotten.
void Reset(DriveLife::RestartCounter counter = nullptr, std::function<bool(uint32_t& ms)> clock = nullptr);

}  // namespace DriveRestarts
