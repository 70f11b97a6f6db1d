// The group run without devices: which node comes next, which parameter file each node gets from a
// folder, and what Start and Stop accept; a run over no node ends at once.
#include "service/GroupRun.h"

#include "canopen/AccessLevels.h"
#include "canopen/DeviceHold.h"
#include "canopen/DeviceList.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"
#include "panels/ProfileStore.h"
#include "FakeServiceWindow.h"
#include "canopen/HashCheck.h"
#include "common/UnitSettings.h"
#include "tests/canopen/FakeOdDriver.h"
#include "support/TestDirs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <set>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class RecordingView : public GroupView {
public:
    void AddLogLine(const std::string& line) override { lines.push_back(line); }
    void ShowState(int state) override { states.push_back(state); }
    void ShowNodeChecks() override { ++checksShown; }
    std::vector<std::string> lines;
    std::vector<int> states;
    int checksShown = 0;
};

GroupNode Node(const std::string& type, int id, bool checked = true) { return GroupNode{TTreeNodeData{type, id}, checked}; }

struct GroupRunTest : ::testing::Test {
    void SetUp() override
    {
        ResetCoreState();
        CurrentAccess.Level = ACCESS_ADJUSTER;
    }
    void TearDown() override
    {
        CurrentAccess = AccessBlock();
        ResetCoreState();
        SetProfileStore(previousStore_);
    }
    // The active profile's file name (unknown devices' files are named after it).
    void ActivateProfileNamed(const std::string& fileName)
    {
        store_.ActiveProfile.FileName = fileName;
        previousStore_ = SetProfileStore(&store_);
    }
    void Touch(const std::string& name) { dir.Write("sets/" + name, "x"); }
    std::vector<int> Checked() const
    {
        std::vector<int> out;
        for (const GroupNode& n : run.Nodes)
            if (n.checked) out.push_back(n.data.NodeId);
        return out;
    }

    ScratchExeDir dir;
    RecordingView view;
    GroupRun run{view};
    TProfileStore store_;
    TProfileStore* previousStore_ = nullptr;
};

TEST_F(GroupRunTest, NextCheckedNodeWalksTheTreeInOrderSkippingUncheckedNodes)
{
    run.Nodes = {Node("A", 3), Node("A", 5, false), Node("B", 7), Node("B", 9)};
    EXPECT_EQ(run.NextCheckedNode(-1), 3);
    EXPECT_EQ(run.NextCheckedNode(3), 7);
    EXPECT_EQ(run.NextCheckedNode(4), 7);
    EXPECT_EQ(run.NextCheckedNode(7), 9);
    EXPECT_EQ(run.NextCheckedNode(9), -1);
    run.Nodes[3].checked = false;
    EXPECT_EQ(run.NextCheckedNode(7), -1);
}

TEST_F(GroupRunTest, MatchParameterFilesTakesEachNodesNewestFileByItsKey)
{
    ActivateProfileNamed("custom.xml");
    run.Nodes = {Node("Drive:A", 5),  Node("Drive:A", 55), Node("Drive:A", 7),
                 Node("Drive:A", 9, false), Node("Неизв. устройство (0001)", 3)};
    // Node 5: two files of its own (the later stamp wins, whatever the case of the suffix), one of
    // node 55, one of another type whose name merely contains the key, and a folder.
    Touch("Drive_A_5___2024-01-01_10;00;00.unpx");
    Touch("Drive_A_5___2024-02-01_10;00;00.UNPX");
    Touch("SuperDrive_A_5___2024-03-01_10;00;00.unpx");
    Touch("Drive_A_55___2024-01-01_10;00;00.unpx");
    Touch("Drive_A_5___2024-04-01_10;00;00.txt");
    fs::create_directories(dir / "sets" / "Drive_A_7___2024-01-01_10;00;00.unpx");
    Touch("Drive_A_9___2024-01-01_10;00;00.unpx");
    // An unknown device's files carry the active profile's name.
    Touch("custom.xml_3___2024-01-01_10;00;00.unpx");

    run.MatchParameterFiles((dir / "sets").string());

    EXPECT_THAT(view.lines, ElementsAre("В папке подобраны следующие файлы с параметрами:",
                                        "Узел 5  Drive:A  -  файл \"Drive_A_5___2024-02-01_10;00;00.UNPX\"",
                                        "Узел 55  Drive:A  -  файл \"Drive_A_55___2024-01-01_10;00;00.unpx\"",
                                        "Узел 7  Drive:A  -  не подобран файл с параметрами!",
                                        "Узел 3  Неизв. устройство (0001)  -  файл \"custom.xml_3___2024-01-01_10;00;00.unpx\"",
                                        "Если все верно, запускайте операцию загрузки параметров на устройства."));
    EXPECT_EQ(run.NodeFiles, (std::map<int, std::string>{{3, "custom.xml_3___2024-01-01_10;00;00.unpx"},
                                                         {5, "Drive_A_5___2024-02-01_10;00;00.UNPX"},
                                                         {55, "Drive_A_55___2024-01-01_10;00;00.unpx"}}));
    EXPECT_EQ(Checked(), (std::vector<int>{5, 55, 3})) << "a node without a file is unchecked";
    EXPECT_EQ(view.checksShown, 1);
}

TEST_F(GroupRunTest, MatchParameterFilesWithAnEmptyFolderLooksInTheProgramsFolder)
{
    run.Nodes = {Node("SD-4", 3)};
    dir.Write("SD-4_3___2024-01-01_10;00;00.unpx", "x");
    run.MatchParameterFiles("");
    EXPECT_EQ(run.NodeFiles[3], "SD-4_3___2024-01-01_10;00;00.unpx");

    // A folder that does not exist matches nothing and fails nothing.
    run.MatchParameterFiles((dir / "missing").string());
    EXPECT_TRUE(run.NodeFiles.empty());
    EXPECT_TRUE(Checked().empty());
}

