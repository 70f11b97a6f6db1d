// The network core tick by tick on the simulated network: drives found and identified get tabs,
// drives that leave lose them, dictionaries load from the node or the cache and are saved, and
// every failure of a load ends in a report with the core idle again.
#include "FakeCoreWindow.h"
#include "FakeOdDriver.h"
#include "SimNode.h"
#include "canopen/DeviceTabs.h"
#include "canopen/DriveRestarts.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"
#include "canopen/RequestLayer.h"
#include "canopen/NodeIdentity.h"
#include "common/GuiThread.h"
#include "common/Logger.h"
#include "common/Paths.h"
#include "support/FaultSweep.h"
#include "support/ScriptedDialogs.h"
#include "support/JournalTexts.h"
#include "support/SimDriver.h"

#include "driver/DictTable.h"

#include <gtest/gtest.h>
#include <fstream>
#include <map>
#include <set>

namespace {

constexpr uint32_t kSimKey = 0x5A3C9E01;
constexpr uint32_t kSd4 = 0x2D1B0001;  // nodes 3 and 5 of the shipped network
constexpr uint32_t kFc7 = 0x1D0B0002;  // node 9

// A dictionary as the list of its elements (index, subindex) in absolute order.
using ElementList = std::vector<std::pair<int, int>>;

ElementList DriverTableOf(uint8_t node)
{
    ElementList out;
    const int32_t n = dll_CO_get_OD_size(node);
    for (int32_t i = 0; i < n; ++i) {
        CO_OD_ELEM e{};
        if (dll_CO_get_OD_elem(node, i, &e)) out.emplace_back(e.index, e.subindex);
    }
    return out;
}

ElementList ModelOf(const TNodeRecord& record)
{
    ElementList out;
    for (int32_t a = 0; a < record.num_items; ++a)
        if (const TOdElement* e = record.ElementAt(a)) out.emplace_back(e->index, e->subindex);
    return out;
}

// The identity a cache file is named after ("<key>_<product>_<revision>.odc") and the table it holds.
bool ReadCacheFile(const fs::path& file, codrv::Identity& id, ElementList& table, std::string& error)
{
    const std::string name = file.stem().string();
    if (file.extension() != ".odc" || name.size() != 26 || name[8] != '_' || name[17] != '_') {
        error = "not a cache file name";
        return false;
    }
    id = {static_cast<uint32_t>(std::stoul(name.substr(0, 8), nullptr, 16)),
          static_cast<uint32_t>(std::stoul(name.substr(9, 8), nullptr, 16)),
          static_cast<uint32_t>(std::stoul(name.substr(18, 8), nullptr, 16))};
    std::string bytes;
    std::vector<codrv::DictRecord> records;
    if (!ReadFileBytes(file, bytes) || !codrv::DecodeCache(bytes, id, records, error)) return false;
    table.clear();
    for (const codrv::DictRecord& r : records) table.emplace_back(r.index, r.sub);
    return true;
}

struct NetworkCoreTest : ::testing::Test {

    // One main-timer tick of the core, then 50 ms of bus time; the request word after it is kept.
    void Tick()
    {
        MUF_CO_Update();
        states.insert(MUF_CO_State.load());
        loadSteps.insert(OdLoadStep.state);
        SimDriver::Advance(50);
    }
    bool TickUntil(const std::function<bool()>& done, int maxTicks)
    {
        for (int t = 0; t < maxTicks; ++t) {
            if (done()) return true;
            Tick();
        }
        return done();
    }
    void FindDrives()
    {
        ASSERT_TRUE(TickUntil([] { return ListedNodes().size() == 3; }, 200));
    }
    // The shipped drives freshly powered, and a core that has seen none of them and shows no tab.
    void PowerUpAfresh()
    {
        SimDriver::Prepare();
        ResetCoreState();
        win.tabs.clear();
        win.selected = -1;
    }
    bool Loaded(int node) const { return CO_OD[node].ready == 1 && MUF_CO_State.load() == STATE_NORMAL; }
    // What each model serves (by product code), read from nodes 3 and 9 through the driver alone.
    std::map<uint32_t, ElementList> ModelTables()
    {
        std::map<uint32_t, ElementList> tables;
        EXPECT_TRUE(SimDriver::RunUntil([] { return SimDriver::Present(3) && SimDriver::Present(9); }, 3000));
        for (const uint8_t node : {3, 9}) {
            const uint32_t product = SimDriver::Identify(node).product_code;
            EXPECT_TRUE(SimDriver::LoadFromNode(node));
            tables[product] = DriverTableOf(node);
        }
        EXPECT_EQ(tables.size(), 2u);
        EXPECT_NE(tables[kSd4], tables[kFc7]);
        return tables;
    }

