// The request layer: which SDO requests reach the driver on each main-timer tick. Writes typed by
// the user wait in a small ring and go first; cyclic reads come from per-node request lists,
// collected again on every tick and sent in random order until the driver refuses, so that a long
// list is refreshed evenly and no element starves. Answers are not handled here: callers fetch the
// driver's element copy and the value layer applies it.
//
// GUI thread only: the ring, the lists and the counters are not locked. Long device operations on
// timer threads call the driver themselves.
#pragma once

#include "CAN_OPEN_DLL.h"
#include "canopen/DeviceHold.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr int kRequestListSize = 500;
constexpr int kReadListSize = 300;
constexpr int kRequestRingSize = 10;
// A write the driver keeps refusing is given up after this many send passes (ticks), reported and
// its "*" mark cleared; the driver refuses only while its request queue is full, which a pass
// without cyclic reads (the pass ends at the refusal) lets drain.
constexpr int kWriteRefusalLimit = 100;

// Absolute indices of elements to read cyclically, per node.
struct MUF_REQUEST_LIST {
    int32_t count = 0;
    std::array<int32_t, kRequestListSize> abs{};
};

// Control-panel elements (filled through MUF_ADD_ELEMENT_PROG_REQUEST_LIST), the monitor list,
// and the elements of the parameter page chosen in the tree (written directly by the main window).
extern std::array<MUF_REQUEST_LIST, 128> ProgRequestList;
extern std::array<MUF_REQUEST_LIST, 128> MonitorRequestList;
extern std::array<MUF_REQUEST_LIST, 128> PageRequestList;

// Reads collected on one tick, and those the send pass picks from.
struct ReadRequestList {
    int32_t count = 0;
    std::array<CO_REQUEST, kReadListSize> req{};
};
const ReadRequestList& CollectingReadList();
const ReadRequestList& ActiveReadList();

// Requests the driver refused (shown in the status bar and logged when a node leaves).
extern int32_t MUF_LostInDll;

// Whom a queued write is for. Every write is held to the device its node's tab showed when it was
// queued: once that device has gone (the tab went, or shows another device), the write is not sent,
// and the journal names the element and the cause.
//
// A press of a control panel's button or slider (`press`, with the component's caption) is held to
// the device pressed more closely, as a check box's click is: while the node, restarted, is not
// identified again, the press waits (and the writes queued after it with it); it goes to the driver
// for the drive's present life only (CO_REQUEST_THIS_LIFE), and one that the drive's restart ended
// unconfirmed waits again for the device pressed. Its value is the user's, not built on what the
// drive held: once the node is identified again as the device pressed it goes to the device's new
// life; a device that has gone gets nothing of it, and the journal says "'<caption>': <cause>".
struct WriteTarget {
    DeviceHold device;    // the node's tab when the write was queued (none held: the write holds to nothing)
    std::string name;     // the element's, for the journal
    bool press = false;
    std::string caption;  // the pressed component's
};

// The ring of writes waiting for the next send pass. A record whose request carries
// CO_REQUEST_THIS_LIFE holds for the life of its drive given with it (the driver's count of its
// restarts when the value it writes was built): the send pass drops it once the drive has
// restarted since, and the driver once it restarts after taking it. Each record keeps its target.
class TReqBuf {
public:
    // 0, or 2 when the ring already holds kRequestRingSize records.
    int Put(const CO_REQUEST& request, uint32_t life = 0, WriteTarget target = {});
    // Copies the oldest record out and removes it: 0, or 1 when the ring is empty.
    int Get(CO_REQUEST& request);
    // The oldest record, nullptr when the ring is empty; DropFront removes it.
    const CO_REQUEST* Front() const;
    // The life given with the oldest record, and its target.
    uint32_t FrontLife() const { return lives_[readPos_]; }
    const WriteTarget& FrontTarget() const { return targets_[readPos_]; }
    void DropFront();
    int Count() const { return count_; }
    void Clear();