TEST_F(GroupRunTest, ARunOverNoCheckedNodeEndsAtOnce)
{
    for (const bool anyNode : {false, true}) {
        view.lines.clear();
        run.Nodes.clear();
        if (anyNode) run.Nodes = {Node("SD-4", 3, false)};
        GroupOptions options;
        ASSERT_TRUE(run.Start(PAGE_CONNECT, options));
        EXPECT_FALSE(run.Idle());
        for (int tick = 0; tick < 4; ++tick) run.Tick(true);
        EXPECT_THAT(view.lines, ElementsAre("Начата операция подключения ко всем узлам", "Завершено."));
        EXPECT_TRUE(run.Idle());
        EXPECT_EQ(run.CurNodeId, -1);
    }
}

TEST_F(GroupRunTest, StartChecksTheFolderAndTheLevelAndRefusesASecondRun)
{
    GroupOptions options;
    // The folder gets its separator before the test, and keeps it whether the run starts or not.
    options.saveDir = (dir / "out").string();
    EXPECT_FALSE(run.Start(PAGE_SAVE_TO_FILES, options));
    EXPECT_EQ(options.saveDir, (dir / "out").string() + "/");
    EXPECT_THAT(view.lines, ElementsAre("Ошибка! Нет директории для сохранения " + options.saveDir));
    EXPECT_TRUE(run.Idle());

    // Loading parameters needs the adjuster's level; connecting does not.
    view.lines.clear();
    CurrentAccess.Level = ACCESS_USER;
    EXPECT_FALSE(run.Start(PAGE_LOAD_FROM_FILES, options));
    EXPECT_THAT(view.lines, ElementsAre("Недостаточный уровень доступа для данной операции"));
    EXPECT_TRUE(run.Idle());
    ASSERT_TRUE(run.Start(PAGE_CONNECT, options));

    // A second start while the first has not ended adds nothing and changes nothing.
    EXPECT_FALSE(run.Start(PAGE_SAVE_TO_FLASH, options));
    EXPECT_EQ(run.OpCode, OP_CONNECT);
    run.Tick(true);
    EXPECT_FALSE(run.Start(PAGE_SAVE_TO_FLASH, options));
    EXPECT_THAT(view.lines, ElementsAre("Недостаточный уровень доступа для данной операции",
                                        "Начата операция подключения ко всем узлам"));

    run.Stop();
    EXPECT_TRUE(run.Idle());
    EXPECT_EQ(view.lines.back(), "Операция прервана пользователем!");
    fs::create_directories(dir / "out");
    CurrentAccess.Level = ACCESS_MASTER;
    EXPECT_TRUE(run.Start(PAGE_SAVE_TO_FILES, options));
    EXPECT_EQ(run.Options().saveDir, (dir / "out").string() + "/");
}

TEST_F(GroupRunTest, PagesWithoutTheirOperationDoNotStart)
{
    GroupOptions options;
    for (const int page : {PAGE_PROGRAMMING, PAGE_LOAD_DLOG, PAGE_FAULT_BANKS}) {
        EXPECT_FALSE(GroupRun::PageAvailable(page)) << page;
        EXPECT_FALSE(run.Start(page, options)) << page;
    }
    EXPECT_TRUE(view.lines.empty());
    EXPECT_TRUE(run.Idle());
}

TEST_F(GroupRunTest, TheStateShownAndItsTicksFollowTheFrame)
{
    run.Nodes = {Node("SD-4", 3)};
    GroupOptions options;
    ASSERT_TRUE(run.Start(PAGE_CONNECT, options));
    run.Tick(true);  // idle: moves to the first state
    run.Tick(true);  // NEXT: node 3
    EXPECT_EQ(run.CurNodeId, 3);
    EXPECT_EQ(run.OpState, 61);
    // No tab for node 3: the run ends with the node's line.
    run.Tick(true);
    run.Tick(true);
    EXPECT_THAT(view.states, ElementsAreArray({0, 60, 61, 64}));
    EXPECT_THAT(view.lines, ElementsAre("Начата операция подключения ко всем узлам", "Узел не найден в сети.",
                                        "Узел 3  SD-4 - ошибка!", "Завершено."));
}

// ---- the fault-bank families against a scripted fault-bank window ----

// Tabs for the nodes; a tab chosen makes its node current, "Подключиться" gives it a ready
// dictionary.
class TabWindows : public FakeServiceWindow {
public:
    void AddTabs(const std::vector<int>& nodes)
    {
        for (size_t i = 0; i < nodes.size(); ++i) {
            DeviceList[i].node = static_cast<uint8_t>(nodes[i]);
            DeviceList[i].typeName = "SD-4";
        }
    }
    ~TabWindows() override
    {
        for (TNodeRecord& r : CO_OD) r.ready = 0;
    }
    void SelectDeviceTab(int tab) override
    {
        CurrentTab = tab;
        CurrentNode = DeviceList[static_cast<size_t>(tab)].node;
    }
    void ConnectCurrentDevice() override { CO_OD[static_cast<size_t>(CurrentNode.load())].ready = 1; }
    // The node leaves the network: its tab and dictionary go, the next tab becomes current.
    void RemoveTab(int node)
    {
        const int tab = DeviceTabOfNode(node);
        if (tab < 0) return;
        NodeTabChanged(node);
        for (size_t i = static_cast<size_t>(tab); i + 1 < DeviceList.size(); ++i) DeviceList[i] = DeviceList[i + 1];
        CO_OD[static_cast<size_t>(node)].ready = 0;
        if (CurrentNode.load() == node) CurrentNode = DeviceList[static_cast<size_t>(tab)].node;
    }
};