    SimDriver drv;
    CleanCore core{drv.Dir()};
    FakeCoreWindow win;
    std::set<int32_t> states;
    std::set<int32_t> loadSteps;
};

TEST_F(NetworkCoreTest, DrivesFoundOnTheNetworkGetTabsInNodeOrder)
{
    FindDrives();
    EXPECT_EQ(ListedNodes(), (std::vector<int>{3, 5, 9}));
    EXPECT_EQ(win.tabs, (QStringList{"Узел 3", "Узел 5", "Узел 9"}));
    EXPECT_EQ(CurrentNode.load(), 3);
    for (const int node : {3, 5, 9}) EXPECT_EQ(NodeInfoState[node], NODE_INFO_IDENTIFIED) << node;
    EXPECT_EQ(DeviceList[0].productCode, 0x2D1B0001u);
    EXPECT_EQ(DeviceList[2].productCode, 0x1D0B0002u);
    EXPECT_EQ(DeviceList[2].manufacturerKey, kSimKey);
    EXPECT_EQ(DeviceList[2].identified, 1);
    EXPECT_TRUE(JournalTexts().empty());
}

TEST_F(NetworkCoreTest, ADriveThatLeavesLosesItsTabAndGetsItBackOnReturn)
{
    FindDrives();
    SimDriver::Sim("node 5 leave");
    ASSERT_TRUE(TickUntil([] { return ListedNodes() == std::vector<int>{3, 9}; }, 200));
    EXPECT_EQ(NodePresent[5], 0);
    EXPECT_EQ(CurrentNode.load(), 3);
    EXPECT_EQ(win.tabs, (QStringList{"Узел 3", "Узел 9"}));
    SimDriver::Sim("node 5 return");
    ASSERT_TRUE(TickUntil([] { return ListedNodes().size() == 3; }, 200));
    EXPECT_EQ(ListedNodes(), (std::vector<int>{3, 5, 9}));
    EXPECT_EQ(CurrentNode.load(), 3);
}

// A drive that restarts while its dictionary is loaded, within the heartbeat time-out so that it
// never leaves, is identified again: as the same device it keeps its dictionary; as another one (new
// firmware, a replaced drive) it loses the dictionary of the one before and gets its tab anew. A
// restart whose boot-up message is lost on the bus shows in the drive's heartbeat, which falls back
// to pre-operational. While a firmware programmer runs, the programmer deals with its device's
// restarts; once it has ended, a restart it saw is still dealt with.
TEST_F(NetworkCoreTest, ADriveThatRestartsIsIdentifiedAgain)
{
    struct Case {
        const char* name;
        const char* node3Model;  // the model drive 3 restarts with; nullptr: a reboot of the same drive
        bool bootUpLost;
        bool programming;
        uint32_t productCode;  // on node 3's tab afterwards
        bool dictionaryKept;
    };
    const Case cases[] = {
        {"into another model", "fc7.xml", false, false, 0x1D0B0002u, false},
        {"into another model, its boot-up lost", "fc7.xml", true, false, 0x1D0B0002u, false},
        {"as the same model", nullptr, false, false, 0x2D1B0001u, true},
        {"as the same model, its boot-up lost", nullptr, true, false, 0x2D1B0001u, true},
        {"into another model while a programmer runs", "fc7.xml", false, true, 0x2D1B0001u, true},
    };
    const fs::path shipped = fs::path(MOVARA_BIN_DIR) / "simnet";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PowerUpAfresh();
        for (TNodeRecord& r : CO_OD) FreeNodeOd(r);
        win.programmerBusy = c.programming;
        FindDrives();
        MUF_CO_State = STATE_LOAD_OD;
        ASSERT_TRUE(TickUntil([this] { return Loaded(3); }, 400));
        ASSERT_TRUE(TickUntil([] { return MUF_CO_State.load() == STATE_NORMAL; }, 400));
        ASSERT_EQ(CurrentNode.load(), 3);
        for (int t = 0; t < 25; ++t) Tick();  // a heartbeat of the started drive

        if (c.node3Model) {
            const fs::path network = drv.Dir() / "restarted.xml";
            std::ofstream(network) << "<network name=\"Restarted\" baudrate=\"1000\" frame29=\"1\">\n"
                                   << "  <drive node=\"3\" model=\"" << (shipped / c.node3Model).string()
                                   << "\" serial=\"100234\"/>\n"
                                   << "  <drive node=\"5\" model=\"" << (shipped / "sd4.xml").string()
                                   << "\" serial=\"100235\"/>\n"
                                   << "  <drive node=\"9\" model=\"" << (shipped / "fc7.xml").string()
                                   << "\" serial=\"200017\"/>\n</network>\n";
            SimDriver::Sim("network load " + network.string());
            if (c.bootUpLost) SimDriver::Sim("node 3 lose bootup");
        } else {
            (c.bootUpLost ? DriveFaults::RebootBootUpLost(3) : DriveFaults::Reboot(3)).fire();
        }
        bool stayed = true;
        for (int t = 0; t < 100; ++t) {  // 5 s
            Tick();
            stayed = stayed && NodePresent[3] == 1;
        }
        EXPECT_TRUE(stayed) << "the drive never left";
        const int tab = DeviceTabOfNode(3);
        ASSERT_GE(tab, 0);
        EXPECT_EQ(DeviceList[static_cast<size_t>(tab)].productCode, c.productCode);
        EXPECT_EQ(CO_OD[3].ready == 1, c.dictionaryKept);
        EXPECT_EQ(NodeInfoState[3], NODE_INFO_IDENTIFIED);
        EXPECT_EQ(ListedNodes(), (std::vector<int>{3, 5, 9}));
        EXPECT_EQ(CO_OD[5].ready, 0) << "nothing loaded for the others";
        if (c.programming) {
            // The programmer's run ends without dealing with it (stopped, failed): the restart it
            // held back is not forgotten, and the tab shows the device the node is now.
            win.programmerBusy = false;
            ASSERT_TRUE(TickUntil([&] { return DeviceTabOfNode(3) >= 0 &&
                                               DeviceList[static_cast<size_t>(DeviceTabOfNode(3))].productCode ==
                                                   0x1D0B0002u; }, 200));
            EXPECT_NE(CO_OD[3].ready, 1) << "the dictionary of the device before is gone";
        }
    }
    win.programmerBusy = false;
}

