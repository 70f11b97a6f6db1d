// The group operations: one service task repeated over every node the user checked, node after
// node in ascending number. For each node the run selects the node's tab in the main window, has the
// core load its dictionary, and then works the other windows of the program as a user would (the
// parameter save and load windows, the fault-bank window, the main window's non-volatile save,
// reload and re-identification), writing one result line per node into the group log.
//
// A node's turn works on that node only (`CurNodeId`), never on whichever tab is current: before
// each step of the turn the run makes sure the node is still there as the device its turn began
// with, and as the device its tab showed when the run started (a node that restarted as another
// device meanwhile is not the one the user checked), and that the window the step works through
// works on it; otherwise the node fails as its family fails, after a line with the cause. Only a
// programmer's successful run may give the node another identity (new firmware may raise the
// revision): the device the node shows after it is the turn's from then on.
//
// A line that tells what a drive holds (a file of its values, the set loaded, its recorder set up)
// comes only once the drive's life is confirmed: a heartbeat of the node after the turn's last
// answer, with no restart since the turn began (a restart whose boot-up was lost shows only by that
// heartbeat). The run tests it once a tick in the state of the line.
//
// The run is a state machine stepped by the group window's 250 ms timer on the GUI thread, one
// state a tick; each state is a handler in one table. It reaches the main window and the windows
// it drives only through ServiceWin() (service/ServiceWindow.h) and shows its lines through a
// GroupView. GUI thread only.
#pragma once

#include "canopen/DeviceHold.h"
#include "canopen/DriveLife.h"
#include "canopen/DriveRestarts.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The node a tree item stands for.
struct TTreeNodeData {
    std::string NodeTypeName;  // the device type name of the node's tab when the tree was built
    int NodeId = 0;
};

// One item of the node tree, in tree order.
struct GroupNode {
    TTreeNodeData data;
    bool checked = true;
};

// The operations, by the page of the window that starts them.
enum GroupOpCode : int {
    OP_NONE = 0,
    OP_SV_TO_FILE = 1,
    OP_PROGRAMMING = 2,
    OP_LOAD_FILE = 3,
    OP_SV_TO_FLASH = 4,
    OP_REBOOT = 5,
    OP_CONNECT = 6,
    OP_UPDATE_DICT = 7,
    OP_LOAD_DLOG = 8,
    OP_SV_F_LOG = 9,
    OP_CL_F_LOG = 10,
};

// Pages of the window.
enum GroupPage : int {
    PAGE_SAVE_TO_FILES = 0,
    PAGE_PROGRAMMING = 1,
    PAGE_LOAD_FROM_FILES = 2,
    PAGE_SAVE_TO_FLASH = 3,
    PAGE_REBOOT = 4,
    PAGE_CONNECT = 5,
    PAGE_UPDATE_DICT = 6,
    PAGE_LOAD_DLOG = 7,
    PAGE_FAULT_BANKS = 8,
    kGroupPageCount = 9,
};

// What the run shows in its window.
class GroupView {
public:
    virtual ~GroupView() = default;
    // One line of the group log.
    virtual void AddLogLine(const std::string& line) = 0;
    virtual void ShowState(int /*state*/) {}
    // Checks of the nodes changed (the file matching unchecks nodes without a file).
    virtual void ShowNodeChecks() {}
};

// The options of the pages, as the window holds them when a run starts.
struct GroupOptions {
    std::string saveDir;            // page 0: where the parameter files go
    bool loadFromOneFile = true;    // page 2: one file for every node, else the matched files
    std::string oneFile;
    std::string filesFolder;        // page 2: the folder of the matched files
    std::string faultLogsDir;       // page 8: where the fault banks go
    bool clearBanks = false;        // page 8: "Очистить" instead of "Скачать"
    std::string programmerFile;     // page 1: the firmware file
    bool setEraseMask = false;      // page 1: the erase mask given
    std::string eraseMaskText;
    int scopeChannelSet = 1;        // page 7: the quick channel set, 1-4
};