// The fault-bank window answers by the script per node.
class BankWindows : public TabWindows {
public:
    bool FaultBanksAvailable() const override { return true; }
    void ShowFaultBanks(const std::string& deviceName, int node) override
    {
        shownFor.push_back(deviceName + "_" + std::to_string(node));
        state = GroupBankState{};
        state.shown = true;
        node_ = node;
    }
    void ReadFaultBank() override { Answer(readFails); }
    void ClearFaultBank() override { Answer(clearFails); }
    void SaveFaultBank(const std::string& folder) override
    {
        if (saveFails.count(node_)) state.message = "Не удалось сохранить";
        else state.savedFile = folder + "SD-4_" + std::to_string(node_) + "_faultlog.txt";
    }
    GroupBankState FaultBankState() const override { return state; }
    void CloseFaultBanks() override
    {
        state.shown = false;
        ++closed;
    }

    std::set<int> readFails, clearFails, saveFails;
    std::vector<std::string> shownFor;
    int closed = 0;

private:
    void Answer(const std::set<int>& failing)
    {
        const bool fails = failing.count(node_) > 0;
        state.result = fails ? GroupBankResult::Failed : GroupBankResult::Ok;
        if (fails) state.message = "Ошибка обмена с устройством";
    }
    GroupBankState state;
    int node_ = -1;
};

struct FaultBankRunTest : GroupRunTest {
    void SetUp() override
    {
        GroupRunTest::SetUp();
        windows.AddTabs({1, 2, 3});
    }
    void RunToEnd()
    {
        for (int tick = 0; tick < 200 && !run.Idle(); ++tick) run.Tick(true);
        ASSERT_TRUE(run.Idle());
    }
    BankWindows windows;
};

TEST_F(FaultBankRunTest, SavingGoesOnAfterAFailedNodeAndSaysWhy)
{
    run.BuildNodesFromTabs();
    windows.readFails = {2};
    windows.saveFails = {3};
    fs::create_directories(dir / "banks");
    GroupOptions options;
    options.faultLogsDir = (dir / "banks").string();
    ASSERT_TRUE(run.Start(PAGE_FAULT_BANKS, options));
    ASSERT_NO_FATAL_FAILURE(RunToEnd());
    EXPECT_THAT(view.lines, ElementsAre("Начата операция сохранения банков аварий устройств в файлы",
                                        "Узел 1  SD-4 - банк сохранен.", "Ошибка обмена с устройством",
                                        "Узел 2  SD-4 - ошибка!", "Не удалось сохранить", "Узел 3  SD-4 - ошибка!",
                                        "Завершено."));
    EXPECT_THAT(windows.shownFor, ElementsAre("SD-4_1", "SD-4_2", "SD-4_3"));
    EXPECT_EQ(windows.closed, 3);
}

TEST_F(FaultBankRunTest, AFailedClearIsNotCleared)
{
    run.BuildNodesFromTabs();
    windows.clearFails = {2};
    GroupOptions options;
    options.clearBanks = true;  // needs no folder
    ASSERT_TRUE(run.Start(PAGE_FAULT_BANKS, options));
    ASSERT_NO_FATAL_FAILURE(RunToEnd());
    EXPECT_THAT(view.lines, ElementsAre("Начата операция очистки банков аварий устройств", "Узел 1  SD-4 - банк очищен.",
                                        "Ошибка обмена с устройством", "Узел 2  SD-4 - ошибка!",
                                        "Узел 3  SD-4 - банк очищен.", "Завершено."));
}

TEST_F(FaultBankRunTest, TheFolderOfTheBanksMustExist)
{
    GroupOptions options;
    options.faultLogsDir = (dir / "banks").string();
    EXPECT_FALSE(run.Start(PAGE_FAULT_BANKS, options));
    EXPECT_EQ(options.faultLogsDir, (dir / "banks").string() + "/");
    EXPECT_THAT(view.lines, ElementsAre("Ошибка! Нет директории для сохранения " + options.faultLogsDir));
}

// The load window compares at once and ends each upload as the script says (the load runs further
// down take the nodes' boot-up counts from the test).
class LoadWindows : public BankWindows {
public:
    void ShowParamLoad(int node) override
    {
        state.shown = true;
        state.node = node;
    }
    void LoadAndCompareUnattended(const std::string& file) override
    {
        state.loaded = state.compared = true;
        state.filePath = file;
    }
    void UploadUnattended() override
    {
        ++state.uploadsEnded;
        state.success = failedUploads.count(CurrentNode.load()) ? 0 : 1;
        if (onUpload) onUpload(CurrentNode.load());
    }
    GroupLoadState ParamLoadState() const override { return state; }
    void CloseParamLoad() override { state.shown = false; }

    GroupLoadState state;
    std::set<int> failedUploads;
    std::function<void(int node)> onUpload;
};

// ---- a node that is no longer the one of its turn, against windows that do what they are told ----