// A restart that nothing the program did commanded is said in the journal, once per restart, by
// either sign; one the program says it commands (a programmer's run, the group reboot) is not, nor
// the boot-up that comes a little after such a run ends, though a further restart soon after is. A
// restart the driver counted before the program's command began is not the command's.
TEST_F(NetworkCoreTest, ARestartNobodyCommandedIsSaidOnce)
{
    const std::string said = "Устройство (узел 3) перезапустилось";
    // FirstEndedBeforeBootUp: only the first restart is commanded, its hold ended before its boot-up.
    // FirstAround: only the first restart is commanded, its hold ended after it; the second comes a
    // second after that end (a run that saw its drive's restart leaves none to come).
    enum class Hold { None, Around, EndedBeforeBootUp, EndedLongBefore, BegunAfterBootUp, FirstEndedBeforeBootUp, FirstAround };
    struct Case {
        const char* name;
        bool bootUpLost;
        Hold hold;
        int restarts;
        int lines;
    };
    const Case cases[] = {
        {"a reboot", false, Hold::None, 1, 1},
        {"a reboot whose boot-up is lost", true, Hold::None, 1, 1},
        {"two reboots", false, Hold::None, 2, 2},
        {"a reboot the program commands", false, Hold::Around, 1, 0},
        {"a commanded reboot whose boot-up is lost", true, Hold::Around, 1, 0},
        {"a commanded reboot whose boot-up comes after the command's end", false, Hold::EndedBeforeBootUp, 1, 0},
        {"a reboot soon after a commanded one whose boot-up came after the command's end", false,
         Hold::FirstEndedBeforeBootUp, 2, 1},
        {"a reboot whose boot-up is lost soon after a commanded one whose boot-up came after the command's end", true,
         Hold::FirstEndedBeforeBootUp, 2, 1},
        {"a reboot a second after a commanded one that came within the command", false, Hold::FirstAround, 2, 1},
        {"a reboot whose boot-up is lost a second after a commanded one that came within the command", true,
         Hold::FirstAround, 2, 1},
        {"a reboot long after a command", false, Hold::EndedLongBefore, 1, 1},
        {"a reboot counted before a command began", false, Hold::BegunAfterBootUp, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PowerUpAfresh();
        DriveRestarts::Reset();
        FindDrives();
        for (int t = 0; t < 25; ++t) Tick();  // a heartbeat of the started drive
        ErrorsJournal().Clear();
        if (c.hold == Hold::EndedLongBefore) {
            DriveRestarts::BeginCommanded(3);
            DriveRestarts::EndCommanded(3);
            for (int t = 0; t < 220; ++t) Tick();  // 11 s
        }
        for (int r = 0; r < c.restarts; ++r) {
            const bool endedBeforeBootUp =
                c.hold == Hold::EndedBeforeBootUp || (c.hold == Hold::FirstEndedBeforeBootUp && r == 0);
            const bool around = c.hold == Hold::Around || (c.hold == Hold::FirstAround && r == 0);
            if (c.hold == Hold::FirstAround && r == 1)
                for (int t = 0; t < 20; ++t) Tick();  // a second after the command's end
            if (around || endedBeforeBootUp) DriveRestarts::BeginCommanded(3);
            (c.bootUpLost && !endedBeforeBootUp ? DriveFaults::RebootBootUpLost(3) : DriveFaults::Reboot(3)).fire();
            if (endedBeforeBootUp) DriveRestarts::EndCommanded(3);
            if (c.hold == Hold::BegunAfterBootUp) {
                SimDriver::Advance(400);  // counted by the driver, not yet looked at by the core
                DriveRestarts::BeginCommanded(3);
            }
            for (int t = 0; t < 30; ++t) Tick();  // its start-up and a heartbeat of the started drive
            if (around || c.hold == Hold::BegunAfterBootUp) DriveRestarts::EndCommanded(3);
        }
        for (int t = 0; t < 20; ++t) Tick();
        const std::vector<std::string> journal = JournalTexts();
        EXPECT_EQ(std::count(journal.begin(), journal.end(), said), c.lines) << ::testing::PrintToString(journal);
        EXPECT_EQ(journal.size(), static_cast<size_t>(c.lines)) << "nothing else is said";
    }
}

// A drive that restarts while its dictionary is loaded from it (a power cycle, one whose boot-up
// comes late or is lost, a restart as the other model, identified or not), or that is off the bus
// past its heartbeat time-out and back, before any step of the load: the load ends with the
// dictionary of the drive's one life it was started on, or with a failure in the journal, and no
// table read across the restart is taken meanwhile; the core never holds a dictionary of another
// device than the tab shows; every cache file holds the table of the identity it is named after;
// and the next Connect of the SD-4 loads its whole dictionary.
TEST_F(NetworkCoreTest, ARestartDuringTheDictionaryLoadLeavesNoOtherDrivesDictionaryInTheCache)
{
    std::map<uint32_t, ElementList> tables = ModelTables();
    ASSERT_FALSE(HasFailure());
    const fs::path cache = drv.Dir() / "od_cache";
    bool heldOther = false;  // the core held a dictionary other than the SD-4's during the run

    SweepRun run;
    run.start = [&] {
        PowerUpAfresh();
        std::error_code ec;
        fs::remove_all(cache, ec);
        ErrorsJournal().Clear();
        for (TNodeRecord& r : CO_OD) FreeNodeOd(r), r.cached = 0;
        heldOther = false;
        FindDrives();
        for (int t = 0; t < 25; ++t) Tick();  // the drives' heartbeats show them started
        ASSERT_EQ(CurrentNode.load(), 3);
        ASSERT_TRUE(RequestCoreState(STATE_LOAD_OD));  // "Подключиться": no cache yet, from the node
    };
    run.step = [&] {
        Tick();
        if (CO_OD[3].ready == 1 && ModelOf(CO_OD[3]) != tables[kSd4]) heldOther = true;
        return MUF_CO_State.load() != STATE_NORMAL;
    };
    run.progress = [&] {
        return static_cast<uint64_t>(MUF_CO_State.load()) << 40 | static_cast<uint64_t>(OdLoadStep.state) << 32 |
               static_cast<uint32_t>(dll_CO_get_OD_DownloadProgress(3));
    };
    run.check = [&](const std::string& where) {
        EXPECT_FALSE(heldOther) << where << ": a dictionary read across the restart was taken";
        if (CO_OD[3].ready == 1) {
            EXPECT_EQ(ModelOf(CO_OD[3]), tables[kSd4]) << where << ": the load's dictionary";
        } else {
            EXPECT_FALSE(JournalTextsBesidesRestarts().empty()) << where << ": a load that gave no dictionary says why";
        }

        // The restart is seen and the drive identified again (a device that refuses its identity
        // has an unidentified tab and no dictionary).
        for (int t = 0; t < 60; ++t) Tick();
        ASSERT_TRUE(TickUntil([] { return NodeInfoState[3] == NODE_INFO_IDENTIFIED || NodeInfoState[3] == NODE_INFO_FAILED; },
                              200))
            << where;
        const int tab = DeviceTabOfNode(3);
        ASSERT_GE(tab, 0) << where;
        const uint32_t shown = DeviceList[static_cast<size_t>(tab)].productCode;
        if (NodeInfoState[3] == NODE_INFO_FAILED) {
            EXPECT_EQ(shown, kProductCodeFailed) << where;
            EXPECT_EQ(CO_OD[3].ready, 0) << where << ": a dictionary of an unidentified device";
        } else if (CO_OD[3].ready == 1) {
            EXPECT_EQ(ModelOf(CO_OD[3]), tables[shown]) << where << ": the device on the tab";
        }

        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(cache, ec)) {
            codrv::Identity id;
            ElementList table;
            std::string error;
            ASSERT_TRUE(ReadCacheFile(entry.path(), id, table, error)) << where << ": " << entry.path() << ": " << error;
            EXPECT_EQ(table, tables[id.product]) << where << ": " << entry.path();
        }

        // The shipped drives again; node 3's next Connect.
        SimDriver::Sim("network load " + SimDriver::NetworkFile().string());
        for (int t = 0; t < 20; ++t) Tick();  // their boot-ups
        ASSERT_TRUE(TickUntil([] {
            const int t3 = DeviceTabOfNode(3);
            return t3 >= 0 && DeviceList[static_cast<size_t>(t3)].productCode == kSd4 &&
                   NodeInfoState[3] == NODE_INFO_IDENTIFIED && ListedNodes().size() == 3;
        }, 400)) << where;
        CurrentNode = 3;
        CurrentTab = DeviceTabOfNode(3);
        win.selected = CurrentTab;
        const size_t reported = JournalTextsBesidesRestarts().size();
        ASSERT_TRUE(RequestCoreState(STATE_LOAD_OD)) << where;
        ASSERT_TRUE(TickUntil([this] { return Loaded(3); }, 400)) << where;
        EXPECT_EQ(ModelOf(CO_OD[3]), tables[kSd4]) << where << ": the next Connect";
        for (int sub = 5; sub <= 8; ++sub) EXPECT_GE(FindOdElement(0x2800, sub, CO_OD[3]), 0) << where << ": 0x2800." << sub;
        EXPECT_EQ(JournalTextsBesidesRestarts().size(), reported) << where;
    };
    SweepFaults(run, {DriveFaults::Reboot(3), DriveFaults::RebootHeld(3), DriveFaults::RebootBootUpLost(3),
                      DriveFaults::RebootAsOther(3, drv.Dir()), DriveFaults::RebootAsOtherUnidentified(3, drv.Dir()),
                      DriveFaults::LeaveAndReturn(3, 160)});
}