class GroupRun {
public:
    static constexpr int kTickMs = 250;
    static constexpr int kMaxTicks = 32000;
    // A wait that the device or the core should end by itself gives up after this many ticks (30 s).
    static constexpr int kWaitLimitTicks = 30000 / kTickMs;
    // A reboot sends a request again while the driver refuses it, up to this many refusals in a row;
    // a read that fails is sent again up to this many failed answers in a node's read loop.
    static constexpr int kRebootSendLimit = 22;
    static constexpr int kRebootAnswerLimit = 12;
    // The data logger of the oscilloscope page must reach the awaited state within 60 s.
    static constexpr int kScopeWaitLimitTicks = 60000 / kTickMs;

    explicit GroupRun(GroupView& view) : view_(view) {}

    // ---- the nodes ----
    std::vector<GroupNode> Nodes;
    // The nodes of the main window's tabs, in tab order, each checked.
    void BuildNodesFromTabs();
    // The NodeId of the first checked node after `after` in tree order; -1 when there is none.
    int NextCheckedNode(int after) const;
    // "Узел <n>  <type>": the text of a tree item.
    static std::string NodeText(const TTreeNodeData& data);

    // Fills NodeFiles from the folder (empty: the program's folder) for the checked nodes; a node
    // without a file is unchecked. The lines go to the log.
    void MatchParameterFiles(const std::string& folder);

    // ---- start, stop, tick ----
    // Starts the operation of the page: false (a line says why, unless another run is going on)
    // when it cannot start. The target folder of the page gets its trailing separator here, also
    // in `options`, whether the run starts or not.
    bool Start(int page, GroupOptions& options);
    void Stop();
    // The window closes: any run ends without a line.
    void Close();
    // One tick; `appActive`: the program is the active application.
    void Tick(bool appActive);
    // No run is going on or about to start.
    bool Idle() const { return OpState == 0 && OpCode == OP_NONE; }
    const GroupOptions& Options() const { return options_; }
    // The families built in this program (the pages of the others stay hidden).
    static bool PageAvailable(int page);
    // What counts the nodes' boot-up messages for the watch of a node's life (the driver's count
    // when empty); tests script it.
    void SetBootCounter(DriveLife::BootCounter counter) { bootUps_ = std::move(counter); }

    // ---- run fields ----
    int SendRetries = 0;
    int AnswerRetries = 0;
    int OpState = 0;
    int OpPrevState = 0;
    int OpEntered = 0;
    int OpTicks = 0;
    int CurNodeId = -1;
    int OpCode = OP_NONE;
    bool TickBusy = false;
    bool NodeOk = false;
    std::string LastDeviceText;
    std::map<int, std::string> NodeFiles;
    bool AppWasActive = false;
    // The setting ODAutoCheck as a reboot run found it; the run holds the dictionary checks off
    // without changing the setting.
    bool SavedODAutoCheck = false;

private:
    // What a state of a node's turn makes sure of before its step, besides the node being still
    // there as the device its turn started with: the driven window (or, for the core's own work on
    // the current node, the main window's tab) works on the node.
    enum class Watch {
        None,         // no node's turn (NEXT, NODE_END, END), or the node is being selected
        Node,         // the node only
        SaveWindow,   // and the parameter save window
        LoadWindow,   // and the parameter load window
        Programmer,   // and the first programmer, once it names its node
        Banks,        // and the fault-bank window, once it names its node
        CurrentNode,  // and the main window's current node (the dictionary, the oscilloscope page)
    };
    struct Handler {
        const char* name;       // logged on entry; nullptr: no state
        void (GroupRun::*step)();
        bool logsEntry = true;  // NEXT states log their own line with the node
        Watch watch = Watch::None;
    };
    static const Handler* HandlerOf(int state);

    void Line(const std::string& text);
    void Debug(int level, const std::string& text);
    // "Узел <n>  <type>" of the node being processed.
    std::string NodeLine() const;
    // The device name in file names: the type name, or for an unknown device the active profile's
    // file name.
    std::string DeviceNameForFiles() const;
    // Shows a driven window in the background when the program was not the active one.
    void BackgroundRule();