// Every window a family works: the parameter windows, the programmer, the fault banks and the
// oscilloscope page end their work on the next look; each names the node it was given, or `other`
// in its place once set.
class TurnWindows : public LoadWindows {
public:
    bool ProgrammerAvailable() const override { return true; }
    bool ScopeChannelSetsAvailable() const override { return true; }
    bool StartNvSave(int) override { return true; }
    int NvSaveResult() const override { return 1; }
    void ShowParamSave(const std::string&, int node) override
    {
        save = GroupSaveState{};
        save.shown = true;
        save.node = node;
    }
    void ReadParamsUnattended() override { save.valuesReady = true; }
    void SaveParamsUnattended(const std::string& folder) override { save.savedFile = folder + "set.unpx"; }
    GroupSaveState ParamSaveState() const override { return Named(save); }
    GroupLoadState ParamLoadState() const override { return Named(LoadWindows::ParamLoadState()); }
    void StartProgrammerUnattended(const GroupProgramming& programming) override
    {
        programmed.push_back(programming.node);
        programmer = GroupProgrammerState{};
        programmer.shown = true;
        programmer.node = programming.node;
        programmer.idle = false;
    }
    GroupProgrammerState ProgrammerState() const override
    {
        GroupProgrammerState s = Named(programmer);
        programmer.idle = programmer.done = true;
        return s;
    }
    GroupBankState FaultBankState() const override { return Named(BankWindows::FaultBankState()); }
    bool LoadScopeChannelSet(int, std::string&) override { return true; }
    bool SelectScopeBufferMode() override { return true; }
    GroupScopeBuffer ScopeBufferState() const override { return GroupScopeBuffer::Idle; }

    GroupSaveState save;
    mutable GroupProgrammerState programmer;
    std::vector<int> programmed;
    int other = 0;

private:
    template <typename State>
    State Named(State s) const
    {
        if (other != 0) s.node = other;
        return s;
    }
};

// The lines of each family when node 1 fails in the first state of its turn after the line with the
// cause ("<cause>" and "<1>" stand for the cause and node 1's line); node 2 follows where the family
// goes on.
struct TurnCase {
    const char* name;
    int page;
    int firstState;     // of the turn, after the node was selected
    int windowState;    // the first state whose window names the node; 0: none
    std::vector<std::string> lines;
    bool clearBanks = false;
    // The node's line tells what the drive holds or gave in one life (a file of its values, the
    // values loaded, its recorder set up): a restart of the drive in the turn fails the node.
    bool restartFails = false;
};

const TurnCase kTurnCases[] = {
    {"SaveToFiles", PAGE_SAVE_TO_FILES, 3, 5,
     {"Ошибка при загрузке параметров из устройства '<1>':", "<cause>", "<1> ошибка!", "'Узел 2  SD-4' сохранен."},
     false, true},
    {"Programming", PAGE_PROGRAMMING, 12, 15,
     {"<cause>", "<1> ошибка!", "Дальнейшая прошивка остановлена - разбирайтесь с проблемой."}},
    {"LoadFromFiles", PAGE_LOAD_FROM_FILES, 32, 34,
     {"<cause>", "<1> - ошибка!", "Дальнейшая загрузка параметров остановлена - разбирайтесь с проблемой."}, false,
     true},
    {"SaveToFlash", PAGE_SAVE_TO_FLASH, 22, 0, {"<cause>", "<1> ошибка!", "Узел 2  SD-4 сохранен."}},
    {"Reboot", PAGE_REBOOT, 42, 0,
     {"<cause>", "<1> - ошибка!", "Дальнейшая перезагрузка остановлена - разбирайтесь с проблемой."}},
    {"Connect", PAGE_CONNECT, 62, 0, {"<cause>", "<1> - ошибка!"}},
    {"UpdateDict", PAGE_UPDATE_DICT, 75, 76, {"<cause>", "<1> - ошибка!"}},
    {"ScopeSet", PAGE_LOAD_DLOG, 92, 93, {"<cause>", "<1> - ошибка!"}, false, true},
    {"FaultBanks", PAGE_FAULT_BANKS, 112, 114, {"<cause>", "<1> - ошибка!", "Узел 2  SD-4 - банк сохранен."}},
    {"ClearBanks", PAGE_FAULT_BANKS, 122, 124, {"<cause>", "<1> - ошибка!", "Узел 2  SD-4 - банк очищен."}, true},
};

struct TurnRunTest : GroupRunTest, ::testing::WithParamInterface<TurnCase> {
    void SetUp() override
    {
        GroupRunTest::SetUp();
        Tabs();
        run.BuildNodesFromTabs();
        run.SetBootCounter([this](uint8_t node, uint32_t& count) {
            count = bootUps[node];
            return true;
        });
        fs::create_directories(dir / "out");
        dir.Write("set.unpx", "x");
    }
    // Runs the page's operation; `change` is made once node 1's turn is in `state`, before its step.
    std::vector<std::string> RunWith(int state, const std::function<void()>& change)
    {
        GroupOptions options;
        options.saveDir = options.faultLogsDir = (dir / "out").string();
        options.oneFile = (dir / "set.unpx").string();
        options.clearBanks = GetParam().clearBanks;
        view.lines.clear();
        EXPECT_TRUE(run.Start(GetParam().page, options));
        bool changed = false;
        for (int tick = 0; tick < 400 && !run.Idle(); ++tick) {
            if (!changed && run.OpState == state && run.CurNodeId == 1) {
                change();
                changed = true;
            }
            run.Tick(true);
        }
        EXPECT_TRUE(changed) << "state " << state;
        EXPECT_TRUE(run.Idle());
        return {view.lines.begin() + 1, view.lines.end()};
    }
    // Nodes 1 and 2 identified, each with its tab.
    void Tabs()
    {
        windows.AddTabs({1, 2});
        for (size_t i = 0; i < 2; ++i) {
            DeviceList[i].productCode = 0x30B10304;
            DeviceList[i].identified = 1;
        }
    }
    std::vector<std::string> Expected(const std::string& cause) const
    {
        std::vector<std::string> out;
        for (std::string line : GetParam().lines) {
            if (line == "<cause>") line = cause;
            if (const size_t at = line.find("<1>"); at != std::string::npos) line.replace(at, 3, "Узел 1  SD-4");
            out.push_back(line);
        }
        out.push_back("Завершено.");
        return out;
    }
    TurnWindows windows;
    std::map<int, uint32_t> bootUps;
};