// "Подключиться" around a restart of a drive whose dictionary is cached. Right after the boot-up was
// seen, while the drive is identified again, the load waits for the identification, so it never takes
// the cached dictionary of the device before for the device now: another device loses its tab and the
// load with it. A boot-up that comes while the cache is read drops what was read, and "Подключиться"
// pressed again at once waits in the same way. The next Connect loads the dictionary of the device the
// node is now.
TEST_F(NetworkCoreTest, AConnectAroundARestartLoadsOnlyTheDictionaryOfTheDeviceTheNodeIsNow)
{
    const std::string restarted = "Устройство (узел 3) перезапустилось во время загрузки словаря; словарь не сохранён";
    struct Case {
        const char* name;
        bool asOther;
        bool bootUpDuringLoad;  // else "Подключиться" once the boot-up was seen
        uint32_t productCode;   // node 3's afterwards
    };
    const Case cases[] = {
        {"same model, Connect while identified again", false, false, kSd4},
        {"other model, Connect while identified again", true, false, kFc7},
        {"same model, boot-up while the cache is read", false, true, kSd4},
        {"other model, boot-up while the cache is read", true, true, kFc7},
    };
    std::map<uint32_t, ElementList> tables = ModelTables();
    ASSERT_FALSE(HasFailure());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PowerUpAfresh();
        std::error_code ec;
        fs::remove_all(drv.Dir() / "od_cache", ec);
        ErrorsJournal().Clear();
        for (TNodeRecord& r : CO_OD) FreeNodeOd(r), r.cached = 0;
        FindDrives();
        MUF_CO_State = STATE_LOAD_OD;  // the SD-4's dictionary into the cache
        ASSERT_TRUE(TickUntil([this] { return Loaded(3) && CO_OD[3].cached == 1; }, 400));
        FreeNodeOd(CO_OD[3]);
        Tick();

        (c.asOther ? DriveFaults::RebootAsOther(3, drv.Dir()) : DriveFaults::Reboot(3)).fire();
        if (c.bootUpDuringLoad) SimDriver::Advance(280);  // the boot-up 300 ms after the restart
        else ASSERT_TRUE(TickUntil([] { return NodeInfoState[3] == NODE_INFO_RESTARTED; }, 100));
        win.trees.clear();
        ASSERT_TRUE(RequestCoreState(STATE_LOAD_OD));
        if (c.bootUpDuringLoad) {
            ASSERT_TRUE(TickUntil([] { return MUF_CO_State.load() == STATE_NORMAL; }, 200));
            EXPECT_EQ(CO_OD[3].ready, 0);
            EXPECT_TRUE(win.trees.empty()) << "the cached dictionary was read across the restart";
            ASSERT_TRUE(RequestCoreState(STATE_LOAD_OD));  // pressed again before the next tick
        }
        ASSERT_TRUE(TickUntil([] { return MUF_CO_State.load() == STATE_NORMAL && NodeInfoState[3] == NODE_INFO_IDENTIFIED; },
                              200));
        const int tab = DeviceTabOfNode(3);
        ASSERT_GE(tab, 0);
        EXPECT_EQ(DeviceList[static_cast<size_t>(tab)].productCode, c.productCode);
        if (c.asOther) {
            EXPECT_TRUE(win.trees.empty()) << "no dictionary shown for the device before";
            EXPECT_EQ(CO_OD[3].ready, 0);
        } else {
            EXPECT_EQ(win.trees, (std::vector<std::pair<int, int>>{{3, 0}}));
            EXPECT_EQ(ModelOf(CO_OD[3]), tables[kSd4]);
        }
        EXPECT_EQ(JournalTextsBesidesRestarts(),
                  c.bootUpDuringLoad ? std::vector<std::string>{restarted} : std::vector<std::string>{});

        CurrentNode = 3;
        CurrentTab = tab;
        win.selected = tab;
        const size_t reported = JournalTextsBesidesRestarts().size();
        ASSERT_TRUE(RequestCoreState(STATE_LOAD_OD));
        ASSERT_TRUE(TickUntil([this] { return Loaded(3); }, 400));
        EXPECT_EQ(ModelOf(CO_OD[3]), tables[c.productCode]);
        EXPECT_EQ(JournalTextsBesidesRestarts().size(), reported);
    }
}