    // Shared steps.
    void Next(int selectState, int endState);
    // What a shared step came to: still waiting, done, or failed for the node.
    enum class Outcome { Waiting, Done, Failed };
    // Waits for an idle core, selects the node's tab and starts the load of its dictionary; fails
    // when the node has no tab or its tab cannot be made current.
    Outcome SelectAndConnect();
    // Waits for the load that SelectAndConnect started; fails when the dictionary did not load.
    Outcome ConnectionWait();
    // The next state by a step's outcome: `done` or `failed`; the outcome again.
    Outcome Go(Outcome outcome, int done, int failed);
    // The fault-bank window shown for the node (both fault-bank families).
    void OpenFaultBanks(int next);
    // Before the step of a state of the node's turn: the node is there, the device its turn started
    // with, and the one the state's window works on. Otherwise the node fails as its family fails
    // (TurnFails) and false.
    bool TurnHolds(const Handler& state);
    // Why a window that names `windowNode` is not working on the node; empty when it is. A window
    // that names none counts as the node's only when `strict` is false.
    std::string OtherNodeOfWindow(int windowNode, bool strict) const;
    // The node fails as its family fails, after the line with the cause.
    void TurnFails(const std::string& cause);
    // The programmer has programmed the node's drive in this turn: the restart into the new firmware
    // is its own, and the device the node shows after it is the turn's.
    bool ProgrammedThisTurn() const;
    // Where the confirmation of the drive's life stands, for the line of the state: the heartbeat is
    // awaited from the state's first call on (after the turn's last answer). A turn that does not
    // watch the drive's life has nothing to confirm.
    DriveLife::Life ConfirmLife();
    // The families whose node lines tell what the drive holds or gave in one life (a file of its
    // values, the values loaded, its recorder set up): their turns watch the drive's life.
    static bool WatchesDriveLife(int opCode);
    // States whose own window says a restart of the drive (the save window's read, the load window's
    // upload, and the load's line, which names what the upload lost).
    static bool SaysRestartItself(int state);
    // "Устройство (узел <n>) перезапустилось.", translated.
    std::string RestartLine() const;
    // One read of the drive after everything the node's turn did, before a line that tells what the
    // drive holds: a restarted drive answers only after its boot-up, so the watch asked after the
    // answer has seen every restart whose boot-up came (one whose boot-up was lost shows only by the
    // drive's next heartbeat, which the line awaits after this answer: ConfirmLife), and a drive whose
    // SDO server no longer answers while its heartbeat goes on is found. The read is offered on the
    // state's first tick; Waiting until the answer came (Done on every call after it), Failed when the
    // drive gave none. A dictionary without the device type or identity object has nothing to read:
    // Done.
    Outcome DriveAnswered();

