// The group run without devices: which node comes next, which parameter file each node gets from a
// folder, and what Start and Stop accept; a run over no node ends at once.
#include "service/GroupRun.h"

#include "canopen/AccessLevels.h"
#include "canopen/DeviceList.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"
#include "panels/ProfileStore.h"
#include "FakeServiceWindow.h"
#include "support/TestDirs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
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
    for (const int page : {PAGE_PROGRAMMING, PAGE_REBOOT, PAGE_LOAD_DLOG, PAGE_FAULT_BANKS}) {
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
// dictionary; the fault-bank window answers by the script per node.
class BankWindows : public FakeServiceWindow {
public:
    void AddTabs(const std::vector<int>& nodes)
    {
        for (size_t i = 0; i < nodes.size(); ++i) {
            DeviceList[i].node = static_cast<uint8_t>(nodes[i]);
            DeviceList[i].typeName = "SD-4";
        }
    }
    ~BankWindows() override
    {
        for (TNodeRecord& r : CO_OD) r.ready = 0;
    }
    void SelectDeviceTab(int tab) override
    {
        CurrentTab = tab;
        CurrentNode = DeviceList[static_cast<size_t>(tab)].node;
    }
    void ConnectCurrentDevice() override { CO_OD[static_cast<size_t>(CurrentNode.load())].ready = 1; }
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

}  // namespace