TEST_P(TurnRunTest, ANodeThatLeftOrChangedFailsAsItsFamilyFails)
{
    const TurnCase& c = GetParam();
    EXPECT_THAT(RunWith(c.firstState, [&] { windows.RemoveTab(1); }), ElementsAreArray(Expected("Узел не найден в сети.")));
    EXPECT_EQ(CurrentNode.load(), 2) << "node 2's tab became current";

    Tabs();
    EXPECT_THAT(RunWith(c.firstState, [&] { DeviceList[0].productCode = 0x30B10305; }),
                ElementsAreArray(Expected("Устройство (узел 1) перезапустилось другим устройством.")));
    Tabs();
    EXPECT_THAT(RunWith(c.firstState, [&] { DeviceList[0].identified = 0; }),
                ElementsAreArray(Expected("Узел не удалось опознать.")));
    // Gone and back as the same device, between two states.
    Tabs();
    EXPECT_THAT(RunWith(c.firstState,
                        [&] {
                            windows.RemoveTab(1);
                            Tabs();
                            CO_OD[1].ready = 1;
                        }),
                ElementsAreArray(Expected("Устройство (узел 1) пропало из сети.")));

    Tabs();
    if (c.windowState == 0) return;
    // The dictionary and the oscilloscope page are the main window's current node's.
    const bool current = c.page == PAGE_UPDATE_DICT || c.page == PAGE_LOAD_DLOG;
    EXPECT_THAT(RunWith(c.windowState,
                        [&] {
                            windows.other = 2;
                            if (current) CurrentNode = 2;
                        }),
                ElementsAreArray(Expected(current ? "Выбрана вкладка другого узла." : "Окно работает с другим узлом.")))
        << "the window (or the main window's tab) works on node 2";
    windows.other = 0;
}

// The drive restarts as the same device in node 1's turn, once the turn works on it: a family whose
// line tells what the drive holds fails the node with the restart said; the others go on as they
// would have. A save whose read the restart showed only after its last answer saves nothing.
TEST_P(TurnRunTest, ARestartFailsOnlyATurnWhoseLineTellsWhatTheDriveHolds)
{
    const TurnCase& c = GetParam();
    const int state = c.windowState ? c.windowState : c.firstState;
    const std::vector<std::string> undisturbed = RunWith(state, [] {});
    EXPECT_THAT(RunWith(state, [&] { ++bootUps[1]; }),
                ElementsAreArray(c.restartFails ? Expected("Устройство (узел 1) перезапустилось.") : undisturbed));
    if (c.page != PAGE_SAVE_TO_FILES) return;
    EXPECT_THAT(RunWith(6, [&] { ++bootUps[1]; }),
                ElementsAreArray(Expected("Устройство перезапустилось во время чтения параметров")));
}

