/*
 * Runs one operation over the checked nodes as a state machine that Tick steps. Start checks the
 * request and sets OpCode; the idle state then enters the operation's first state, where Next
 * picks a node. A turn selects the node's tab, waits for its dictionary, works through ServiceWin
 * and ends in a state that leads to the next node or to the end. Before a watched state's step,
 * TurnHolds makes sure the node is still the device the turn began with, and TurnFails leads a
 * broken turn to its operation's own ending.
 */
#include "service/GroupRun.h"

#include "canopen/AccessLevels.h"
#include "canopen/DeviceList.h"
#include "canopen/DeviceTabs.h"
#include "canopen/HashCheck.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"
#include "canopen/SdoSteps.h"
#include "common/Helpers.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "common/UnitSettings.h"
#include "firmware/BootloaderObjects.h"
#include "panels/ProfileStore.h"
#include "paramsets/OdUploader.h"
#include "paramsets/ParamsFile.h"
#include "service/ServiceWindow.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

constexpr const char* kLogPrefix = "TFormGroupOperations::Timer1Timer: ";
constexpr int kOpenFormTicks = 3;  // the load window settles for 750 ms before it is worked

// What Start logs, and the first state, per operation (index: OpCode).
struct Operation {
    const char* startLine;
    int firstState;
};
// Indexed directly by the operation's number, so the order has to follow the OP_ constants; entry
// 0 stands for no operation. Each first state must have an entry in HandlerOf.
const std::array<Operation, 11> kOperations = {{
    {nullptr, 0},
    {TRANSLATABLE("Начата операция сохранения параметров устройств в файлы"), 1},
    {TRANSLATABLE("Начата операция программирования"), 10},
    {TRANSLATABLE("Начата операция загрузки параметров из файлов"), 30},
    {TRANSLATABLE("Начата операция сохранения параметров в ЭНОЗУ"), 20},
    {TRANSLATABLE("Начата операция перезагрузки устройств"), 40},
    {TRANSLATABLE("Начата операция подключения ко всем узлам"), 60},
    {TRANSLATABLE("Начата операция обновления словаря у всех узлов."), 70},
    {TRANSLATABLE("Начата операция загрузки профиля осциллографа во все узлы"), 90},
    {TRANSLATABLE("Начата операция сохранения банков аварий устройств в файлы"), 110},
    {TRANSLATABLE("Начата операция очистки банков аварий устройств"), 120},
}};

// The operation each page starts (page 8: the first of its two).
constexpr std::array<int, kGroupPageCount> kPageOperations = {
    OP_SV_TO_FILE, OP_PROGRAMMING, OP_LOAD_FILE, OP_SV_TO_FLASH, OP_REBOOT,
    OP_CONNECT,    OP_UPDATE_DICT, OP_LOAD_DLOG, OP_SV_F_LOG};

std::string Tr(const char* russian) { return TranslateText(std::string(russian)); }

const char* YesNo(bool value) { return value ? "true" : "false"; }

// A folder text ends with a separator (what the user typed keeps its own kind of separator).
std::string WithSeparator(const std::string& folder)
{
    // An empty folder stays empty; with a separator added it would name the root.
    if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder;
    return folder + "/";
}

bool FolderExists(const std::string& folder)
{
    // With the error code a path that cannot be examined counts as missing and throws nothing.
    std::error_code ec;
    return !folder.empty() && fs::is_directory(AppPath(folder), ec);
}