TEST_F(NetworkCoreTest, AMissingDictionaryCacheFallsBackToTheNodeThenTheNextLoadUsesTheCache)
{
    FindDrives();
    MUF_CO_State = STATE_LOAD_OD;
    ASSERT_TRUE(TickUntil([this] { return Loaded(3); }, 400));
    EXPECT_TRUE(states.count(STATE_SAVE_OD));
    EXPECT_TRUE(loadSteps.count(OD_LOAD_FROM_CACHE) && loadSteps.count(OD_LOAD_FROM_NODE));
    ASSERT_TRUE(TickUntil([] { return CO_OD[3].cached == 1; }, 10));
    EXPECT_GT(CO_OD[3].num_items, 300);
    EXPECT_EQ(win.trees, (std::vector<std::pair<int, int>>{{3, 0}}));
    EXPECT_FALSE(win.progressVisible);
    EXPECT_TRUE(fs::exists(drv.Dir() / "od_cache" / "5A3C9E01_2D1B0001_30B10304.odc"));
    // A node whose dictionary was never saved is no error.
    EXPECT_TRUE(JournalTexts().empty());

    // Node 5 is the same device: its dictionary comes from the cache, and nothing is saved.
    FreeNodeOd(CO_OD[3]);
    CurrentNode = 5;
    CurrentTab = 1;
    states.clear();
    loadSteps.clear();
    MUF_CO_State = STATE_LOAD_OD;
    ASSERT_TRUE(TickUntil([this] { return Loaded(5); }, 200));
    EXPECT_FALSE(states.count(STATE_SAVE_OD));
    EXPECT_FALSE(loadSteps.count(OD_LOAD_FROM_NODE));
    EXPECT_EQ(CO_OD[5].cached, 1);
    EXPECT_TRUE(JournalTexts().empty());
}