INSTANTIATE_TEST_SUITE_P(Families, TurnRunTest, ::testing::ValuesIn(kTurnCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Group programming hands the programmer the node the run selected.
TEST_F(GroupRunTest, ProgrammingNamesTheNodeOfTheTurn)
{
    TurnWindows windows;
    windows.AddTabs({1, 2, 3});
    run.BuildNodesFromTabs();
    run.Nodes[1].checked = false;
    GroupOptions options;
    ASSERT_TRUE(run.Start(PAGE_PROGRAMMING, options));
    for (int tick = 0; tick < 400 && !run.Idle(); ++tick) run.Tick(true);
    EXPECT_THAT(windows.programmed, ElementsAre(1, 3));
    EXPECT_THAT(view.lines, ElementsAre("Начата операция программирования", "Узел 1  SD-4 прошит.", "Узел 3  SD-4 прошит.",
                                        "Завершено."));
}

// ---- the parameter-file load against a scripted load window and scripted boot-ups ----

struct LoadRunTest : GroupRunTest {
    void SetUp() override
    {
        GroupRunTest::SetUp();
        windows.AddTabs({1, 2});
        run.SetBootCounter([this](uint8_t node, uint32_t& count) {
            count = bootUps[node];
            return true;
        });
        run.BuildNodesFromTabs();
        dir.Write("set.unpx", "x");
        options.loadFromOneFile = true;
        options.oneFile = (dir / "set.unpx").string();
    }
    void RunToEnd(const std::function<void()>& eachTick = nullptr)
    {
        for (int tick = 0; tick < 400 && !run.Idle(); ++tick) {
            run.Tick(true);
            if (eachTick) eachTick();
        }
        ASSERT_TRUE(run.Idle());
    }
    LoadWindows windows;
    std::map<int, uint32_t> bootUps;
    GroupOptions options;
};

// A node whose drive restarted between the start of its upload and its line lost what the upload
// wrote, whatever the load window says: the node fails with the reason and the load stops there.
TEST_F(LoadRunTest, ARestartBetweenTheUploadAndTheNodesLineFailsTheNode)
{
    const std::string set = options.oneFile;
    const std::vector<std::string> bothLoaded = {"Начата операция загрузки параметров из файлов",
                                                 "Узел 1  SD-4 - загружены параметры из " + set, std::string(85, '-'),
                                                 "Узел 2  SD-4 - загружены параметры из " + set, std::string(85, '-'),
                                                 "Завершено."};
    const std::vector<std::string> firstRestarted = {
        "Начата операция загрузки параметров из файлов",
        "Устройство перезапустилось во время загрузки параметров: записанные значения потеряны",
        "Узел 1  SD-4 - ошибка!", "Дальнейшая загрузка параметров остановлена - разбирайтесь с проблемой.",
        std::string(85, '-'), "Завершено."};
    const std::vector<std::string> firstFailed = {
        "Начата операция загрузки параметров из файлов", "Узел 1  SD-4 - ошибка!",
        "Дальнейшая загрузка параметров остановлена - разбирайтесь с проблемой.", std::string(85, '-'), "Завершено."};
    struct Case {
        const char* what;
        bool restartDuringUpload;  // node 1's boot-up comes while its upload runs
        bool restartAfterUpload;   // ... on the tick after its upload ended
        bool uploadFails;          // the load window reports node 1's upload failed
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"no restart", false, false, false, bothLoaded},
        {"restart during the upload", true, false, false, firstRestarted},
        {"restart before the node's line", false, true, false, firstRestarted},
        {"restart and a failed upload", true, false, true, firstRestarted},
        {"failed upload", false, false, true, firstFailed},
        {"restart before the run", false, false, false, bothLoaded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view.lines.clear();
        windows.state = GroupLoadState{};
        windows.failedUploads = c.uploadFails ? std::set<int>{1} : std::set<int>{};
        bool uploaded = false;
        windows.onUpload = [&](int node) {
            if (node != 1) return;
            uploaded = true;
            if (c.restartDuringUpload) ++bootUps[1];
        };
        if (std::string(c.what) == "restart before the run") ++bootUps[1];
        ASSERT_TRUE(run.Start(PAGE_LOAD_FROM_FILES, options));
        bool restarted = false;
        ASSERT_NO_FATAL_FAILURE(RunToEnd([&] {
            if (c.restartAfterUpload && uploaded && !restarted) {
                ++bootUps[1];
                restarted = true;
            }
        }));
        EXPECT_THAT(view.lines, ElementsAreArray(c.lines));
    }
}

// ---- the oscilloscope-profile family against a scripted oscilloscope page ----

// The page loads channel sets and runs its device-buffer download by the script: a download ends
// by itself after `downloadTicks` looks at it, a node in `failing` reports an error, the page may
// lack its buffer tab or refuse the set.
class ScopeWindows : public TabWindows {
public:
    bool ScopeChannelSetsAvailable() const override { return true; }
    bool LoadScopeChannelSet(int set, std::string& error) override
    {
        loaded.push_back({CurrentNode.load(), set});
        if (refuseSet) error = "Нет файла наборов каналов";
        return !refuseSet;
    }
    bool SelectScopeBufferMode() override
    {
        if (noBufferTab) return false;
        rude = true;
        state = failing.count(CurrentNode.load()) ? GroupScopeBuffer::Error : GroupScopeBuffer::Preparing;
        looks = 0;
        return true;
    }
    GroupScopeBuffer ScopeBufferState() const override
    {
        ++looks;
        if (state == GroupScopeBuffer::Preparing && looks > preparingTicks) state = GroupScopeBuffer::Downloading;
        if (state == GroupScopeBuffer::Downloading && looks > preparingTicks + downloadTicks) state = GroupScopeBuffer::Idle;
        return state;
    }
    void PressScopeUpdate() override
    {
        ++stops;
        stoppedWhile.push_back(state);
        if (state == GroupScopeBuffer::Downloading && stopEnds) state = GroupScopeBuffer::Idle;
    }
    void ReleaseScopeForcedStart() override { rude = false; }

    std::vector<std::pair<int, int>> loaded;  // node, set
    std::vector<GroupScopeBuffer> stoppedWhile;
    std::set<int> failing;
    bool noBufferTab = false;
    bool refuseSet = false;
    bool stopEnds = true;
    int preparingTicks = 3;  // the recorder is checked and records first
    int downloadTicks = 1000;
    bool rude = false;
    int stops = 0;
    mutable GroupScopeBuffer state = GroupScopeBuffer::Idle;
    mutable int looks = 0;
};

struct ScopeProfileRunTest : GroupRunTest {
    void SetUp() override
    {
        GroupRunTest::SetUp();
        windows.AddTabs({1, 2, 3});
        run.BuildNodesFromTabs();
    }
    void StartSet(int set)
    {
        GroupOptions options;
        options.scopeChannelSet = set;
        ASSERT_TRUE(run.Start(PAGE_LOAD_DLOG, options));
        for (int tick = 0; tick < 2000 && !run.Idle(); ++tick) run.Tick(true);
        ASSERT_TRUE(run.Idle());
    }
    ScopeWindows windows;
};

TEST_F(ScopeProfileRunTest, TheChosenSetGoesIntoEveryNodeAndItsBufferModeRuns)
{
    ASSERT_NO_FATAL_FAILURE(StartSet(3));
    EXPECT_THAT(windows.loaded, ElementsAre(std::pair{1, 3}, std::pair{2, 3}, std::pair{3, 3}));
    EXPECT_EQ(windows.stops, 3) << "each node's first download is stopped, the drive records on";
    EXPECT_THAT(windows.stoppedWhile, ::testing::Each(GroupScopeBuffer::Downloading))
        << "only once the recorder is ready and its points come";
    EXPECT_FALSE(windows.rude) << "the forced start is given back";
    EXPECT_THAT(view.lines, ElementsAre("Начата операция загрузки профиля осциллографа во все узлы",
                                        "Узел 1  SD-4 - установлен в режим 'выборка'",
                                        "Узел 2  SD-4 - установлен в режим 'выборка'",
                                        "Узел 3  SD-4 - установлен в режим 'выборка'", "Завершено."));
}

TEST_F(ScopeProfileRunTest, ADownloadThatEndedBeforeItsFirstLookIsNotStopped)
{
    windows.preparingTicks = 0;
    windows.downloadTicks = 0;
    ASSERT_NO_FATAL_FAILURE(StartSet(1));
    EXPECT_EQ(windows.stops, 0);
    EXPECT_EQ(view.lines.back(), "Завершено.");
    EXPECT_EQ(view.lines.size(), 5u);
}

TEST_F(ScopeProfileRunTest, WhatEndsTheRun)
{
    const std::string loggerLine =
        "Даталоггер в состоянии ошибка. Что-то не то, всё остановлено, разбирайтесь сами. Может быть, плохая сеть "
        "или конфигурация профиля Movara?";
    struct Case {
        const char* what;
        std::function<void(ScopeWindows&)> script;
        std::vector<std::string> tail;  // the lines after node 1's
    };
    const Case cases[] = {
        {"the data logger fails on node 2", [](ScopeWindows& w) { w.failing = {2}; }, {loggerLine, "Завершено."}},
        {"node 2 left before its turn", [](ScopeWindows&) { DeviceList[1].node = 0; },
         {"Узел не найден в сети.", "Узел 2  SD-4 - ошибка!", "Завершено."}},
        {"the page has no buffer tab", [](ScopeWindows& w) { w.noBufferTab = true; },
         {"Осциллограф не перешёл в режим \"выборка\".", "Узел 1  SD-4 - ошибка!", "Завершено."}},
        {"the set cannot be loaded", [](ScopeWindows& w) { w.refuseSet = true; },
         {"Нет файла наборов каналов", "Узел 1  SD-4 - ошибка!", "Завершено."}},
        {"the download never ends after the stop",
         [](ScopeWindows& w) { w.stopEnds = false; },
         {"Даталоггер не освободился за 60 с.", "Узел 1  SD-4 - ошибка!", "Завершено."}},
        {"the recorder never gets ready", [](ScopeWindows& w) { w.preparingTicks = 100000; },
         {"Даталоггер не начал загрузку за 60 с.", "Узел 1  SD-4 - ошибка!", "Завершено."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view.lines.clear();
        windows.AddTabs({1, 2, 3});
        windows.failing.clear();
        windows.noBufferTab = windows.refuseSet = false;
        windows.stopEnds = true;
        windows.preparingTicks = 3;
        c.script(windows);
        ASSERT_NO_FATAL_FAILURE(StartSet(2));
        const bool firstFails = windows.noBufferTab || windows.refuseSet || !windows.stopEnds || windows.preparingTicks > 1000;
        std::vector<std::string> expected{"Начата операция загрузки профиля осциллографа во все узлы"};
        if (!firstFails) expected.push_back("Узел 1  SD-4 - установлен в режим 'выборка'");
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_THAT(view.lines, ElementsAreArray(expected));
        EXPECT_FALSE(windows.rude);
    }
}

// ---- the reboot family against scripted bootloaders behind a stand-in driver ----

// Each node runs its application until 1 is written to 0x2700.00, then its bootloader until the
// command 5; 0x2701.0C reads 2 in the bootloader and 0 in the application. The driver refuses the
// next `refuse` requests; the next `failAnswers` reads end without an answer, and a restart makes
// the next `failAfterRestart` reads fail (the device is not back yet).
struct ScriptedBootloaders {
    struct Device {
        bool inBoot = false;
        bool ignoresGoToBoot = false;  // the bootloader never starts
        bool staysInBoot = false;      // its image is not valid: it never leaves
        int restarts = 0;
    };
    std::map<int, Device> devices;
    int refuse = 0;
    int failAnswers = 0;
    int failAfterRestart = 0;
    int refused = 0;

    bool Accept(const CO_REQUEST& r)
    {
        if (refuse > 0) {
            --refuse;
            ++refused;
            return false;
        }
        CO_OD_ELEM& e = FakeOdDriver::elements.at(static_cast<size_t>(r.abs_index));
        Device& d = devices[r.node];
        e.updating = CO_UPDATING_DONE;
        if (r.operation == CO_OPERATION_WRITE) {
            if (e.index == 0x2700 && r.value == 1 && !d.ignoresGoToBoot) d.inBoot = true;
            if (e.index == 0x2701 && e.subindex == 1 && r.value == 5) {
                d.inBoot = d.staysInBoot;
                ++d.restarts;
                failAnswers = failAfterRestart;
            }
        } else if (failAnswers > 0) {
            --failAnswers;
            e.updating = CO_UPDATING_TIMEOUT;
        } else {
            e.value = d.inBoot ? 2 : 0;
        }
        return true;
    }
};

struct RebootRunTest : GroupRunTest {
    static constexpr uint16_t kU32 = 0x0C00;

    void SetUp() override
    {
        GroupRunTest::SetUp();
        windows.AddTabs({1, 2, 3});
        run.BuildNodesFromTabs();
        ProgramSettings.ODAutoCheck = true;
        Build(Elements(true));
    }
    void TearDown() override
    {
        FakeOdDriver::accept = nullptr;
        for (int n = 1; n <= 3; ++n) FreeNodeOd(CO_OD[static_cast<size_t>(n)]);
        ProgramSettings.ODAutoCheck = false;
        HoldDictionaryChecks(false);
        GroupRunTest::TearDown();
    }
    // The device type, 0x2700.00 (or not) and the bootloader's record 0x2701.01-.0C.
    static std::vector<CO_OD_ELEM> Elements(bool withInterp)
    {
        std::vector<CO_OD_ELEM> e{DriverElem(0x1000, 0, kU32)};
        if (withInterp) e.push_back(DriverElem(0x2700, 0, kU32));
        e.push_back(DriverElem(0x2701, 0, 0x000C));  // a count header of twelve
        for (uint32_t sub = 1; sub <= 0x0C; ++sub) e.push_back(DriverElem(0x2701, sub, kU32));
        return e;
    }
    void Build(std::vector<CO_OD_ELEM> elements)
    {
        FakeOdDriver::elements = std::move(elements);
        for (int n = 1; n <= 3; ++n) {
            FreeNodeOd(CO_OD[static_cast<size_t>(n)]);
            BuildNodeOd(static_cast<uint8_t>(n));
        }
        FakeOdDriver::accept = [this](const CO_REQUEST& r) { return boot.Accept(r); };
    }
    // Runs to the end; the dictionary checks are held throughout, the setting untouched.
    void RunReboot()
    {
        GroupOptions options;
        ASSERT_TRUE(run.Start(PAGE_REBOOT, options));
        for (int tick = 0; tick < 2000 && !run.Idle(); ++tick) {
            run.Tick(true);
            if (run.Idle()) break;
            if (run.OpState >= 41) {
                ASSERT_FALSE(DictionaryChecksAutomatic()) << run.OpState;
                ASSERT_TRUE(ProgramSettings.ODAutoCheck);
            }
        }
        ASSERT_TRUE(run.Idle());
        EXPECT_TRUE(DictionaryChecksAutomatic()) << "the hold is released";
    }
    std::vector<std::string> Failed(const std::string& line) const
    {
        return {"Начата операция перезагрузки устройств", line, "Узел 1  SD-4 - ошибка!",
                "Дальнейшая перезагрузка остановлена - разбирайтесь с проблемой.", "Завершено."};
    }

    FakeOdDriver driver;
    TabWindows windows;
    ScriptedBootloaders boot;
};

TEST_F(RebootRunTest, EveryNodeGoesThroughItsBootloaderAndBack)
{
    // A device still restarting fails the reads of its check-back loop: 11 of them are absorbed.
    boot.failAfterRestart = 11;
    ASSERT_NO_FATAL_FAILURE(RunReboot());
    EXPECT_THAT(view.lines, ElementsAre("Начата операция перезагрузки устройств", "Узел 1  SD-4 - перезагружен.",
                                        "Узел 2  SD-4 - перезагружен.", "Узел 3  SD-4 - перезагружен.", "Завершено."));
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(boot.devices[n].restarts, 1) << n;
        EXPECT_FALSE(boot.devices[n].inBoot) << n;
    }
}

TEST_F(RebootRunTest, WhatEndsANode)
{
    const std::string noAnswer = "Ошибка получения ответа 2701.0C, sdo не возвращается";
    struct Case {
        const char* what;
        std::function<void(ScriptedBootloaders&)> script;
        std::string line;  // empty: the node is rebooted
    };
    const Case cases[] = {
        {"21 refusals of the first write are absorbed", [](ScriptedBootloaders& b) { b.refuse = 21; }, ""},
        {"the 22nd refusal ends the node", [](ScriptedBootloaders& b) { b.refuse = 22; },
         "Невозможно отправить сообщение на запись 2700.0"},
        {"11 failed answers while the bootloader starts are absorbed",
         [](ScriptedBootloaders& b) { b.failAnswers = 11; }, ""},
        {"the 12th failed answer ends the node", [](ScriptedBootloaders& b) { b.failAnswers = 12; }, noAnswer},
        {"the 12th failed answer after the restart ends the node",
         [](ScriptedBootloaders& b) { b.failAfterRestart = 12; }, noAnswer},
        {"the bootloader never starts", [](ScriptedBootloaders& b) { b.devices[1].ignoresGoToBoot = true; },
         "Почему-то не запустился прошивальщик (нужен для перезагрузки)."},
        {"the bootloader never leaves", [](ScriptedBootloaders& b) { b.devices[1].staysInBoot = true; },
         "Почему-то не выключился прошивальщик... Идите в Программирование и жмите Ручной ребут."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view.lines.clear();
        boot = ScriptedBootloaders();
        c.script(boot);
        run.Nodes = {Node("SD-4", 1)};
        ASSERT_NO_FATAL_FAILURE(RunReboot());
        if (c.line.empty())
            EXPECT_THAT(view.lines, ElementsAre("Начата операция перезагрузки устройств", "Узел 1  SD-4 - перезагружен.",
                                                "Завершено."));
        else
            EXPECT_THAT(view.lines, ElementsAreArray(Failed(c.line)));
    }
}

TEST_F(RebootRunTest, AFailedNodeStopsTheRun)
{
    boot.devices[2].ignoresGoToBoot = true;
    ASSERT_NO_FATAL_FAILURE(RunReboot());
    EXPECT_THAT(view.lines, ElementsAre("Начата операция перезагрузки устройств", "Узел 1  SD-4 - перезагружен.",
                                        "Почему-то не запустился прошивальщик (нужен для перезагрузки).",
                                        "Узел 2  SD-4 - ошибка!",
                                        "Дальнейшая перезагрузка остановлена - разбирайтесь с проблемой.", "Завершено."));
    EXPECT_EQ(boot.devices[3].restarts, 0);
    EXPECT_FALSE(boot.devices[3].inBoot);
}

TEST_F(RebootRunTest, ANodeWithoutTheBootloaderObjectsIsToldSoAndNothingIsSent)
{
    Build(Elements(false));
    FakeOdDriver::requests.clear();
    ASSERT_NO_FATAL_FAILURE(RunReboot());
    EXPECT_THAT(view.lines, ElementsAreArray(Failed("В словаре устройства отсутствует объект 2700.00")));
    EXPECT_TRUE(FakeOdDriver::requests.empty());
}

TEST_F(RebootRunTest, StopAndCloseReleaseTheChecksAndLeaveTheSetting)
{
    for (const bool close : {false, true}) {
        GroupOptions options;
        ASSERT_TRUE(run.Start(PAGE_REBOOT, options));
        while (run.OpState != 43) run.Tick(true);
        EXPECT_FALSE(DictionaryChecksAutomatic());
        EXPECT_TRUE(ProgramSettings.ODAutoCheck) << "the saved setting is never written";
        if (close) run.Close();
        else run.Stop();
        EXPECT_TRUE(DictionaryChecksAutomatic()) << close;
        EXPECT_TRUE(run.Idle());
        boot.devices.clear();
    }
}

}  // namespace