    // ---- SV_TO_FILE ----
    // The node's values were not read (or not of one life): the error line, then the reason.
    void SvToFileReadFails(const std::string& reason);
    void SvToFileNext();
    void SvToFileSelect();
    void SvToFileConnectionWait();
    void SvToFileOpenForm();
    void SvToFileClickLoad();
    void SvToFileWaitLoad();
    void SvToFileNodeEnd();
    // ---- SV_TO_FLASH ----
    void SvToFlashNext();
    void SvToFlashSelect();
    void SvToFlashStartSave();
    void SvToFlashWaitSave();
    void SvToFlashNodeEnd();
    // ---- LOAD_FILE ----
    void LoadFileNext();
    void LoadFileSelect();
    void LoadFileConnectionWait();
    void LoadFileOpenForm();
    void LoadFileStartLoad();
    void LoadFileWaitLoad();
    void LoadFileCloseForm();
    void LoadFileNodeEnd();
    void LoadFileFails(const std::string& reason);
    // ---- CONNECT ----
    void ConnectNext();
    void ConnectSelect();
    void ConnectWait();
    void ConnectNodeEnd();
    // ---- UPDATE_DICT ----
    void UpdateDictInit();
    void UpdateDictNext();
    void UpdateDictRefreshInfo();
    void UpdateDictRefreshInfoWait();
    void UpdateDictSelect();
    void UpdateDictConnectWait();
    void UpdateDictHashCheck();
    void UpdateDictHashWait();
    void UpdateDictUpdateClick();
    void UpdateDictUpdateWait();
    void UpdateDictNodeEnd();
    void UpdateDictSkip();
    void UpdateDictSkipByHash();
    void UpdateDictFails(const std::string& reason);
    // ---- SV_F_LOG, CL_F_LOG ----
    void FaultLogNext();
    void FaultLogSelect();
    void FaultLogConnectionWait();
    void FaultLogOpenForm();
    void FaultLogClickLoad();
    void FaultLogWaitLoad();
    void FaultLogNodeEnd();
    void ClearLogNext();
    void ClearLogSelect();
    void ClearLogConnectionWait();
    void ClearLogOpenForm();
    void ClearLogClickClear();
    void ClearLogWaitClear();
    void ClearLogNodeEnd();
    // ---- PROGRAMMING ----
    void ProgNext();
    void ProgSelect();
    void ProgConnectionWait();
    void ProgOpenForm();
    void ProgClickOpenAndProg();
    void ProgWait();
    void ProgCloseForm();
    void ProgNodeEnd();
    // ---- REBOOT ----
    void RebootNext();
    void RebootSelect();
    void RebootGoToProgrammer();
    void RebootGoToProgrammerWait();
    void RebootCheckProgrammer();
    void RebootCheckProgrammerAnswer();
    void RebootDoReboot();
    void RebootCheckBack();
    void RebootCheckBackAnswer();
    void RebootNodeEnd();
    void RebootEnd();
    // Offers a request of the reboot: on acceptance the state `next`; the refusal that exhausts
    // the budget ends the node with `failLine` and `debug`.
    void RebootSend(bool write, int32_t absIndex, uint32_t value, const char* failLine, const char* debug, int next);
    // The answer of a read of 0x2701.0C in state 45 or 48.
    void RebootAnswer(bool checkBack);
    void RebootFails(const std::string& line, const std::string& debug);
    // The hold of the dictionary checks that a reboot run takes; released at its end, Stop, close.
    void ReleaseChecksHold();
    // ---- LOAD_DLOG ----
    void DlogNext();
    void DlogSelect();
    void DlogWait();
    void DlogLoadProfile();
    void DlogSelectBufferMode();
    void DlogWaitDownloading();
    void DlogStop();
    void DlogWaitingStop();
    void DlogNodeEnd();
    void DlogFails(const std::string& line);
    void DlogLoggerFault(const char* state);

    void Idle0();
    void EndState();
    // NODE_END of a family that stops at a failed node: the node's line, and for a failed node
    // the stop line; next `next`, or `end` after a failure.
    void NodeEndOrStop(const char* state, const char* done, const char* failed, const char* stopLine, int next, int end);

    GroupView& view_;
    GroupOptions options_;
    // The device whose turn it is, as its tab showed it when the run selected it.
    DeviceHold turnHold_;
    // The device each checked node's tab showed when the run started (a node without a tab then has
    // none): a node that shows another at its turn is not processed.
    std::map<int, DeviceHold> startHolds_;
    // The confirmation of the drive's life awaits a heartbeat since the state's first call of
    // ConfirmLife.
    bool lifeAwaited_ = false;
    // PROGRAMMING: the programmer's run of this turn ended done.
    bool programmed_ = false;
    // LOAD_FILE: the comparison was asked for; the count of ended uploads before the upload.
    bool loadCompareAsked_ = false;
    int uploadsBefore_ = 0;
    // LOAD_FILE: the node's life from its upload to its line; a restart in between loses what the
    // upload wrote.
    DriveLife::BootCounter bootUps_;
    std::optional<DriveLife> loadLife_;
    // The drive's life from the moment the turn of a family that watches it (WatchesDriveLife) has
    // the node's dictionary to the node's line.
    std::optional<DriveLife> turnLife_;
    // DriveAnswered: the read was offered, of this element; its answer came (the state's line may
    // still wait for the drive's heartbeat).
    bool answerAsked_ = false;
    bool answered_ = false;
    int32_t answerElement_ = -1;
    // REBOOT: the node's bootloader objects (absolute indices), and the hold this run took.
    int32_t absInterp_ = -1;
    int32_t absCommand_ = -1;
    int32_t absCpuId_ = -1;
    bool checksHeld_ = false;
    // REBOOT: the run restarts the drive whose turn it is: those restarts are the program's own.
    DriveRestarts::CommandedHold rebootRestarts_;
};