TEST_F(NetworkCoreTest, ACacheWithoutElementsIsReplacedByTheNodesDictionary)
{
    // A sound file (its checksum right) that holds no element: read at every connection, it would
    // leave the node without a tree for good.
    const fs::path file = drv.Dir() / "od_cache" / "5A3C9E01_2D1B0001_30B10304.odc";
    fs::create_directories(file.parent_path());
    {
        std::ofstream out(file, std::ios::binary);
        out << codrv::EncodeCache({0x5A3C9E01, 0x2D1B0001, 0x30B10304}, {});
    }
    const auto emptySize = fs::file_size(file);
    Logger log("debug_logs\\core.log");
    Logger* previous = GlobalLogger;
    GlobalLogger = &log;
    FindDrives();
    MUF_CO_State = STATE_LOAD_OD;
    const bool loaded = TickUntil([this] { return Loaded(3) && CO_OD[3].cached == 1; }, 400);
    GlobalLogger = previous;
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loadSteps.count(OD_LOAD_FROM_CACHE) && loadSteps.count(OD_LOAD_FROM_NODE));
    EXPECT_TRUE(states.count(STATE_SAVE_OD));
    EXPECT_GT(CO_OD[3].num_items, 300);
    EXPECT_EQ(win.trees, (std::vector<std::pair<int, int>>{{3, 0}}));
    EXPECT_GT(fs::file_size(file), emptySize);
    // The load from the node mends it: a warning in the debug log, nothing for the user to act on.
    EXPECT_TRUE(JournalTexts().empty());
    log.Flush();
    std::string text;
    ASSERT_TRUE(ReadFileBytes(log.Path(), text));
    EXPECT_NE(text.find("WARNING: MUF_CO_Update: node 3: the dictionary cache holds no element; loading from the node"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("ERROR: "), std::string::npos) << text;
}

TEST_F(NetworkCoreTest, ReReadingLoadsFromTheNodeEvenWhenCachedAndSavesAgain)
{
    FindDrives();
    MUF_CO_State = STATE_LOAD_OD;
    ASSERT_TRUE(TickUntil([this] { return Loaded(3) && CO_OD[3].cached == 1; }, 400));
    MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(3, 5);
    states.clear();
    loadSteps.clear();
    const int cleared = win.viewsCleared;
    ASSERT_TRUE(RequestCoreState(STATE_RELOAD_OD));
    Tick();
    EXPECT_EQ(CO_OD[3].ready, 0);
    EXPECT_EQ(CO_OD[3].cached, 0);
    EXPECT_EQ(MonitorRequestList[3].count, 0);
    EXPECT_EQ(win.viewsCleared, cleared + 1);
    ASSERT_TRUE(TickUntil([this] { return Loaded(3) && CO_OD[3].cached == 1; }, 400));
    EXPECT_TRUE(states.count(STATE_SAVE_OD));
    EXPECT_FALSE(loadSteps.count(OD_LOAD_FROM_CACHE));
    // A second request while one runs is refused.
    MUF_CO_State = STATE_LOAD_OD;
    EXPECT_FALSE(RequestCoreState(STATE_RELOAD_OD));
    MUF_CO_State = STATE_NORMAL;
}

TEST_F(NetworkCoreTest, ADriveThatCannotBeIdentifiedGetsATabAndItsLoadEndsInAReport)
{
    SimDriver::Sim("node 5 silent on");
    ASSERT_TRUE(TickUntil([] { return NodeInfoState[5] == NODE_INFO_FAILED; }, 400));
    ASSERT_EQ(ListedNodes(), (std::vector<int>{3, 5, 9}));
    EXPECT_EQ(DeviceList[1].productCode, kProductCodeFailed);
    EXPECT_EQ(DeviceList[1].identified, 0);

    CurrentNode = 5;
    CurrentTab = 1;
    MUF_CO_State = STATE_LOAD_OD;
    ASSERT_TRUE(TickUntil([] { return MUF_CO_State.load() == STATE_NORMAL; }, 600));
    EXPECT_EQ(loadSteps, (std::set<int32_t>{OD_LOAD_NONE, OD_LOAD_FROM_NODE}));
    EXPECT_EQ(CO_OD[5].ready, 0);
    EXPECT_FALSE(win.progressVisible);
    ASSERT_EQ(JournalTextsBesidesRestarts().size(), 2u);
    EXPECT_EQ(JournalTextsBesidesRestarts()[0], "Устройство (узел 5) не удалось опознать");
    EXPECT_FALSE(JournalTextsBesidesRestarts()[1].empty());
}