    // Send passes in a row in which the driver refused the oldest record.
    int frontRefusals = 0;

private:
    std::array<CO_REQUEST, kRequestRingSize> records_{};
    std::array<uint32_t, kRequestRingSize> lives_{};
    std::array<WriteTarget, kRequestRingSize> targets_{};
    int count_ = 0;
    int readPos_ = 0;
    int writePos_ = 0;
};
extern TReqBuf Req_buf;

// The driver's copy of element `absIndex` of the node; a refusal goes to the error journal (unless
// `report` is false) and gives false.
bool CO_GET_OD_ELEMENT(uint8_t node, CO_OD_ELEM& copy, int32_t absIndex, bool report = true);

// Appends a read to the collecting list (dropped silently when it is full); a negative index is
// reported.
void CO_READ_ELEMENT(uint8_t node, int32_t absIndex);
// The reads of the current node for this tick: its monitor list, its control-panel list, its page
// list while the parameter page is shown, then the elements of the control-panel page shown.
void MUF_CollectReadRequests(bool paramPageShown, const std::vector<int32_t>& panelElements);
// One send pass: first a look at the writes sent earlier (one the device refused, or left without
// an answer, or one the drive's restart ended before the drive confirmed it, or one whose device has
// gone, is said in the error journal and loses its "*" mark; a press the restart ended waits for its
// device again), then the queued writes (one the driver refuses stays for the next pass; one that
// held for a life of its drive that has ended, or whose device has gone, is said and dropped; a
// press waiting for its device holds back the writes after it), then cyclic reads of the current
// node picked at random until the driver refuses, none of an element whose write is still under
// way; at most one read per collected record and pass, so a driver that accepts everything cannot
// hold the GUI thread. A read of an element whose value is of the drive's life before its restart
// marks it asked for again (OD_VALUE_REREAD_ASKED).
void MUF_RequestBufSend();
// The writes of a send pass without its reads: what a tick does while the current node's dictionary
// is not ready (no node current, another node's tab chosen whose dictionary is not loaded, a load
// running), so that the writes queued for other nodes go on, and those whose device has gone are
// said then, not once some dictionary is ready again.
void MUF_SendQueuedWrites();
// Presses (see WriteTarget) waiting for their device: those the drive's restart sent back (tests).
int PressesWaiting();
// Seeds the random picks of the send pass (tests).
void SeedRequestPicks(uint32_t seed);

// The control-panel list: an element listed already is not listed again (every apply of a profile
// lists the main panel's elements anew); emptied before each apply.
void MUF_ADD_ELEMENT_PROG_REQUEST_LIST(uint8_t node, int32_t absIndex);
void MUF_CLEAR_PROG_REQUEST_LIST(uint8_t node);

// Monitor-list operations. Each first stops a running CSV recording of the monitor (through
// CoreWindow::StopMonitorRecording) and reports that it did; MUF_REQ_INDEX_TO_ABS_INDEX does not.
// An element leaving the list leaves the oscilloscope too (CoreWindow::RemoveScopeChannel).
void MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(uint8_t node, int32_t absIndex);  // ignores negatives, duplicates
void MUF_SORT_MONITOR_REQUEST_LIST(uint8_t node);
int32_t MUF_REQ_INDEX_TO_ABS_INDEX(uint8_t node, int32_t position);  // -1 (reported) outside the list
void MUF_CLEAR_MONITOR_REQUEST_LIST(uint8_t node);
void MUF_DELETE_MONITOR_REQUEST_LIST_POS(uint8_t node, int32_t position);
void MUF_DELETE_ELEMENT_MONITOR_REQUEST_LIST(uint8_t node, int32_t absIndex);  // its last position

// Empties the node's monitor (as MUF_CLEAR_MONITOR_REQUEST_LIST), control-panel and page lists.
void ClearNodeRequestLists(uint8_t node);
// When a node is current, frees its model and empties its request lists: what closing the driver
// does first (the default of OnDriverClosing).
void ReleaseCurrentNode();

// Empties the ring, the read lists and the request lists of every node, and zeroes the counter
// (tests).
void ResetRequestLayer();