bool EndsWithParamsSuffix(const std::string& name)
{
    static const std::string suffix = ".unpx";
    // The name must have something before the suffix, so ".unpx" alone is refused. This also keeps
    // the comparison from the end below within the name.
    if (name.size() <= suffix.size()) return false;
    // Only the name's characters are put in lower case, so the suffix itself has to be written in
    // lower case.
    return std::equal(suffix.rbegin(), suffix.rend(), name.rbegin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// The parameter files of a folder (regular files whose name ends in ".unpx" in any case), sorted
// by name, so that of two time-stamped files of one device the newer comes later.
std::vector<std::string> ParameterFiles(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // An error ends the walk without an exception, and the names found so far are still returned.
    for (fs::directory_iterator it(AppPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        std::string name = PathText(it->path().filename());
        if (EndsWithParamsSuffix(name)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The pointer leads into DeviceList, so it is looked up where it is needed and not kept from one
// tick to the next.
const TDeviceEntry* EntryOfNode(int node)
{
    const int tab = DeviceTabOfNode(node);
    return tab >= 0 ? &DeviceList[static_cast<size_t>(tab)] : nullptr;
}

}  // namespace

// ---- the nodes ----

std::string GroupRun::NodeText(const TTreeNodeData& data)
{
    return Tr(TRANSLATABLE("Узел ")) + std::to_string(data.NodeId) + "  " + data.NodeTypeName;
}

void GroupRun::BuildNodesFromTabs()
{
    Nodes.clear();
    const int count = DeviceEntryCount();
    for (int i = 0; i < count; ++i) {
        const TDeviceEntry& entry = DeviceList[static_cast<size_t>(i)];
        // An entry with node 0 gets no line in the list; all the others start out checked.
        if (entry.node == 0) continue;
        Nodes.push_back(GroupNode{TTreeNodeData{entry.typeName.str(), entry.node}, true});
    }
}

// Returns the first checked node in list order with a number above `after`, so the list has to be
// in ascending order for every node to get its turn. With 3, 5 and 9 checked, -1 gives 3, 5 gives
// 9, and 9 gives -1, the end of the run.
int GroupRun::NextCheckedNode(int after) const
{
    for (const GroupNode& n : Nodes)
        if (n.checked && n.data.NodeId > after) return n.data.NodeId;
    return -1;
}

// Fills NodeFiles, from which LoadFileStartLoad later takes the file of each node. A node without
// a file loses its check mark, so the run passes over it.
void GroupRun::MatchParameterFiles(const std::string& folderText)
{
    const std::string folder = WithSeparator(folderText);
    NodeFiles.clear();
    Line(Tr(TRANSLATABLE("В папке подобраны следующие файлы с параметрами:")));
    for (GroupNode& node : Nodes) {
        if (!node.checked) continue;
        // The names the save step gives its files: the type name, and for an unknown device the
        // active profile's file name.
        std::vector<std::string> keys{node.data.NodeTypeName};
        const std::string named = ::DeviceNameForFiles(node.data.NodeTypeName);
        if (named != node.data.NodeTypeName) keys.push_back(named);
        // The underscores after the number close it off: a key ending in "_1__" does not match the
        // files of node 12, whose names go on with "_12__".
        for (std::string& key : keys) key = ParamsFileDeviceName(key) + "_" + std::to_string(node.data.NodeId) + "__";
        // The folder is listed anew for each node, as the files may change meanwhile.
        std::string found;
        // The search does not stop at the first match: a later name replaces an earlier one, so
        // the last in sorted order is kept.
        for (const std::string& name : ParameterFiles(folder))
            for (const std::string& key : keys)
                if (name.compare(0, key.size(), key) == 0) found = name;
        if (found.empty()) {
            Line(NodeText(node.data) + Tr(TRANSLATABLE("  -  не подобран файл с параметрами!")));
            node.checked = false;
        } else {
            NodeFiles[node.data.NodeId] = found;
            Line(NodeText(node.data) + Tr(TRANSLATABLE("  -  файл ")) + "\"" + found + "\"");
        }
    }
    Line(Tr(TRANSLATABLE("Если все верно, запускайте операцию загрузки параметров на устройства.")));
    view_.ShowNodeChecks();
}

// ---- start, stop, tick ----

bool GroupRun::PageAvailable(int page)
{
    switch (page) {
    case PAGE_SAVE_TO_FILES:
    case PAGE_LOAD_FROM_FILES:
    case PAGE_SAVE_TO_FLASH:
    case PAGE_CONNECT:
    case PAGE_UPDATE_DICT: return true;
    case PAGE_REBOOT: return true;
    // These three pages depend on what the main window can offer at the moment; Start asks again,
    // whatever the page showed.
    case PAGE_PROGRAMMING: return ServiceWin().ProgrammerAvailable();
    case PAGE_LOAD_DLOG: return ServiceWin().ScopeChannelSetsAvailable();
    case PAGE_FAULT_BANKS: return ServiceWin().FaultBanksAvailable();
    default: return false;
    }
}

// Only prepares the run: the first step is taken on the next Tick, when Idle0 finds OpCode set. A
// refusal leaves OpCode as it was. The folder in `options` gets its separator here, so the caller
// sees the changed text.
bool GroupRun::Start(int page, GroupOptions& options)
{
    LogLine(4, "TFormGroupOperations::ButtonStartClick");
    if (!Idle()) {
        // The button is disabled while a run goes on; a second start would only be overwritten.
        LogLine(3, "TFormGroupOperations::ButtonStartClick: an operation runs already; nothing started");
        return false;
    }
    if (page < 0 || page >= kGroupPageCount || !PageAvailable(page)) {
        LogLineF(3, "TFormGroupOperations::ButtonStartClick: page %d has no operation", page);
        return false;
    }
    // Programming and loading parameters need the level the main window asks for them.
    if ((page == PAGE_PROGRAMMING || page == PAGE_LOAD_FROM_FILES) && !LevelAllowsServiceCommands(CurrentAccess.Level)) {
        Line(Tr(TRANSLATABLE("Недостаточный уровень доступа для данной операции")));
        LogLineF(3, "TFormGroupOperations::ButtonStartClick: access level %d is too low for page %d",
                 int(CurrentAccess.Level), page);
        return false;
    }
    int code = kPageOperations[static_cast<size_t>(page)];
    if (page == PAGE_SAVE_TO_FILES) {
        options.saveDir = WithSeparator(options.saveDir);
        if (!FolderExists(options.saveDir)) {
            Line(Tr(TRANSLATABLE("Ошибка! Нет директории для сохранения ")) + options.saveDir);
            LogLine(2, "TFormGroupOperations::ButtonStartClick: Directory '" + options.saveDir + "' not exists");
            return false;
        }
    } else if (page == PAGE_FAULT_BANKS) {
        // Clearing writes no files, so only saving the banks needs an existing folder.
        if (options.clearBanks) {
            code = OP_CL_F_LOG;
        } else {
            options.faultLogsDir = WithSeparator(options.faultLogsDir);
            if (!FolderExists(options.faultLogsDir)) {
                Line(Tr(TRANSLATABLE("Ошибка! Нет директории для сохранения ")) + options.faultLogsDir);
                return false;
            }
        }
    }
    // The run works on its own copy, so later changes of the caller's options do not reach it.
    options_ = options;
    OpCode = code;
    // The devices the user checked, as their tabs show them now: each node's turn is for that device.
    startHolds_.clear();
    // A node for which no device can be held gets no entry, and TurnHolds then skips the
    // comparison with the start for it.
    for (const GroupNode& n : Nodes)
        if (n.checked)
            if (const DeviceHold hold = DeviceHold::Of(n.data.NodeId); hold.Held()) startHolds_[n.data.NodeId] = hold;
    Line(Tr(kOperations[static_cast<size_t>(code)].startLine));
    return true;
}

void GroupRun::Stop()
{
    LogLine(4, "TFormGroupOperations::ButtonStopClick");
    // The dictionary checks are released here because an interrupted reboot run does not reach
    // RebootEnd, which would do it.
    ReleaseChecksHold();
    loadLife_.reset();
    turnLife_.reset();
    OpCode = OP_NONE;
    // OpPrevState is left alone, so the next Tick sees the change and enters the idle state
    // properly.
    OpState = 0;
    Line(Tr(TRANSLATABLE("Операция прервана пользователем!")));
}

void GroupRun::Close()
{
    ReleaseChecksHold();
    // After Stop the next Tick clears this hold, as OpCode is no longer the reboot; a closed
    // window cannot count on another tick.
    rebootRestarts_.Hold(0);
    loadLife_.reset();
    turnLife_.reset();
    OpCode = OP_NONE;
    OpState = 0;
}

void GroupRun::Tick(bool appActive)
{
    AppWasActive = appActive;
    // A tick that arrives while a step is still running is dropped, so no step is entered twice.
    if (TickBusy) return;
    TickBusy = true;
    view_.ShowState(OpState);
    // True for the first tick in a state only; steps use it to set up their counters. A state left
    // and entered again later, such as 44 by way of 45, counts as entered anew.
    OpEntered = OpState != OpPrevState ? 1 : 0;
    if (OpEntered) {
        OpTicks = 0;
        lifeAwaited_ = false;
    }
    // Remembered before the step runs, so that a state set by the step is recognised as new on the
    // next tick.
    OpPrevState = OpState;
    // The first tick in a state counts as 1. The count stops at kMaxTicks and cannot overflow in a
    // state that waits for long.
    if (OpTicks < kMaxTicks) ++OpTicks;
    if (const Handler* h = HandlerOf(OpState)) {
        if (OpEntered && h->logsEntry) Debug(5, h->name);
        // When the turn no longer holds, TurnHolds has already set the state to go to, and this
        // state's step must not run.
        if (TurnHolds(*h)) (this->*h->step)();
    }
    // Comes after the step, so the hold follows the node and the operation the step has just left
    // behind.
    rebootRestarts_.Hold(OpCode == OP_REBOOT ? CurNodeId : 0);
    TickBusy = false;
}

// Gives the name, the step, whether entering is logged, and what is watched for a state. A new
// state needs an entry here, or Tick does nothing in it and the run stays there; its number must
// be below 128, the size of the look-up array. The states that select a node name no watch,
// because the hold on the device is only taken in them.
const GroupRun::Handler* GroupRun::HandlerOf(int state)
{
    struct Entry {
        int state;
        Handler handler;
    };
    using W = Watch;
    // clang-format off
    static const Entry kTable[] = {
        {0, {"STOP", &GroupRun::Idle0}},
        {1, {"SV_TO_FILE_NEXT", &GroupRun::SvToFileNext, false}},
        {2, {"SV_TO_FILE_SELECT_AND_CONNECT", &GroupRun::SvToFileSelect}},
        {3, {"SV_TO_FILE_CONNECTION_WAIT", &GroupRun::SvToFileConnectionWait, true, W::Node}},
        {4, {"SV_TO_FILE_OPEN_FORM", &GroupRun::SvToFileOpenForm, true, W::Node}},
        {5, {"SV_TO_FILE_CLICK_LOAD", &GroupRun::SvToFileClickLoad, true, W::SaveWindow}},
        {6, {"SV_TO_FILE_WAIT_LOAD", &GroupRun::SvToFileWaitLoad, true, W::SaveWindow}},
        {7, {"SV_TO_FILE_NODE_END", &GroupRun::SvToFileNodeEnd}},
        {8, {"SV_TO_FILE_END", &GroupRun::EndState}},
        {10, {"PROGRAMMING_NEXT", &GroupRun::ProgNext, false}},
        {11, {"PROGRAMMING_SELECT_AND_CONNECT", &GroupRun::ProgSelect}},
        {12, {"PROGRAMMING_CONNECTION_WAIT", &GroupRun::ProgConnectionWait, true, W::Node}},
        {13, {"PROGRAMMING_OPEN_FORM", &GroupRun::ProgOpenForm, true, W::Node}},
        {14, {"PROGRAMMING_CLICK_OPEN_AND_PROG", &GroupRun::ProgClickOpenAndProg, true, W::Node}},
        {15, {"PROGRAMMING_WAIT_PROG", &GroupRun::ProgWait, true, W::Programmer}},
        {16, {"PROGRAMMING_CLOSE_FORM", &GroupRun::ProgCloseForm, true, W::Programmer}},
        {17, {"PROGRAMMING_NODE_END", &GroupRun::ProgNodeEnd}},
        {19, {"PROGRAMMING_END", &GroupRun::EndState}},
        {20, {"SV_TO_FLASH_NEXT", &GroupRun::SvToFlashNext, false}},
        {21, {"SV_TO_FLASH_SELECT_AND_CONNECT", &GroupRun::SvToFlashSelect}},
        {22, {"SV_TO_FLASH_CONNECTION_WAIT_AND_START_SAVE", &GroupRun::SvToFlashStartSave, true, W::Node}},
        {23, {"SV_TO_FLASH_WAIT_SAVE", &GroupRun::SvToFlashWaitSave, true, W::Node}},
        {24, {"SV_TO_FLASH_NODE_END", &GroupRun::SvToFlashNodeEnd}},
        {25, {"SV_TO_FLASH_END", &GroupRun::EndState}},
        {30, {"LOAD_FILE_NEXT", &GroupRun::LoadFileNext, false}},
        {31, {"LOAD_FILE_SELECT_AND_CONNECT", &GroupRun::LoadFileSelect}},
        {32, {"LOAD_FILE_CONNECTION_WAIT", &GroupRun::LoadFileConnectionWait, true, W::Node}},
        {33, {"LOAD_FILE_OPEN_FORM", &GroupRun::LoadFileOpenForm, true, W::Node}},
        {34, {"LOAD_FILE_START_LOAD", &GroupRun::LoadFileStartLoad, true, W::LoadWindow}},
        {35, {"LOAD_FILE_WAIT_LOAD", &GroupRun::LoadFileWaitLoad, true, W::LoadWindow}},
        {36, {"LOAD_FILE_CLOSE_FORM", &GroupRun::LoadFileCloseForm, true, W::LoadWindow}},
        {37, {"LOAD_FILE_NODE_END", &GroupRun::LoadFileNodeEnd}},
        {38, {"LOAD_FILE_END", &GroupRun::EndState}},
        {40, {"REBOOT_NEXT", &GroupRun::RebootNext, false}},
        {41, {"REBOOT_SELECT_AND_CONNECT", &GroupRun::RebootSelect}},
        {42, {"REBOOT_SEND_GO_TO_PROGRAMMER", &GroupRun::RebootGoToProgrammer, true, W::Node}},
        {43, {"REBOOT_SEND_GO_TO_PROGRAMMER_WAIT", &GroupRun::RebootGoToProgrammerWait, true, W::Node}},
        {44, {"REBOOT_CHECK_PROGRAMMER", &GroupRun::RebootCheckProgrammer, true, W::Node}},
        {45, {"REBOOT_CHECK_PROGRAMMER_ANS", &GroupRun::RebootCheckProgrammerAnswer, false, W::Node}},
        {46, {"REBOOT_DO_REBOOT", &GroupRun::RebootDoReboot, true, W::Node}},
        {47, {"REBOOT_CHECK_BACK", &GroupRun::RebootCheckBack, true, W::Node}},
        {48, {"REBOOT_CHECK_BACK_ANS", &GroupRun::RebootCheckBackAnswer, false, W::Node}},
        {49, {"REBOOT_NODE_END", &GroupRun::RebootNodeEnd, false}},
        {50, {"REBOOT_END", &GroupRun::RebootEnd}},
        {60, {"CONNECT_CONNECT_NEXT", &GroupRun::ConnectNext, false}},
        {61, {"CONNECT_SELECT_AND_CONNECT", &GroupRun::ConnectSelect}},
        {62, {"CONNECT_WAIT", &GroupRun::ConnectWait, true, W::Node}},
        {63, {"CONNECT_NODE_END", &GroupRun::ConnectNodeEnd}},
        {64, {"CONNECT_END", &GroupRun::EndState}},
        {70, {"UPDATE_DICT_INIT", &GroupRun::UpdateDictInit}},
        {71, {"UPDATE_DICT_NEXT", &GroupRun::UpdateDictNext, false}},
        {72, {"UPDATE_REFRESH_INFO_CLICK", &GroupRun::UpdateDictRefreshInfo}},
        {73, {"UPDATE_REFRESH_INFO_CLICK_WAIT", &GroupRun::UpdateDictRefreshInfoWait}},
        {74, {"UPDATE_DICT_NEXT_SELECT_AND_CONNECT", &GroupRun::UpdateDictSelect}},
        {75, {"UPDATE_DICT_CONNECT_WAIT", &GroupRun::UpdateDictConnectWait, true, W::Node}},
        {76, {"UPDATE_DICT_HASH_CHECK", &GroupRun::UpdateDictHashCheck, true, W::CurrentNode}},
        {77, {"UPDATE_DICT_HASH_WAIT", &GroupRun::UpdateDictHashWait, true, W::CurrentNode}},
        {78, {"UPDATE_DICT_UPDATE_CLICK", &GroupRun::UpdateDictUpdateClick, true, W::CurrentNode}},
        {79, {"UPDATE_DICT_UPDATE_WAIT", &GroupRun::UpdateDictUpdateWait, true, W::CurrentNode}},
        {80, {"UPDATE_DICT_NODE_END", &GroupRun::UpdateDictNodeEnd}},
        {81, {"UPDATE_DICT_NODE_SKIP", &GroupRun::UpdateDictSkip}},
        {82, {"UPDATE_DICT_NODE_SKIP_BY_HASH", &GroupRun::UpdateDictSkipByHash}},
        {83, {"UPDATE_DICT_END", &GroupRun::EndState}},
        {90, {"LOAD_DLOG_NEXT", &GroupRun::DlogNext, false}},
        {91, {"LOAD_DLOG_SELECT_AND_CONNECT", &GroupRun::DlogSelect}},
        {92, {"LOAD_DLOG_WAIT", &GroupRun::DlogWait, true, W::Node}},
        {93, {"LOAD_DLOG_LOAD_OSC_PROFILE", &GroupRun::DlogLoadProfile, false, W::CurrentNode}},
        {94, {"LOAD_DLOG_SELECT_DLOG", &GroupRun::DlogSelectBufferMode, true, W::CurrentNode}},
        {95, {"LOAD_DLOG_WAIT_STATE_DOWNLOADING", &GroupRun::DlogWaitDownloading, true, W::CurrentNode}},
        {96, {"LOAD_DLOG_STOP_DLOG", &GroupRun::DlogStop, true, W::CurrentNode}},
        {97, {"LOAD_DLOG_WAITING_STOP", &GroupRun::DlogWaitingStop, true, W::CurrentNode}},
        {98, {"LOAD_DLOG_NODE_END", &GroupRun::DlogNodeEnd, true, W::Node}},
        {99, {"LOAD_DLOG_END", &GroupRun::EndState}},
        {110, {"SV_F_LOG_NEXT", &GroupRun::FaultLogNext, false}},
        {111, {"SV_F_LOG_SELECT_AND_CONNECT", &GroupRun::FaultLogSelect}},
        {112, {"SV_F_LOG_CONNECTION_WAIT", &GroupRun::FaultLogConnectionWait, true, W::Node}},
        {113, {"SV_F_LOG_OPEN_FORM", &GroupRun::FaultLogOpenForm, true, W::Node}},
        {114, {"SV_F_LOG_CLICK_LOAD", &GroupRun::FaultLogClickLoad, true, W::Banks}},
        {115, {"SV_F_LOG_WAIT_LOAD", &GroupRun::FaultLogWaitLoad, true, W::Banks}},
        {116, {"SV_F_LOG_NODE_END", &GroupRun::FaultLogNodeEnd}},
        {117, {"SV_F_LOG_END", &GroupRun::EndState}},
        {120, {"CL_F_LOG_NEXT", &GroupRun::ClearLogNext, false}},
        {121, {"CL_F_LOG_SELECT_AND_CONNECT", &GroupRun::ClearLogSelect}},
        {122, {"CL_F_LOG_CONNECTION_WAIT", &GroupRun::ClearLogConnectionWait, true, W::Node}},
        {123, {"CL_F_LOG_OPEN_FORM", &GroupRun::ClearLogOpenForm, true, W::Node}},
        {124, {"CL_F_LOG_CLICK_CLEAR", &GroupRun::ClearLogClickClear, true, W::Banks}},
        {125, {"CL_F_LOG_WAIT_CLEAR", &GroupRun::ClearLogWaitClear, true, W::Banks}},
        {126, {"CL_F_LOG_NODE_END", &GroupRun::ClearLogNodeEnd}},
        {127, {"CL_F_LOG_END", &GroupRun::EndState}},
    };
    // clang-format on
    static const auto byState = [] {
        // Built once on the first call; the pointers lead into the static table and stay valid.
        // Numbers without an entry, such as 9 or 18, stay null.
        std::array<const Handler*, 128> table{};
        for (const Entry& e : kTable) table[static_cast<size_t>(e.state)] = &e.handler;
        return table;
    }();
    return state >= 0 && state < static_cast<int>(byState.size()) ? byState[static_cast<size_t>(state)] : nullptr;
}

// ---- helpers ----

void GroupRun::Line(const std::string& text) { view_.AddLogLine(text); }

void GroupRun::Debug(int level, const std::string& text) { LogLine(level, kLogPrefix + text); }

std::string GroupRun::NodeLine() const
{
    // The run's own list is asked first, so the node keeps its name in the log when its tab is
    // gone; only a node missing there is named by its tab, or by its number alone.
    for (const GroupNode& n : Nodes)
        if (n.data.NodeId == CurNodeId) return NodeText(n.data);
    const TDeviceEntry* entry = EntryOfNode(CurNodeId);
    return NodeText(TTreeNodeData{entry ? entry->typeName.str() : std::string(), CurNodeId});
}

std::string GroupRun::DeviceNameForFiles() const
{
    const TDeviceEntry* entry = EntryOfNode(CurNodeId);
    return ::DeviceNameForFiles(entry ? entry->typeName.str() : std::string());
}

void GroupRun::BackgroundRule()
{
    // Uses what this tick was told, before the step opened a window: a program that was in the
    // background then is minimised again.
    if (!AppWasActive) ServiceWin().MinimizeProgram();
}

// ---- shared steps ----

void GroupRun::Idle0()
{
    if (OpCode <= OP_NONE || OpCode > OP_CL_F_LOG) return;
    // Every node number lies above -1, so the first search starts at the beginning of the list.
    CurNodeId = -1;
    if (OpCode == OP_REBOOT) {
        // The nodes restart under the core: no dictionary check may start on one meanwhile.
        SavedODAutoCheck = ProgramSettings.ODAutoCheck;
        HoldDictionaryChecks(true);
        checksHeld_ = true;
    }
    OpState = kOperations[static_cast<size_t>(OpCode)].firstState;
}

// Ends one turn and begins the next: whatever was kept about the last node is cleared here, before
// the new one is selected. Without a further node the run goes to its end state.
void GroupRun::Next(int selectState, int endState)
{
    const Handler* h = HandlerOf(OpState);
    CurNodeId = NextCheckedNode(CurNodeId);
    turnHold_ = DeviceHold();
    turnLife_.reset();
    programmed_ = false;
    Debug(5, FormatC("%s (node ID: %d)", h ? h->name : "", CurNodeId));
    // A turn counts as failed until a step expressly says otherwise.
    NodeOk = false;
    OpState = CurNodeId < 0 ? endState : selectState;
}

GroupRun::Outcome GroupRun::SelectAndConnect()
{
    // A tab is made current only while the core is idle: a busy core (a command, a reload) would
    // leave the previous device current.
    if (MUF_CO_State.load() != STATE_NORMAL) return Outcome::Waiting;
    const int tab = DeviceTabOfNode(CurNodeId);
    if (tab >= 0) ServiceWin().SelectDeviceTab(tab);
    // The current node is compared after the selection, since asking for a tab does not prove that
    // it was made current. Working on would then reach the previous device.
    if (tab < 0 || CurrentNode.load() != CurNodeId) {
        Debug(2, FormatC("node %d has no tab that can be made current", CurNodeId));
        Line(Tr(TRANSLATABLE("Узел не найден в сети.")));
        return Outcome::Failed;
    }
    // From here on the turn is this device's: every later state makes sure it still is.
    turnHold_ = DeviceHold::Of(CurNodeId);
    // Only starts the connection; ConnectionWait judges the result on a later tick.
    ServiceWin().ConnectCurrentDevice();
    return Outcome::Done;
}

// Has no time limit of its own: it waits while the core is busy, and once the core is idle the
// dictionary is either ready or counts as failed.
GroupRun::Outcome GroupRun::ConnectionWait()
{
    if (MUF_CO_State.load() != STATE_NORMAL) return Outcome::Waiting;
    if (IsNodeNumber(CurNodeId) && CO_OD[static_cast<size_t>(CurNodeId)].ready == 1) {
        // From here on the turn works on the drive: a restart takes what it does.
        if (WatchesDriveLife(OpCode)) {
            turnLife_.emplace(bootUps_);
            turnLife_->Start(static_cast<uint8_t>(CurNodeId));
        }
        return Outcome::Done;
    }
    Debug(2, FormatC("the dictionary of node %d did not load", CurNodeId));
    Line(Tr(TRANSLATABLE("Не удалось загрузить словарь узла.")));
    return Outcome::Failed;
}

// A waiting outcome changes nothing, so the same step runs again on the next tick. The outcome is
// handed back for callers that add lines on a failure.
GroupRun::Outcome GroupRun::Go(Outcome outcome, int done, int failed)
{
    if (outcome == Outcome::Done) OpState = done;
    else if (outcome == Outcome::Failed) OpState = failed;
    return outcome;
}

// An empty answer means no objection. With the turn at node 5, a window at 5 passes and one at 7
// does not; a window at 0 passes only when `strict` is false.
std::string GroupRun::OtherNodeOfWindow(int windowNode, bool strict) const
{
    if (windowNode == CurNodeId || (windowNode == 0 && !strict)) return {};
    return Tr(TRANSLATABLE("Окно работает с другим узлом."));
}

// Looks for a reason to break off the turn in a fixed order: the device itself, then the node of
// the window in use, then a restart. The first one found is logged and passed to TurnFails, and
// the state's step is left out.
bool GroupRun::TurnHolds(const Handler& state)
{
    if (state.watch == Watch::None) return true;
    std::string cause;
    // A hold taken for another node, or none at all, counts as a device that is gone.
    DeviceHold::Change change = turnHold_.Node() == CurNodeId ? turnHold_.Since() : DeviceHold::Change::Gone;
    // The device the turn began with is the one the user checked only while it is the one the node's
    // tab showed at Start (a node that left and came back as it is still that one).
    if (change == DeviceHold::Change::None || change == DeviceHold::Change::Left)
        if (const auto start = startHolds_.find(CurNodeId);
            start != startHolds_.end() && start->second.Since() == DeviceHold::Change::Other)
            change = DeviceHold::Change::Other;
    // The restart into new firmware is the programmer's own, whatever device the node shows after it.
    if (ProgrammedThisTurn()) change = DeviceHold::Change::None;
    switch (change) {
    case DeviceHold::Change::None: break;
    case DeviceHold::Change::Gone: cause = Tr(TRANSLATABLE("Узел не найден в сети.")); break;
    case DeviceHold::Change::Left: cause = FormatTranslated("Устройство (узел %d) пропало из сети.", CurNodeId); break;
    case DeviceHold::Change::Other:
        // A tab whose device failed to be identified says nothing about which device it is, so the
        // line tells of that and not of a different device.
        if (const TDeviceEntry* entry = EntryOfNode(CurNodeId); entry && entry->identified == 0)
            cause = Tr(TRANSLATABLE("Узел не удалось опознать."));
        else
            cause = FormatTranslated("Устройство (узел %d) перезапустилось другим устройством.", CurNodeId);
        break;
    }
    // The save and load windows must show exactly this node; the programmer and the bank window
    // may also report node 0.
    if (cause.empty()) {
        switch (state.watch) {
        case Watch::SaveWindow: cause = OtherNodeOfWindow(ServiceWin().ParamSaveState().node, true); break;
        case Watch::LoadWindow: cause = OtherNodeOfWindow(ServiceWin().ParamLoadState().node, true); break;
        case Watch::Programmer: cause = OtherNodeOfWindow(ServiceWin().ProgrammerState().node, false); break;
        case Watch::Banks: cause = OtherNodeOfWindow(ServiceWin().FaultBankState().node, false); break;
        case Watch::CurrentNode:
            if (CurrentNode.load() != CurNodeId) cause = Tr(TRANSLATABLE("Выбрана вкладка другого узла."));
            break;
        case Watch::None:
        case Watch::Node: break;
        }
    }
    // States that judge a restart with words of their own are left out, otherwise the general line
    // would come before theirs.
    if (cause.empty() && turnLife_ && !SaysRestartItself(OpState) && turnLife_->Restarted()) {
        cause = RestartLine();
        Debug(2, FormatC("%s: node %d restarted (%s)", state.name, CurNodeId,
                         turnLife_->RestartSign() == DriveLife::Sign::HeartbeatOnly ? "only its heartbeat showed it"
                                                                                     : "its boot-up came"));
    }
    if (cause.empty()) return true;
    Debug(2, FormatC("%s: node %d: ", state.name, CurNodeId) + cause);
    TurnFails(cause);
    return false;
}

bool GroupRun::ProgrammedThisTurn() const
{
    if (OpCode != OP_PROGRAMMING) return false;
    // Set when ProgWait sees the programming done; cleared once ProgCloseForm has taken the new
    // device or Next has begun another turn.
    if (programmed_) return true;
    if (OpState != 15) return false;
    // The programmer's run has just ended done: the core may have taken its restart before this tick.
    const GroupProgrammerState programmer = ServiceWin().ProgrammerState();
    return programmer.idle && programmer.done;
}

DriveLife::Life GroupRun::ConfirmLife()
{
    // An operation whose restarts are not watched has nothing to confirm and goes on at once.
    if (!turnLife_) return DriveLife::Life::Confirmed;
    // The heartbeat is awaited from the first call in a state; Tick clears the mark when a state
    // is entered, so the later calls there only ask for the result.
    if (!lifeAwaited_) {
        turnLife_->AwaitHeartbeat();
        lifeAwaited_ = true;
    }
    return turnLife_->Confirmation();
}

bool GroupRun::WatchesDriveLife(int opCode)
{
    // A restart is the work of the reboot and the programming, and the non-volatile save has its own
    // rule for it; a connection, a dictionary or a fault bank is the device's, whatever its life.
    return opCode == OP_SV_TO_FILE || opCode == OP_LOAD_FILE || opCode == OP_LOAD_DLOG;
}

// These are the wait for the read values (6) and the wait and the close of the upload (35, 36).
// State 35 leaves the verdict to 36, which tells it together with the result of the upload.
bool GroupRun::SaysRestartItself(int state) { return state == 6 || state == 35 || state == 36; }

std::string GroupRun::RestartLine() const { return FormatTranslated("Устройство (узел %d) перезапустилось.", CurNodeId); }

// Proves that the drive still answers by one read over several ticks. It has to be called from the
// first tick of a state on, because the element to read is looked up only there and the marks of
// the last use are cleared there.
GroupRun::Outcome GroupRun::DriveAnswered()
{
    if (!IsNodeNumber(CurNodeId)) return Outcome::Failed;
    const uint8_t node = static_cast<uint8_t>(CurNodeId);
    if (OpEntered) {
        answerAsked_ = false;
        answered_ = false;
        const TNodeRecord& od = CO_OD[node];
        // 0x1000 and 0x1018 are the device type and the identity object of CANopen; the second is
        // used only when the first is not in the dictionary.
        answerElement_ = FindOdElement(0x1000, 0, od);
        if (answerElement_ < 0) answerElement_ = FindOdElement(0x1018, 1, od);
    }
    // With neither object there is nothing to ask, and that counts as done. An answer already
    // received also stays done, so a caller may go on calling while it waits for a heartbeat.
    if (answerElement_ < 0 || answered_) return Outcome::Done;
    if (!answerAsked_) {
        // A read that is not accepted is offered again on each tick until the time limit; once
        // accepted, only its answer is polled.
        answerAsked_ = OfferSdoRead(node, answerElement_);
        if (answerAsked_) return Outcome::Waiting;
        return OpTicks > kWaitLimitTicks ? Outcome::Failed : Outcome::Waiting;
    }
    int32_t value = 0;
    switch (PollSdoAnswer(node, answerElement_, value)) {
    case SdoPoll::Pending: return Outcome::Waiting;
    case SdoPoll::Done:
    case SdoPoll::ErrorAnswer:  // an abort is an answer too
        answered_ = true;
        return Outcome::Done;
    case SdoPoll::TimedOut:
    case SdoPoll::DriverFailed: break;
    }
    Debug(2, FormatC("node %d did not answer the read before its line", CurNodeId));
    return Outcome::Failed;
}

// Sends a broken turn to the ending its operation has for failures. Saving to files or to memory
// and the two bank operations go on with the next node (7, 24, 116, 126). Programming, loading and
// rebooting reach a node end that stops the run when NodeOk is false (17, 37, 49), and the
// remaining ones go straight to their end state.
void GroupRun::TurnFails(const std::string& cause)
{
    NodeOk = false;
    switch (OpCode) {
    case OP_SV_TO_FILE: SvToFileReadFails(cause); return;
    case OP_PROGRAMMING:
        Line(cause);
        OpState = 17;
        return;
    case OP_SV_TO_FLASH:
        Line(cause);
        OpState = 24;
        return;
    case OP_LOAD_FILE:
        loadLife_.reset();
        LoadFileFails(cause);
        return;
    case OP_REBOOT: RebootFails(cause, "the node is not the one of its turn"); return;
    case OP_CONNECT:
    case OP_UPDATE_DICT:
        Line(cause);
        Line(NodeLine() + Tr(TRANSLATABLE(" - ошибка!")));
        OpState = OpCode == OP_CONNECT ? 64 : 83;
        return;
    case OP_LOAD_DLOG:
        // The forced start of the oscilloscope is released first, as the run ends here and no
        // later state would do it.
        ServiceWin().ReleaseScopeForcedStart();
        DlogFails(cause);
        return;
    case OP_SV_F_LOG:
        Line(cause);
        OpState = 116;
        return;
    case OP_CL_F_LOG:
        Line(cause);
        OpState = 126;
        return;
    default: OpState = 0; return;
    }
}

// For operations that must not go on after a failure: one failed node sends the run to `end`, and
// the nodes after it are not touched.
void GroupRun::NodeEndOrStop(const char* state, const char* done, const char* failed, const char* stopLine, int next,
                             int end)
{
    Debug(5, FormatC("%s (result: %s)", state, NodeOk ? "success" : "error"));
    if (NodeOk) {
        Line(NodeLine() + Tr(done));
        OpState = next;
        return;
    }
    Line(NodeLine() + Tr(failed));
    Line(Tr(stopLine));
    OpState = end;
}

void GroupRun::EndState()
{
    OpCode = OP_NONE;
    // State 0 together with OP_NONE is the resting condition; Idle0 does nothing until Start sets
    // a new operation.
    OpState = 0;
    Line(Tr(TRANSLATABLE("Завершено.")));
}

// ---- SV_TO_FILE ----

void GroupRun::SvToFileReadFails(const std::string& reason)
{
    Line(Tr(TRANSLATABLE("Ошибка при загрузке параметров из устройства")) + " '" + NodeLine() + "':");
    if (!reason.empty()) Line(reason);
    // The node end closes the window and goes on with the next node, so a failed read does not
    // stop the run.
    OpState = 7;
}

void GroupRun::SvToFileNext() { Next(2, 8); }

void GroupRun::SvToFileSelect() { Go(SelectAndConnect(), 3, 7); }

void GroupRun::SvToFileConnectionWait() { Go(ConnectionWait(), 4, 7); }

void GroupRun::SvToFileOpenForm()
{
    ServiceWin().ShowParamSave(DeviceNameForFiles(), CurNodeId);
    BackgroundRule();
    OpState = 5;
}

void GroupRun::SvToFileClickLoad()
{
    ServiceWin().ReadParamsUnattended();
    OpState = 6;
}

// Waits for the values, then for proof that they all come from one life of the drive, and only
// then saves. Each way to fail writes its reason and saves nothing.
void GroupRun::SvToFileWaitLoad()
{
    const GroupSaveState read = ServiceWin().ParamSaveState();
    if (!read.valuesReady) {
        // A read that did not start (or a window closed under the run) says why; otherwise the
        // values are still being read.
        if (read.message.empty() && read.shown) return;
        Debug(2, "SV_TO_FILE_WAIT_LOAD: the parameters were not read: " + read.message);
        SvToFileReadFails(read.message);
        return;
    }
    // Values can be ready and still come with a message; such a read counts as failed.
    if (!read.message.empty()) {
        Debug(2, "SV_TO_FILE_WAIT_LOAD: Error(s) loading parameters:\r\n'" + read.message + "'");
        SvToFileReadFails(read.message);
        return;
    }
    // The values read are the drive's of one life only while no restart showed since the turn
    // began, up to the drive's next heartbeat after the read's last answer: a restart whose boot-up
    // was lost shows only by that heartbeat, and the new life may have given some of the values.
    switch (ConfirmLife()) {
    case DriveLife::Life::Pending: return;
    case DriveLife::Life::Confirmed: break;
    case DriveLife::Life::Restarted:
        Debug(2, "SV_TO_FILE_WAIT_LOAD: the device restarted during its turn: nothing saved");
        SvToFileReadFails(Tr(TRANSLATABLE("Устройство перезапустилось во время чтения параметров")));
        return;
    case DriveLife::Life::Silent:
        Debug(2, "SV_TO_FILE_WAIT_LOAD: no heartbeat of the device confirmed its values: nothing saved");
        SvToFileReadFails(Tr(TRANSLATABLE("Устройство не отвечает")));
        return;
    }
    Debug(5, "SV_TO_FILE_WAIT_LOAD: Parameters loaded. Saving them to: " + options_.saveDir);
    ServiceWin().SaveParamsUnattended(options_.saveDir);
    // The state is asked again after the save: a file name there means success, otherwise the
    // message tells why.
    const GroupSaveState saved = ServiceWin().ParamSaveState();
    if (!saved.savedFile.empty()) {
        Line("'" + NodeLine() + "'" + Tr(TRANSLATABLE(" сохранен.")));
        NodeOk = true;
    } else if (!saved.message.empty()) {
        Line(saved.message);
    }
    OpState = 7;
}

void GroupRun::SvToFileNodeEnd()
{
    Debug(5, FormatC("SV_TO_FILE_NODE_END (result: %s)", NodeOk ? "success" : "error"));
    // The window is closed after success and failure alike, so that the next node opens it afresh.
    ServiceWin().CloseParamSave();
    if (!NodeOk) Line(NodeLine() + Tr(TRANSLATABLE(" ошибка!")));
    OpState = 1;
}

// ---- SV_TO_FLASH ----

void GroupRun::SvToFlashNext() { Next(21, 25); }

void GroupRun::SvToFlashSelect() { Go(SelectAndConnect(), 22, 24); }

void GroupRun::SvToFlashStartSave()
{
    // 22 is this very state: when the dictionary is ready the step simply goes on and starts the
    // save in the same tick.
    if (Go(ConnectionWait(), 22, 24) != Outcome::Done) return;
    if (ServiceWin().StartNvSave(CurNodeId)) {
        OpState = 23;
        return;
    }
    Debug(2, "SV_TO_FLASH_CONNECTION_WAIT_AND_START_SAVE: dll_CO_init_expositor_command(EXPOS_COMMAND_SAVE) returned 'false'");
    OpState = 24;
}

void GroupRun::SvToFlashWaitSave()
{
    // The main window's poll ends the command and gives the core back; a refused or failed save
    // ends as failed, never left waiting.
    const int result = ServiceWin().NvSaveResult();
    // 0 means that the save is still running, a positive number success and a negative one
    // failure.
    if (result == 0) return;
    NodeOk = result > 0;
    OpState = 24;
}

void GroupRun::SvToFlashNodeEnd()
{
    Debug(5, FormatC("SV_TO_FLASH_NODE_END (result: %s)", NodeOk ? "success" : "error"));
    Line(NodeLine() + (NodeOk ? Tr(TRANSLATABLE(" сохранен.")) : Tr(TRANSLATABLE(" ошибка!"))));
    OpState = 20;
}

// ---- LOAD_FILE ----

void GroupRun::LoadFileNext() { Next(31, 38); }

void GroupRun::LoadFileFails(const std::string& reason)
{
    if (!reason.empty()) Line(reason);
    Line(NodeLine() + Tr(TRANSLATABLE(" - ошибка!")));
    Line(Tr(TRANSLATABLE("Дальнейшая загрузка параметров остановлена - разбирайтесь с проблемой.")));
    NodeOk = false;
    // With NodeOk false, state 37 leads to the end of the run and not to the next node.
    OpState = 37;
}

void GroupRun::LoadFileSelect()
{
    // Go has already set state 37; LoadFileFails adds the lines that tell why the whole run stops.
    if (Go(SelectAndConnect(), 32, 37) == Outcome::Failed) LoadFileFails("");
}

void GroupRun::LoadFileConnectionWait()
{
    if (Go(ConnectionWait(), 33, 37) == Outcome::Failed) LoadFileFails("");
}

void GroupRun::LoadFileOpenForm()
{
    // The window is opened once, on the first tick; the later ticks only count until it has
    // settled.
    if (OpEntered) ServiceWin().ShowParamLoad(CurNodeId);
    if (OpTicks > kOpenFormTicks) OpState = 34;
}

// Works in two phases within one state: the comparison is asked for once, then each tick looks at
// its progress, and the upload starts when it has finished. Every refusal ends the run, as
// uploading without a comparison is not allowed here.
void GroupRun::LoadFileStartLoad()
{
    if (OpEntered) {
        loadCompareAsked_ = false;
        Debug(5, "LOAD_FILE_START_LOAD (" +
                     (options_.loadFromOneFile ? "load from file: " + options_.oneFile
                                               : "load from folder: " + options_.filesFolder) + ")");
    }
    if (!loadCompareAsked_) {
        // A busy core delays the request without any limit; the time limit starts with the
        // comparison.
        if (MUF_CO_State.load() != STATE_NORMAL) return;
        std::string file = options_.oneFile;
        if (!options_.loadFromOneFile) {
            const auto found = NodeFiles.find(CurNodeId);
            if (found == NodeFiles.end() || found->second.empty()) {
                LoadFileFails(Tr(TRANSLATABLE("Для узла не подобран файл с параметрами.")));
                return;
            }
            file = WithSeparator(options_.filesFolder) + found->second;
        }
        ServiceWin().LoadAndCompareUnattended(file);
        loadCompareAsked_ = true;
        OpTicks = 1;  // the wait for the comparison starts now
    }
    // The upload follows only a finished comparison: a comparison after a dictionary reload ends
    // on a later tick.
    const GroupLoadState load = ServiceWin().ParamLoadState();
    if (!load.refusal.empty()) {
        LoadFileFails(load.refusal);
        return;
    }
    if (!load.shown || !load.loaded) {
        LoadFileFails(Tr(TRANSLATABLE("Окно загрузки параметров закрыто.")));
        return;
    }
    // While the comparison runs or the core is busy there is time until the limit. An idle core
    // with nothing being compared means that it ended without a result, which fails at once.
    if (!load.compared) {
        if (load.comparing || MUF_CO_State.load() != STATE_NORMAL) {
            if (OpTicks <= kWaitLimitTicks) return;
        }
        LoadFileFails(Tr(TRANSLATABLE("Сравнение словарей не выполнено.")));
        return;
    }
    // The comparison was made with the node's dictionary: the upload goes there or nowhere.
    if (const std::string other = OtherNodeOfWindow(load.node, true); !other.empty()) {
        TurnFails(other);
        return;
    }
    // The count and the watch for a restart are both taken before the upload starts, so neither a
    // quick end nor an early restart is missed.
    uploadsBefore_ = load.uploadsEnded;
    loadLife_.emplace(bootUps_);
    loadLife_->Start(static_cast<uint8_t>(CurNodeId));
    ServiceWin().UploadUnattended();
    // A refusal is known as soon as the call returns, so the run does not wait for an upload that
    // never began.
    const GroupLoadState started = ServiceWin().ParamLoadState();
    if (!started.refusal.empty()) {
        LoadFileFails(started.refusal);
        return;
    }
    OpState = 35;
}

void GroupRun::LoadFileWaitLoad()
{
    const GroupLoadState load = ServiceWin().ParamLoadState();
    // A higher count than before shows that this upload has ended, however it went. The core must
    // be idle as well before the state is left.
    if (load.uploadsEnded > uploadsBefore_) {
        if (MUF_CO_State.load() == STATE_NORMAL) OpState = 36;
        return;
    }
    // Closing the window stops its upload without an end.
    if (!load.shown) LoadFileFails(Tr(TRANSLATABLE("Окно загрузки параметров закрыто.")));
}

// Decides whether the node counts as loaded. A success reported by the window must also be
// followed by an answer from the drive, no restart since the upload began and a confirming
// heartbeat; if one of them is lacking, the node has failed.
void GroupRun::LoadFileCloseForm()
{
    const GroupLoadState load = ServiceWin().ParamLoadState();
    if (OpEntered)
        Debug(5, FormatC("LOAD_FILE_CLOSE_FORM (LoadingOk: %s, hasWarnings: %s)", YesNo(load.success != 0),
                         YesNo(load.problem != 0)));
    // The node is said loaded only once the drive has answered after the upload's last read-back.
    const Outcome answered = load.success ? DriveAnswered() : Outcome::Done;
    if (answered == Outcome::Waiting) return;
    // A restart since the upload started (or the turn began) took back what it wrote, whatever the
    // upload could tell.
    std::optional<DriveLife::Sign> restart;
    // The upload's own watch is asked first, then that of the whole turn; the first restart found
    // gives the wording of the line.
    for (std::optional<DriveLife>* life : {&loadLife_, &turnLife_})
        if (!restart && *life && (*life)->Restarted()) restart = (*life)->RestartSign();
    bool silent = answered == Outcome::Failed;
    // ... and so did one that only the drive's next heartbeat shows (its boot-up lost).
    if (load.success && !restart && !silent) {
        switch (ConfirmLife()) {
        case DriveLife::Life::Pending: return;
        case DriveLife::Life::Confirmed: break;
        // turnLife_ is set here, because ConfirmLife reports a restart only from it.
        case DriveLife::Life::Restarted: restart = turnLife_->RestartSign(); break;
        case DriveLife::Life::Silent: silent = true; break;
        }
    }
    loadLife_.reset();
    if (load.success && !restart && !silent) {
        Line(NodeLine() + Tr(TRANSLATABLE(" - загружены параметры из ")) + load.filePath);
        NodeOk = true;
        // The window is closed only after a success; after a failure the run leaves it open.
        ServiceWin().CloseParamLoad();
    } else {
        if (restart) {
            Debug(2, "LOAD_FILE_CLOSE_FORM: the device restarted during the upload");
            Line(Tr(UploadRestartedText(*restart)));
        } else if (silent) {
            Line(Tr(TRANSLATABLE("Устройство не отвечает")));
        }
        Line(NodeLine() + Tr(TRANSLATABLE(" - ошибка!")));
        Line(Tr(TRANSLATABLE("Дальнейшая загрузка параметров остановлена - разбирайтесь с проблемой.")));
    }
    // Told after success and failure alike: parameters can differ although the upload itself went
    // through.
    if (load.differing != 0)
        Line(FormatTranslated("%d параметра не загружены. Видимо, ПО устройства их перезаписывает.", load.differing));
    Line(std::string(85, '-'));
    OpState = 37;
}

void GroupRun::LoadFileNodeEnd()
{
    Debug(5, FormatC("LOAD_FILE_NODE_END (result: %s)", NodeOk ? "success" : "error"));
    // One failed node ends the run; the files of the remaining nodes are not loaded.
    OpState = NodeOk ? 30 : 38;
}

// ---- CONNECT ----

void GroupRun::ConnectNext() { Next(61, 64); }

void GroupRun::ConnectSelect()
{
    // A node that cannot be selected ends the run, whereas one whose dictionary does not load only
    // fails its own turn.
    if (Go(SelectAndConnect(), 62, 64) == Outcome::Failed) Line(NodeLine() + Tr(TRANSLATABLE(" - ошибка!")));
}

// Success and failure both lead to 63, and NodeOk tells them apart there. While waiting it is
// simply false again on each tick.
void GroupRun::ConnectWait() { NodeOk = Go(ConnectionWait(), 63, 63) == Outcome::Done; }

void GroupRun::ConnectNodeEnd()
{
    Line(NodeLine() + (NodeOk ? Tr(TRANSLATABLE(" - подключен.")) : Tr(TRANSLATABLE(" - ошибка!"))));
    OpState = 60;
}

// ---- UPDATE_DICT ----

void GroupRun::UpdateDictFails(const std::string& reason)
{
    if (!reason.empty()) Line(reason);
    Line(NodeLine() + Tr(TRANSLATABLE(" - ошибка!")));
    // A node that failed does not stand for its type: the next node of the type is updated.
    LastDeviceText = "-1";
    OpState = 71;
}

void GroupRun::UpdateDictInit()
{
    // "-1" stands for no previous device, so the first node is always examined. The first node is
    // then picked within the same tick.
    LastDeviceText = "-1";
    UpdateDictNext();
}

void GroupRun::UpdateDictNext() { Next(72, 83); }

// Has the device identified again before its dictionary is judged. The tab may be missing for a
// while after this, which is why the next state waits for it and the node is selected a second
// time in 74.
void GroupRun::UpdateDictRefreshInfo()
{
    if (MUF_CO_State.load() != STATE_NORMAL) return;
    const int tab = DeviceTabOfNode(CurNodeId);
    if (tab >= 0) ServiceWin().SelectDeviceTab(tab);
    if (tab < 0 || CurrentNode.load() != CurNodeId) {
        Line(Tr(TRANSLATABLE("Узел не найден в сети.")));
        Line(NodeLine() + Tr(TRANSLATABLE(" - ошибка!")));
        OpState = 83;
        return;
    }
    ServiceWin().IdentifyCurrentDeviceAgain();
    OpState = 73;
}

void GroupRun::UpdateDictRefreshInfoWait()
{
    // A tab means that the node is back. Without one, a failed identification is told at once, and
    // otherwise the time limit decides.
    if (DeviceTabOfNode(CurNodeId) >= 0) {
        OpState = 74;
    } else if (IsNodeNumber(CurNodeId) && NodeInfoState[static_cast<size_t>(CurNodeId)] == NODE_INFO_FAILED) {
        UpdateDictFails(Tr(TRANSLATABLE("Узел не удалось опознать.")));
    } else if (OpTicks > kWaitLimitTicks) {
        UpdateDictFails(Tr(TRANSLATABLE("Узел не вернулся в сеть за 30 с.")));
    }
}

void GroupRun::UpdateDictSelect()
{
    if (Go(SelectAndConnect(), 75, 83) == Outcome::Failed) Line(NodeLine() + Tr(TRANSLATABLE(" - ошибка!")));
}

// Compares the tab's caption with that of the node before and skips a node with the same one. Only
// neighbours are compared: captions A, A, B, A skip the second node and examine the fourth again.
void GroupRun::UpdateDictConnectWait()
{
    const Outcome connection = ConnectionWait();
    if (connection == Outcome::Failed) UpdateDictFails("");
    if (connection != Outcome::Done) return;
    const TDeviceEntry* entry = EntryOfNode(CurNodeId);
    const std::string caption = entry ? entry->tabCaption.str() : std::string();
    OpState = caption != LastDeviceText ? 76 : 81;
    // Set for a skipped node too, so a whole row of equal devices is skipped after the first.
    LastDeviceText = caption;
}

void GroupRun::UpdateDictHashCheck()
{
    OdHashCheck.state = DICT_CHECK_START;
    // The old result is cleared before the wait, otherwise UpdateDictHashWait would take the last
    // check's result for the new one.
    CO_OD[static_cast<size_t>(CurNodeId)].hashCheck = OD_CHECK_NOT_DONE;
    OpState = 77;
}

void GroupRun::UpdateDictHashWait()
{
    // The check runs only on the current node's loaded dictionary (the turn's watch keeps the node
    // current).
    if (CO_OD[static_cast<size_t>(CurNodeId)].ready != 1) {
        UpdateDictFails(Tr(TRANSLATABLE("Не удалось загрузить словарь узла.")));
        return;
    }
    // A difference leads to the reload, a match skips the node, and a check that could not be made
    // also leads to the reload, as nothing then shows the dictionary to be current. Any other
    // value means that the check is still going on.
    switch (CO_OD[static_cast<size_t>(CurNodeId)].hashCheck) {
    case OD_CHECK_MISMATCH: OpState = 78; return;
    case OD_CHECK_MATCH: OpState = 82; return;
    case OD_CHECK_FAILED:
        Line(NodeLine() + Tr(TRANSLATABLE(" - отсутствует хэш словаря. Обновление...")));
        OpState = 78;
        return;
    default:
        if (OpTicks > kWaitLimitTicks) UpdateDictFails(Tr(TRANSLATABLE("Проверка хэша словаря не закончилась за 30 с.")));
        return;
    }
}

void GroupRun::UpdateDictUpdateClick()
{
    if (MUF_CO_State.load() != STATE_NORMAL) return;
    ServiceWin().ReloadCurrentDictionary();
    OpState = 79;
}

void GroupRun::UpdateDictUpdateWait()
{
    // An idle core means that the reload is over; whether it worked shows only in the dictionary
    // being ready.
    if (MUF_CO_State.load() != STATE_NORMAL) return;
    if (CO_OD[static_cast<size_t>(CurNodeId)].ready != 1) {
        UpdateDictFails(Tr(TRANSLATABLE("Не удалось загрузить словарь узла.")));
        return;
    }
    OpState = 80;
}

void GroupRun::UpdateDictNodeEnd()
{
    Line(NodeLine() + Tr(TRANSLATABLE(" - обновлен.")));
    OpState = 71;
}

void GroupRun::UpdateDictSkip()
{
    Line(NodeLine() + Tr(TRANSLATABLE(" - пропущен, так как тип устройства такой же, как у предыдущего узла.")));
    OpState = 71;
}

void GroupRun::UpdateDictSkipByHash()
{
    Line(NodeLine() + Tr(TRANSLATABLE(" - пропущен, так как словарь устройства совпал со словарем на диске (хэш одинаковый).")));
    OpState = 71;
}

// ---- SV_F_LOG ----

void GroupRun::FaultLogNext() { Next(111, 117); }

void GroupRun::FaultLogSelect() { Go(SelectAndConnect(), 112, 116); }

void GroupRun::FaultLogConnectionWait() { Go(ConnectionWait(), 113, 116); }

// Shared by saving and clearing the banks, which differ only in the state that follows.
void GroupRun::OpenFaultBanks(int next)
{
    ServiceWin().ShowFaultBanks(DeviceNameForFiles(), CurNodeId);
    BackgroundRule();
    OpState = next;
}

void GroupRun::FaultLogOpenForm() { OpenFaultBanks(114); }

void GroupRun::FaultLogClickLoad()
{
    ServiceWin().ReadFaultBank();
    OpState = 115;
}

void GroupRun::FaultLogWaitLoad()
{
    const GroupBankState read = ServiceWin().FaultBankState();
    // A bank still being read is waited for only while its window is shown; closing the window
    // ends the turn as a failure.
    if (read.result == GroupBankResult::Running && read.shown) return;
    if (read.result == GroupBankResult::Ok) {
        ServiceWin().SaveFaultBank(options_.faultLogsDir);
        const GroupBankState saved = ServiceWin().FaultBankState();
        // A read bank is not yet a success: the node is said saved only when a file was written.
        NodeOk = !saved.savedFile.empty();
        if (!NodeOk && !saved.message.empty()) Line(saved.message);
    } else if (!read.message.empty()) {
        Line(read.message);
    }
    OpState = 116;
}

void GroupRun::FaultLogNodeEnd()
{
    Debug(5, FormatC("SV_F_LOG_NODE_END (result: %s)", NodeOk ? "success" : "error"));
    Line(NodeLine() + (NodeOk ? Tr(TRANSLATABLE(" - банк сохранен.")) : Tr(TRANSLATABLE(" - ошибка!"))));
    ServiceWin().CloseFaultBanks();
    // A failed bank does not stop the run, and the next node gets its turn.
    OpState = 110;
}

// ---- CL_F_LOG ----

void GroupRun::ClearLogNext() { Next(121, 127); }

void GroupRun::ClearLogSelect() { Go(SelectAndConnect(), 122, 126); }

void GroupRun::ClearLogConnectionWait() { Go(ConnectionWait(), 123, 126); }

void GroupRun::ClearLogOpenForm() { OpenFaultBanks(124); }

void GroupRun::ClearLogClickClear()
{
    ServiceWin().ClearFaultBank();
    OpState = 125;
}

void GroupRun::ClearLogWaitClear()
{
    const GroupBankState clear = ServiceWin().FaultBankState();
    // As with reading, a closed window ends the wait, and the turn then counts as failed because
    // the result is not Ok.
    if (clear.result == GroupBankResult::Running && clear.shown) return;
    NodeOk = clear.result == GroupBankResult::Ok;
    if (!NodeOk && !clear.message.empty()) Line(clear.message);
    OpState = 126;
}

void GroupRun::ClearLogNodeEnd()
{
    Debug(5, FormatC("CL_F_LOG_NODE_END (result: %s)", NodeOk ? "success" : "error"));
    Line(NodeLine() + (NodeOk ? Tr(TRANSLATABLE(" - банк очищен.")) : Tr(TRANSLATABLE(" - ошибка!"))));
    ServiceWin().CloseFaultBanks();
    OpState = 120;
}

// ---- PROGRAMMING ----

void GroupRun::ProgNext() { Next(11, 19); }

void GroupRun::ProgSelect() { Go(SelectAndConnect(), 12, 17); }

void GroupRun::ProgConnectionWait() { Go(ConnectionWait(), 13, 17); }

void GroupRun::ProgOpenForm()
{
    ServiceWin().OpenProgrammer();
    OpState = 14;
}

void GroupRun::ProgClickOpenAndProg()
{
    // Everything the programmer needs is handed over in one request from the options fixed at
    // Start, so each node gets the same file and mask.
    GroupProgramming programming;
    programming.node = CurNodeId;
    programming.file = options_.programmerFile;
    programming.setMask = options_.setEraseMask;
    programming.maskText = options_.eraseMaskText;
    ServiceWin().StartProgrammerUnattended(programming);
    OpState = 15;
}

void GroupRun::ProgWait()
{
    // The programmer's machine has left its idle state before Go returned, unless it refused.
    const GroupProgrammerState programmer = ServiceWin().ProgrammerState();
    if (!programmer.idle) return;
    if (programmer.done) {
        NodeOk = true;
        // From now on TurnHolds accepts whatever identity the node shows, until ProgCloseForm has
        // taken it over.
        programmed_ = true;
        OpState = 16;
        return;
    }
    // The programmer's own lines explain the failure, so they are copied to the log before the
    // node end stops the run.
    for (const std::string& line : programmer.memo) Line(line);
    OpState = 17;
}

void GroupRun::ProgCloseForm()
{
    // The programmer restarted the drive into the new firmware, which may show another identity (a
    // raised revision): once the core has identified the node again (its ticks come as often as
    // ours, so it has taken the restart by the second tick here), the device the node shows is the
    // turn's, and the one the run holds for the node from now on.
    const bool known = OpTicks > 1 && DeviceTabOfNode(CurNodeId) >= 0 && !NodeIdentityPending(CurNodeId);
    if (!known) {
        if (OpTicks <= kWaitLimitTicks) return;
        Debug(2, FormatC("PROGRAMMING_CLOSE_FORM: node %d is not known again after its programming", CurNodeId));
        // The firmware was written, but a node that does not come back counts as failed and stops
        // the run before the next one is programmed.
        NodeOk = false;
        Line(Tr(DeviceTabOfNode(CurNodeId) < 0 ? TRANSLATABLE("Узел не найден в сети.")
                                               : TRANSLATABLE("Узел не удалось опознать.")));
        OpState = 17;
        return;
    }
    turnHold_ = DeviceHold::Of(CurNodeId);
    // The hold from Start is replaced as well; otherwise the raised revision would still count as
    // a different device for this node.
    startHolds_[CurNodeId] = turnHold_;
    programmed_ = false;
    ServiceWin().CloseProgrammer();
    OpState = 17;
}

void GroupRun::ProgNodeEnd()
{
    NodeEndOrStop("PROGRAMMING_NODE_END", TRANSLATABLE(" прошит."), TRANSLATABLE(" ошибка!"),
                  TRANSLATABLE("Дальнейшая прошивка остановлена - разбирайтесь с проблемой."), 10, 19);
}

// ---- REBOOT ----

void GroupRun::ReleaseChecksHold()
{
    // Does nothing when no hold is set, so Stop, Close and RebootEnd may each call it without
    // knowing whether a reboot was running.
    if (!checksHeld_) return;
    HoldDictionaryChecks(false);
    checksHeld_ = false;
}

void GroupRun::RebootNext() { Next(41, 50); }

void GroupRun::RebootSelect() { Go(SelectAndConnect(), 42, 49); }

void GroupRun::RebootFails(const std::string& line, const std::string& debug)
{
    Line(line);
    Debug(2, debug);
    // NodeOk is still false from Next, so the node end stops the run here.
    OpState = 49;
}

// Offers a read or a write and goes to `next` when it is accepted. When refused, the state stays
// and the offer is repeated on the next tick, up to kRebootSendLimit refusals. The calling state
// has to set SendRetries to 0 when it is entered.
void GroupRun::RebootSend(bool write, int32_t absIndex, uint32_t value, const char* failLine, const char* debug, int next)
{
    const uint8_t node = static_cast<uint8_t>(CurNodeId);
    const bool accepted = write ? OfferSdoWrite(node, absIndex, value) : OfferSdoRead(node, absIndex);
    if (accepted) {
        OpState = next;
        return;
    }
    if (++SendRetries >= kRebootSendLimit) RebootFails(Tr(failLine), debug);
}

// Starts the first phase of a reboot, which brings the drive into its bootloader. The three
// element numbers found here serve all later states of the turn, so they are looked up while the
// dictionary is loaded.
void GroupRun::RebootGoToProgrammer()
{
    if (OpEntered) {
        SendRetries = 0;
        AnswerRetries = 0;
        absInterp_ = absCommand_ = absCpuId_ = -1;
    }
    // A negative absInterp_ means that the numbers are not looked up yet; repeated sends on later
    // ticks skip this part.
    if (absInterp_ < 0) {
        // The element numbers come from the node's dictionary: the core must have loaded it.
        const Outcome connection = ConnectionWait();
        if (connection == Outcome::Waiting) return;
        if (connection == Outcome::Failed) {
            OpState = 49;
            return;
        }
        const TNodeRecord& record = CO_OD[static_cast<size_t>(CurNodeId)];
        const std::pair<int, int> objects[] = {
            {boot::kInterpIndex, 0}, {boot::kBootIndex, boot::SUB_COMMAND}, {boot::kBootIndex, boot::SUB_CPU_ID}};
        int32_t* const abs[] = {&absInterp_, &absCommand_, &absCpuId_};
        for (size_t i = 0; i < 3; ++i) {
            *abs[i] = FindOdElement(objects[i].first, objects[i].second, record);
            if (*abs[i] < 0) {
                // The first number may already be found when a later object is missing, so it is
                // cleared to mark the look-up as not done.
                absInterp_ = -1;
                RebootFails(FormatTranslated("В словаре устройства отсутствует объект %04X.%02X", objects[i].first,
                                             objects[i].second),
                            FormatC("REBOOT_SEND_GO_TO_PROGRAMMER: object %04X.%02X is not in the dictionary",
                                    objects[i].first, objects[i].second));
                return;
            }
        }
    }
    RebootSend(true, absInterp_, 1, TRANSLATABLE("Невозможно отправить сообщение на запись 2700.0"),
               "REBOOT_SEND_GO_TO_PROGRAMMER: Cannot send write-request to device", 43);
}

void GroupRun::RebootGoToProgrammerWait()
{
    // The bootloader takes over within 750 ms.
    if (OpTicks > 3) OpState = 44;
}

void GroupRun::RebootCheckProgrammer()
{
    // AnswerRetries must not be cleared here: this state is entered again for each repeated read,
    // and the count would then never reach its limit. It is cleared in states 42 and 46, where
    // each phase begins.
    if (OpEntered) SendRetries = 0;
    RebootSend(false, absCpuId_, 0, TRANSLATABLE("Невозможно отправить сообщение на чтение 2701.0C"),
               "REBOOT_CHECK_PROGRAMMER: Cannot send read-request to device", 45);
}

void GroupRun::RebootCheckProgrammerAnswer() { RebootAnswer(false); }

void GroupRun::RebootDoReboot()
{
    // The second phase begins, so both counts start anew and the return to the application gets
    // its full number of tries.
    if (OpEntered) {
        SendRetries = 0;
        AnswerRetries = 0;
    }
    RebootSend(true, absCommand_, boot::CMD_REBOOT, TRANSLATABLE("Невозможно отправить сообщение на запись 0x2701.01"),
               "REBOOT_DO_REBOOT: Cannot send write-request to device", 47);
}

void GroupRun::RebootCheckBack()
{
    // As in state 44, only the send count is cleared, since the repeated reads come back through
    // this state.
    if (OpEntered) SendRetries = 0;
    RebootSend(false, absCpuId_, 0, TRANSLATABLE("Невозможно отправить сообщение на чтение 2701.0C"),
               "REBOOT_CHECK_BACK: Cannot send read-request to device", 48);
}

void GroupRun::RebootCheckBackAnswer() { RebootAnswer(true); }

// Judges the read of the processor code for both phases. On the way in a value other than 0 is
// wanted and leads to the reboot command (46); on the way back 0 is wanted and ends the turn with
// success (49). The opposite value fails at once, without another try.
void GroupRun::RebootAnswer(bool checkBack)
{
    const char* const state = checkBack ? "REBOOT_CHECK_BACK_ANS" : "REBOOT_CHECK_PROGRAMMER";
    int32_t value = 0;
    switch (PollSdoAnswer(static_cast<uint8_t>(CurNodeId), absCpuId_, value)) {
    case SdoPoll::Pending: return;
    case SdoPoll::DriverFailed:
        RebootFails(Tr(TRANSLATABLE("Ошибка получения ответа проверки прошивальщика (нужен для перезагрузки), dll недоступна")),
                    std::string(state) + ": Error getting answer, DLL unavailable");
        return;
    case SdoPoll::Done:
        // 0x2701.0C: a processor code while the bootloader runs, 0 in the application.
        if (!checkBack && value == 0) {
            RebootFails(Tr(TRANSLATABLE("Почему-то не запустился прошивальщик (нужен для перезагрузки).")),
                        "REBOOT_CHECK_PROGRAMMER: For some reason, flash programmer did not start");
        } else if (checkBack && value != 0) {
            RebootFails(Tr(TRANSLATABLE("Почему-то не выключился прошивальщик... Идите в Программирование и жмите Ручной ребут.")),
                        "REBOOT_CHECK_BACK_ANS: For some reason, flash programmer is still active");
        } else {
            // Only the second phase makes the node a success; a running bootloader is just half of
            // the way.
            NodeOk = checkBack;
            OpState = checkBack ? 49 : 46;
        }
        return;
    case SdoPoll::ErrorAnswer:
    case SdoPoll::TimedOut:
        // A device that restarts answers nothing for a while: the read is sent again.
        if (++AnswerRetries < kRebootAnswerLimit) {
            // Goes back to the state that sends the read, as this one only polls for the answer.
            OpState = checkBack ? 47 : 44;
            return;
        }
        RebootFails(Tr(TRANSLATABLE("Ошибка получения ответа 2701.0C, sdo не возвращается")),
                    std::string(state) + ": Error getting answer, SDO doesn't return");
        return;
    }
}

void GroupRun::RebootNodeEnd()
{
    NodeEndOrStop("REBOOT_NODE_END", TRANSLATABLE(" - перезагружен."), TRANSLATABLE(" - ошибка!"),
                  TRANSLATABLE("Дальнейшая перезагрузка остановлена - разбирайтесь с проблемой."), 40, 50);
}

void GroupRun::RebootEnd()
{
    EndState();
    // The checks stay held over the whole run and not only for one node, so they are released
    // here, after the last turn.
    ReleaseChecksHold();
}

// ---- LOAD_DLOG ----

void GroupRun::DlogFails(const std::string& line)
{
    if (!line.empty()) Line(line);
    Line(NodeLine() + Tr(TRANSLATABLE(" - ошибка!")));
    // A failure goes to the end state, so the remaining nodes are not set up.
    OpState = 99;
}

void GroupRun::DlogNext() { Next(91, 99); }

void GroupRun::DlogSelect()
{
    if (Go(SelectAndConnect(), 92, 99) == Outcome::Failed) DlogFails("");
}

void GroupRun::DlogWait()
{
    if (Go(ConnectionWait(), 93, 99) == Outcome::Failed) DlogFails("");
}

void GroupRun::DlogLoadProfile()
{
    // The number of the set is forced into 1 to 4: 0 becomes 1 and 9 becomes 4.
    const int set = std::clamp(options_.scopeChannelSet, 1, 4);
    std::string error;
    // The set must be loaded before state 94 selects the buffer mode, since the drive is to record
    // these channels.
    const bool loaded = ServiceWin().LoadScopeChannelSet(set, error);
    Debug(5, FormatC("LOAD_DLOG_LOAD_OSC_PROFILE (profile %d)", set));
    if (!loaded) {
        DlogFails(error);
        return;
    }
    OpState = 94;
}

void GroupRun::DlogSelectBufferMode()
{
    if (!ServiceWin().SelectScopeBufferMode()) {
        DlogFails(Tr(TRANSLATABLE("Осциллограф не перешёл в режим \"выборка\".")));
        return;
    }
    OpState = 95;
}

// Waits until the recorder has begun to hand over its points. Idle already means that there is no
// download to stop, so the stop state is left out; an error or the time limit ends the run.
void GroupRun::DlogWaitDownloading()
{
    // The drive records the set once the points are being fetched: the download is stopped then.
    switch (ServiceWin().ScopeBufferState()) {
    case GroupScopeBuffer::Downloading: OpState = 96; return;
    case GroupScopeBuffer::Idle: OpState = 97; return;
    case GroupScopeBuffer::Error: DlogLoggerFault("LOAD_DLOG_WAIT_STATE_DOWNLOADING"); return;
    case GroupScopeBuffer::Preparing:
        if (OpTicks > kScopeWaitLimitTicks) {
            ServiceWin().ReleaseScopeForcedStart();
            DlogFails(Tr(TRANSLATABLE("Даталоггер не начал загрузку за 60 с.")));
        }
        return;
    }
}

void GroupRun::DlogLoggerFault(const char* state)
{
    Line(Tr(TRANSLATABLE("Даталоггер в состоянии ошибка. Что-то не то, всё остановлено, разбирайтесь сами. Может быть, плохая сеть или конфигурация профиля Movara?")));
    Debug(2, std::string(state) + ": Scope data logger fault");
    // The end state does not know of the oscilloscope, so the forced start is released before
    // going there.
    ServiceWin().ReleaseScopeForcedStart();
    OpState = 99;
}

void GroupRun::DlogStop()
{
    // Only asks for the stop; state 97 waits until the recorder is idle.
    ServiceWin().PressScopeUpdate();
    OpState = 97;
}

// All three ways out release the forced start: success and the time limit here, an error through
// DlogLoggerFault.
void GroupRun::DlogWaitingStop()
{
    const GroupScopeBuffer state = ServiceWin().ScopeBufferState();
    if (state == GroupScopeBuffer::Idle) {
        ServiceWin().ReleaseScopeForcedStart();
        OpState = 98;
    } else if (state == GroupScopeBuffer::Error) {
        DlogLoggerFault("LOAD_DLOG_WAITING_STOP");
    } else if (OpTicks > kScopeWaitLimitTicks) {
        ServiceWin().ReleaseScopeForcedStart();
        DlogFails(Tr(TRANSLATABLE("Даталоггер не освободился за 60 с.")));
    }
}

// Calls two checks in order over several ticks. DriveAnswered keeps answering done once its read
// was answered, so the wait for the heartbeat does not send a new read on each tick.
void GroupRun::DlogNodeEnd()
{
    // The node is said set only once the drive has answered after its recorder was set up, with no
    // restart since the turn began (a restarted recorder records nothing).
    switch (DriveAnswered()) {
    case Outcome::Waiting: return;
    case Outcome::Failed: DlogFails(Tr(TRANSLATABLE("Устройство не отвечает"))); return;
    case Outcome::Done: break;
    }
    // ... and its next heartbeat shows no restart (one whose boot-up was lost shows only by it).
    switch (ConfirmLife()) {
    case DriveLife::Life::Pending: return;
    case DriveLife::Life::Confirmed: break;
    case DriveLife::Life::Restarted: DlogFails(RestartLine()); return;
    case DriveLife::Life::Silent: DlogFails(Tr(TRANSLATABLE("Устройство не отвечает"))); return;
    }
    Line(NodeLine() + Tr(TRANSLATABLE(" - установлен в режим 'выборка'")));
    // Only a confirmed node leads on to the next one; each failure above ends the whole run.
    OpState = 90;
}