// Node 3, an SD-4 whose dictionary is cached, restarts as an FC-7 that refuses its product code: its
// tab shows an unidentified device and the journal says so. Its next Connect loads the FC-7's table
// from the node, and the save into the cache fails with the core's message, since the driver holds no
// identity of the node: the SD-4's cache file keeps the SD-4's table, and node 5, an SD-4, loads all
// of it from there.
TEST_F(NetworkCoreTest, ANodeThatRestartsUnidentifiedLeavesTheCacheOfTheDeviceBeforeAlone)
{
    std::map<uint32_t, ElementList> tables = ModelTables();
    ASSERT_FALSE(HasFailure());
    PowerUpAfresh();
    FindDrives();
    MUF_CO_State = STATE_LOAD_OD;
    ASSERT_TRUE(TickUntil([this] { return Loaded(3) && CO_OD[3].cached == 1; }, 400));
    const fs::path sd4Cache = drv.Dir() / "od_cache" / "5A3C9E01_2D1B0001_30B10304.odc";
    ASSERT_TRUE(fs::exists(sd4Cache));

    DriveFaults::RebootAsOtherUnidentified(3, drv.Dir()).fire();
    ASSERT_TRUE(TickUntil([] { return NodeInfoState[3] == NODE_INFO_FAILED && DeviceTabOfNode(3) >= 0; }, 400));
    for (int t = 0; t < 100; ++t) Tick();  // refused, so not asked again
    const int tab = DeviceTabOfNode(3);
    ASSERT_GE(tab, 0);
    EXPECT_EQ(DeviceList[static_cast<size_t>(tab)].identified, 0);
    EXPECT_EQ(DeviceList[static_cast<size_t>(tab)].productCode, kProductCodeFailed);
    EXPECT_EQ(CO_OD[3].ready, 0);
    EXPECT_EQ(JournalTextsBesidesRestarts(), std::vector<std::string>{"Устройство (узел 3) не удалось опознать"});

    CurrentNode = 3;
    CurrentTab = tab;
    win.selected = tab;
    ASSERT_TRUE(RequestCoreState(STATE_LOAD_OD));
    ASSERT_TRUE(TickUntil([] { return MUF_CO_State.load() == STATE_NORMAL; }, 400));
    EXPECT_EQ(ModelOf(CO_OD[3]), tables[kFc7]) << "the device the node is now";
    const std::vector<std::string> journal = JournalTextsBesidesRestarts();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[1].rfind("не удалось сохранить словарь: ", 0), 0u) << journal[1];
    for (const auto& entry : fs::directory_iterator(drv.Dir() / "od_cache")) {
        codrv::Identity id;
        ElementList table;
        std::string error;
        ASSERT_TRUE(ReadCacheFile(entry.path(), id, table, error)) << entry.path() << ": " << error;
        EXPECT_EQ(table, tables[id.product]) << entry.path();
    }

    FreeNodeOd(CO_OD[3]);
    CurrentNode = 5;
    CurrentTab = DeviceTabOfNode(5);
    win.selected = CurrentTab;
    ASSERT_TRUE(RequestCoreState(STATE_LOAD_OD));
    ASSERT_TRUE(TickUntil([this] { return Loaded(5); }, 400));
    EXPECT_EQ(ModelOf(CO_OD[5]), tables[kSd4]);
    EXPECT_EQ(CO_OD[5].cached, 1);
    EXPECT_EQ(JournalTextsBesidesRestarts().size(), 2u);
}

// A node whose identification failed because it answered nothing gets its tab anew once it answers
// (the driver asks it again), with no restart needed; a programmer that runs holds that back until it
// ends. A node that refused with an abort keeps its tab as it is. The journal says the failure once.
TEST_F(NetworkCoreTest, ANodeThatAnsweredNothingGetsItsTabOnceItAnswers)
{
    struct Case {
        const char* name;
        const char* fault;
        const char* cure;
        bool programmingMeanwhile;
        uint32_t productCode;  // on node 5's tab 20 s after the cure (and the programmer's end)
    };
    const Case cases[] = {
        {"silent, then answering", "node 5 silent on", "node 5 silent off", false, kSd4},
        {"silent, answering while a programmer runs", "node 5 silent on", "node 5 silent off", true, kSd4},
        {"refusing", "node 5 abort 0x1018 2 0x08000000", "node 5 abort clear", false, kProductCodeFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PowerUpAfresh();
        ErrorsJournal().Clear();
        SimDriver::Sim(c.fault);
        ASSERT_TRUE(TickUntil([] { return NodeInfoState[5] == NODE_INFO_FAILED && ListedNodes().size() == 3; }, 400));
        for (int t = 0; t < 200; ++t) Tick();  // 10 s
        EXPECT_EQ(DeviceList[1].productCode, kProductCodeFailed);
        win.programmerBusy = c.programmingMeanwhile;
        SimDriver::Sim(c.cure);
        for (int t = 0; t < 200; ++t) Tick();
        if (c.programmingMeanwhile) {
            EXPECT_EQ(DeviceList[1].productCode, kProductCodeFailed) << "changed under the programmer";
            win.programmerBusy = false;
            for (int t = 0; t < 5; ++t) Tick();
        }
        EXPECT_EQ(ListedNodes(), (std::vector<int>{3, 5, 9}));
        EXPECT_EQ(DeviceList[1].productCode, c.productCode);
        EXPECT_EQ(NodeInfoState[5], c.productCode == kSd4 ? NODE_INFO_IDENTIFIED : NODE_INFO_FAILED);
        EXPECT_EQ(JournalTextsBesidesRestarts(), std::vector<std::string>{"Устройство (узел 5) не удалось опознать"});
    }
}

TEST_F(NetworkCoreTest, ALoadThatDoesNotStartOrStopsMovingEndsInAReport)
{
    FindDrives();
    DeviceList[0].identified = 0;  // straight to the node
    const auto init = dll_CO_init_LOFN;
    dll_CO_init_LOFN = [](uint8_t, uint8_t) -> uint8_t { return 0; };
    MUF_CO_State = STATE_LOAD_OD;
    Tick();
    EXPECT_EQ(MUF_CO_State.load(), STATE_NORMAL);
    EXPECT_EQ(JournalTexts(), std::vector<std::string>{"dll_CO_init_LOFN"});
    dll_CO_init_LOFN = [](uint8_t, uint8_t) -> uint8_t { return 1; };

    // A driver that keeps reporting a running load with no progress.
    const auto status = dll_CO_get_LOFN_status;
    dll_CO_get_LOFN_status = [](uint8_t, CO_LOFN_STATE* s, CO_LOFN_MESSAGE* m) -> uint8_t {
        *s = CO_LOFN_STATE{0, 1};
        *m = CO_LOFN_MESSAGE{};
        return 1;
    };
    const auto clock = CoreClockMs;
    int64_t now = 1000;
    CoreClockMs = [&now] { return now; };
    MUF_CO_State = STATE_LOAD_OD;
    for (int t = 0; t < 5; ++t) Tick();
    EXPECT_EQ(MUF_CO_State.load(), STATE_LOAD_OD);
    now += kOdTransferStallMs + 1;
    Tick();
    EXPECT_EQ(MUF_CO_State.load(), STATE_NORMAL);
    ASSERT_EQ(JournalTextsBesidesRestarts().size(), 2u);
    EXPECT_EQ(JournalTextsBesidesRestarts()[1], "Загрузка словаря объектов из устройства остановилась: нет ответа дольше 30 с");
    EXPECT_FALSE(win.progressVisible);

    CoreClockMs = clock;
    dll_CO_get_LOFN_status = status;
    dll_CO_init_LOFN = init;
}

TEST_F(NetworkCoreTest, AMissingTextBaseIsShownOnceWithTheTimerStoppedButNotForKeyZero)
{
    ScopedDialogs dialogs;
    ClearTextBases();
    SimDriver::Sim("node 9 set 0x2600 1 0");
    FindDrives();
    EXPECT_EQ(DeviceList[2].manufacturerKey, 0u);
    const QStringList shown = dialogs->Messages();
    ASSERT_EQ(shown.size(), 2);
    for (const auto& [text, node] : {std::pair{shown[0], 3}, std::pair{shown[1], 5}})
        EXPECT_EQ(text, QString("Узел %1 имеет ключ производителя '5A3C9E01'.\r\nСоответствующий ему файл "
                                "'coTextBase_5A3C9E01.xml'\r\nс базой текстов не найден.\r\nОбратитесь к производителю "
                                "устройства.")
                            .arg(node));
    EXPECT_EQ(dialogs->asked[0].caption, QString("Ошибка"));
    EXPECT_EQ(win.timerSwitches, (std::vector<bool>{false, true, false, true}));
}

TEST_F(NetworkCoreTest, TheManufacturerKeyQuestionWaitsOutsideTheTickAndChangesOnlyTheSameDevice)
{
    FindDrives();
    win.profileKey = 0x11;
    MUF_CO_State = STATE_LOAD_OD;
    ASSERT_TRUE(TickUntil([this] { return Loaded(3) && CO_OD[3].cached == 1; }, 400));
    {
        ScopedDialogs dialogs;
        dialogs->Answer(MsgResult::Yes);
        Tick();  // ticks go on while the question waits
        ProcessPostedGuiWork();
        ASSERT_EQ(dialogs->Messages().size(), 1);
        EXPECT_EQ(dialogs->Messages()[0], QString("Ключ производителя 00000011, указанный в профиле,\r\nне соответствует "
                                                  "ключу производителя в устройстве: 5A3C9E01.\r\nЗаменить ключ "
                                                  "производителя в профиле ключом из устройства?"));
        EXPECT_EQ(dialogs->asked[0].caption, QString("Внимание!"));
        EXPECT_EQ(win.savedKeys, std::vector<uint32_t>{kSimKey});
    }
    // Answered after the user went to another device: the profile stays as it is.
    win.profileKey = 0;
    MUF_CO_State = STATE_RELOAD_OD;
    ASSERT_TRUE(TickUntil([this] { return Loaded(3) && CO_OD[3].cached == 1; }, 400));
    ScopedDialogs dialogs;
    dialogs->Answer(MsgResult::Yes);
    Tick();
    CurrentNode = 5;
    ProcessPostedGuiWork();
    ASSERT_EQ(dialogs->Messages().size(), 1);
    EXPECT_TRUE(dialogs->Messages()[0].startsWith("От устройства получен ключ производителя 5A3C9E01."));
    EXPECT_EQ(win.savedKeys.size(), 1u);
}

// The oscilloscope channels of a node: consecutive recordable elements from the profile's first
// channel object, 4 to 16.
TEST(ScopeChannelCount, CountsTheRunOfChannelObjectsWithinItsBounds)
{
    FakeCoreWindow win;
    FakeOdDriver od;
    auto build = [](int channels, bool atStart) {
        FakeOdDriver::elements.clear();
        if (!atStart) FakeOdDriver::elements.push_back(DriverElem(0x1000, 0, 0x4A00));
        for (int i = 0; i < channels; ++i) FakeOdDriver::elements.push_back(DriverElem(0x3000 + i, 0, 0x4400));
        FakeOdDriver::elements.push_back(DriverElem(0x4000, 0, 0x4A00));
        BuildNodeOd(6);
    };
    struct Case {
        int channels;
        bool atStart, profile;
        int expected;
    };
    for (const Case k : {Case{6, false, true, 6}, Case{20, false, true, 16}, Case{2, false, true, 4},
                         Case{8, true, true, 4}, Case{8, false, false, 4}}) {
        build(k.channels, k.atStart);
        win.scopeObjects = std::nullopt;
        if (k.profile) win.scopeObjects = ProfileScopeObjects{{0x3000, 0}, {}, {}, {}, 0};
        UpdateScopeChannelCount(6);
        EXPECT_EQ(CO_OD[6].scopeChannels, k.expected) << k.channels;
        EXPECT_EQ(win.scopeItems, k.expected);
    }
    FreeNodeOd(CO_OD[6]);
}

}  // namespace
