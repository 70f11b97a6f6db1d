// Group runs over a drive that restarts while its parameters are loaded or saved: whatever step of
// the run a restart (with its boot-up, with its boot-up lost on the bus, on a loose cable, with its
// boot-up late, as another model) falls before, a node is said loaded only when it holds the set
// when the line comes, and said saved only with a file of one life of the drive; the restart's node
// fails with the reason, and a load stops there.
#include "ui_Unit1.h"  // before the fixture, which uses the forms
#include "ui_UnitGroupOperations.h"
#include "ui_UnitParamLoad.h"
#include "GroupFixture.h"
#include "common/Helpers.h"
#include "support/FaultSweep.h"
#include "support/JournalTexts.h"
#include "support/RamOnlyValues.h"

#include <gtest/gtest.h>
#include <regex>

namespace {

constexpr int kNode = 3;     // an SD-4
constexpr int kLeaving = 2;  // an SD-4 that leaves or becomes another model beside node 3

struct GroupRestartTest : GroupTest {
    void SetUp() override
    {
        GroupTest::SetUp();
        if (HasFatalFailure()) return;
        network = program.dir / "simnet" / "network8.xml";
        productCode = Get(kNode, 0x1018, 2);
    }

    // The drives and the program as before a run: the eight drives' models back after a restart as
    // another one, a drive a broken reboot run left in its bootloader running its application again,
    // a start-up over and seen by the program (node 3 seen operational since the driver started it,
    // so that a restart whose boot-up is lost shows), no run and no parameter window.
    void Settle()
    {
        if (Get(kNode, 0x1018, 2) != productCode || Get(kLeaving, 0x1018, 2) != productCode)
            SimDriver::Sim("network load " + network.string());
        // A drive that was not identified after its restart may have had its new table cached under
        // its identity before (the driver's to refuse): the next run loads from the drives.
        if (faultUnidentified) fs::remove_all(program.dir / "od_cache");
        for (int n = 1; n <= kDrives; ++n) {
            const std::string node = "node " + std::to_string(n);
            if (SimDriver::Sim(node + " boot mode") != "application") SimDriver::Sim(node + " reboot");
        }
        DriveFaults::StartUnstartedNodes();
        ASSERT_NO_FATAL_FAILURE(WaitForTheDrives({kLeaving, kNode}));
        ASSERT_TRUE(DriveFaults::WaitStarted(kNode));
        FormParamLoad->close();
        FormParamSave->close();
        U().RichEditLog->clear();
        ErrorsJournal().Clear();
        steps = 0;
        firedAt = -1;
        turnAt.clear();
        logAtFault.clear();
        faultLosesValues = false;
        faultUnidentified = false;
    }
    // A step of the run.
    bool Step()
    {
        PeriodStep();
        ++steps;
        return !win->Run().Idle();
    }
    uint64_t Progress()
    {
        const TodDownloader* down = FormParamSave->Downloader();
        const TodUploader* up = FormParamLoad->ParamsUploader ? FormParamLoad->ParamsUploader->Uploader() : nullptr;
        uint64_t p = uint64_t(win->Run().OpState) << 48;
        if (up) p |= uint64_t(up->Written()) << 8 | uint64_t(up->State());
        if (down) p |= uint64_t(down->State()) << 32;
        return p;
    }
    std::vector<DriveFault> Restarts()
    {
        return DriveFaults::NotingStep({DriveFaults::Reboot(kNode), DriveFaults::RebootBootUpLost(kNode),
                                        DriveFaults::LooseCable(kNode), DriveFaults::RebootHeld(kNode),
                                        DriveFaults::RebootAsOther(kNode, program.dir.path(), network)},
                                       firedAt, steps);
    }
    // The forty values of support/RamOnlyValues.h read from the drive and saved as a set with
    // nothing else marked; its dictionary stays loaded, as after the user looked at its tab.
    fs::path RamSetFile()
    {
        EXPECT_TRUE(program.LoadTab(DeviceTabOfNode(kNode)));
        PutRamValues(kNode, true);
        TNodeRecord copy;
        CopyNodeOd(CO_OD[kNode], copy);
        TodDownloader d(copy, kNode, nullptr, nullptr);
        for (int n = 0; n < 20000 && !d.Ended(); ++n) {
            d.TimerCalc();
            SimDriver::Advance(1);
            ProcessPostedGuiWork();
        }
        EXPECT_EQ(d.State(), TodDownloader::ODDOWNLOADER_READY);
        const fs::path file = program.dir / "ram.unpx";
        EXPECT_TRUE(WriteParamsFile(file, copy, RamOnlyMarks(copy), InfoValueFrom::ValueAndUnits, nullptr));
        FreeNodeOd(copy);
        U().RadioButtonLoadFromOneFile->setChecked(true);
        U().EditLoadFromOneFile->setText(QString::fromStdString(file.string()));
        return file;
    }
    // The lines after the first one that is `line`; empty when there is none.
    std::vector<std::string> After(const std::string& line) const
    {
        const std::vector<std::string> log = Log();
        const auto at = std::find(log.begin(), log.end(), line);
        return at == log.end() ? std::vector<std::string>{} : std::vector<std::string>(at + 1, log.end());
    }

    // ---- node 2 leaves the bus past its heartbeat time-out, or restarts as another model ----

    // The faults on node 2 for a run stepped a period at a time: off the bus for 8 s, restarts as an
    // FC-7 (every drive powers up afresh), the same not identified. Each notes the log as it fires.
    std::vector<DriveFault> LeavesOrChanges()
    {
        std::vector<DriveFault> faults{DriveFaults::LeaveAndReturn(kLeaving, 8000 / GroupRun::kTickMs),
                                       DriveFaults::RebootAsOther(kLeaving, program.dir.path(), network),
                                       DriveFaults::RebootAsOtherUnidentified(kLeaving, program.dir.path(), network)};
        for (DriveFault& f : faults) {
            const bool restarts = f.clear == nullptr;
            const bool unidentified = &f == &faults.back();
            f.fire = [this, fire = f.fire, restarts, unidentified] {
                firedAt = steps;
                logAtFault = Log();
                faultLosesValues = restarts;
                faultUnidentified = unidentified;
                fire();
            };
        }
        return faults;
    }
    // A period of the run; notes the step each node's turn began at.
    bool PeriodOfRun()
    {
        Period();
        if (const int node = win->Run().CurNodeId; node > 0 && !turnAt.count(node)) turnAt[node] = steps;
        ++steps;
        return !win->Run().Idle();
    }
    // The identity of the drive on the node: product code and revision.
    static std::string Identity(int node) { return Get(node, 0x1018, 2) + "/" + Get(node, 0x1018, 3); }
    // The line is in the log, and what it says still holds: it came after the fault, or the fault
    // kept the drives' values (a drive off the bus keeps its state; one that restarts does not).
    bool Holds(const std::string& line) const
    {
        return Logged(line) &&
               (!faultLosesValues || std::find(logAtFault.begin(), logAtFault.end(), line) == logAtFault.end());
    }
    static int32_t Value(int node) { return static_cast<int32_t>(std::stoll(Get(node, 0x2900, 1))); }

    fs::path network;
    std::string productCode;
    std::vector<std::string> logAtFault;  // the log as the run's fault fired
    bool faultLosesValues = false;        // the fault restarted the drives
    bool faultUnidentified = false;       // ... and node 2 was not identified afterwards
    int steps = 0;
    int firedAt = -1;
    std::map<int, int> turnAt;  // node: the step its turn began at
};

TEST_F(GroupRestartTest, ALoadIsSaidDoneOnlyWhenTheDriveHoldsTheSet)
{
    const fs::path file = RamSetFile();
    ASSERT_FALSE(HasFailure());

    const std::string loaded = NodeLine(kNode) + " - загружены параметры из " + file.string();
    int restarted = 0;
    SweepRun run;
    run.start = [&] {
        ASSERT_NO_FATAL_FAILURE(Settle());
        PutRamValues(kNode, false);
        Check({kNode});
        ASSERT_NO_FATAL_FAILURE(Start(PAGE_LOAD_FROM_FILES));
    };
    int loadedAt = -1;  // the step that logged the node loaded
    run.step = [&] {
        const bool going = Step();
        if (loadedAt < 0 && Logged(loaded)) loadedAt = steps - 1;
        return going;
    };
    run.progress = [&] { return Progress(); };
    run.check = [&](const std::string& where) {
        // A restart after the line is none the line could know of; one before it, even after the
        // upload's last answer, took back what the line says the drive holds.
        if (Logged(loaded) && firedAt <= loadedAt) ExpectRamValuesHeld(kNode, where);
        loadedAt = -1;
        const std::string& restartLine = UploadRestartedSaid(kNode);
        if (Logged(restartLine)) {
            ++restarted;
            EXPECT_FALSE(Logged(loaded)) << where;
            EXPECT_EQ(After(restartLine),
                      (std::vector<std::string>{NodeLine(kNode) + " - ошибка!",
                                                "Дальнейшая загрузка параметров остановлена - разбирайтесь с проблемой.",
                                                std::string(85, '-'), "Завершено."}))
                << where;
        }
        EXPECT_EQ(Log().back(), "Завершено.") << where;
        EXPECT_TRUE(dialogs->asked.empty()) << where;
    };
    SweepFaults(run, Restarts(), 9);
    EXPECT_GT(restarted, 0);
}

// A restart right after the upload's last read-back, before the node's line: whatever sign it gives
// (its boot-up at once, lost on the bus, on a loose cable that shows it only a second after the drive
// answers again, or after a long start-up), the node is not said loaded; the line says what was
// written is lost (may have been, when only the drive's heartbeat showed the restart), and the load
// stops there.
TEST_F(GroupRestartTest, ARestartBetweenTheUploadsLastAnswerAndItsLineFailsTheNode)
{
    const fs::path file = RamSetFile();
    ASSERT_FALSE(HasFailure());
    const std::string loaded = NodeLine(kNode) + " - загружены параметры из " + file.string();
    struct Case {
        const char* what;
        DriveFault restart;
        std::string line;
    };
    const Case cases[] = {
        {"boot-up seen", DriveFaults::Reboot(kNode), kUploadRestartedText},
        {"boot-up lost", DriveFaults::RebootBootUpLost(kNode), kUploadMayBeLostText},
        {"loose cable", DriveFaults::LooseCable(kNode), kUploadMayBeLostText},
        {"boot-up late", DriveFaults::RebootHeld(kNode), kUploadRestartedText},  // its start-up stays: last
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Settle());
        PutRamValues(kNode, false);
        Check({kNode});
        ASSERT_NO_FATAL_FAILURE(Start(PAGE_LOAD_FROM_FILES));
        const auto uploadEnded = [] {
            const TodUploader* up = FormParamLoad->ParamsUploader ? FormParamLoad->ParamsUploader->Uploader() : nullptr;
            return up && up->Ended();
        };
        for (int n = 0; n < 200000 && !uploadEnded(); ++n) Step();
        ASSERT_TRUE(uploadEnded());
        ASSERT_EQ(FormParamLoad->ParamsUploader->Uploader()->State(), TodUploader::ODUPLOADER_READY);
        ASSERT_FALSE(Logged(loaded));
        c.restart.fire();
        for (int n = 0; n < 200000 && Step();) ++n;
        EXPECT_FALSE(Logged(loaded));
        EXPECT_EQ(After(c.line), (std::vector<std::string>{NodeLine(kNode) + " - ошибка!",
                                                           "Дальнейшая загрузка параметров остановлена - разбирайтесь с проблемой.",
                                                           std::string(85, '-'), "Завершено."}))
            << ::testing::PrintToString(Log());
    }
    SimDriver::Sim("node " + std::to_string(kNode) + " boot startup 300");
}

TEST_F(GroupRestartTest, ASaveWritesOnlyAFileOfOneLifeOfTheDrive)
{
    const fs::path folder = program.dir / "sets";
    fs::create_directories(folder);
    U().EditDir->setText(QString::fromStdString(folder.string()));
    const std::string saved = "'" + NodeLine(kNode) + "' сохранен.";
    const std::string failed = "Ошибка при загрузке параметров из устройства '" + NodeLine(kNode) + "':";
    int restarted = 0;
    SweepRun run;
    run.start = [&] {
        ASSERT_NO_FATAL_FAILURE(Settle());
        PutRamValues(kNode, true);
        fs::remove_all(folder);
        fs::create_directories(folder);
        Check({kNode});
        ASSERT_NO_FATAL_FAILURE(Start(PAGE_SAVE_TO_FILES));
    };
    run.step = [&] { return Step(); };
    run.progress = [&] { return Progress(); };
    run.check = [&](const std::string& where) {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
        EXPECT_EQ(Logged(saved), files.size() == 1) << where;
        for (const fs::path& f : files) {
            TParamsUploader set(f, nullptr, false, true);
            ASSERT_TRUE(set.Result()) << where;
            const auto [own, memory] = RamOrMemory(set.Image());
            EXPECT_TRUE(own == 0 || memory == 0) << where << ": " << own << " of RAM, " << memory << " of the memory";
        }
        const std::vector<std::string> journal = JournalTexts();
        if (std::find(journal.begin(), journal.end(), kDownloadRestartedText) != journal.end()) {
            ++restarted;
            EXPECT_TRUE(files.empty()) << where;
            EXPECT_EQ(After(failed), (std::vector<std::string>{kDownloadRestartedText, "Процесс загрузки прерван",
                                                               NodeLine(kNode) + " ошибка!", "Завершено."}))
                << where;
        }
        EXPECT_EQ(Log().back(), "Завершено.") << where;
        EXPECT_TRUE(dialogs->asked.empty()) << where;
    };
    // The read takes about a thousand steps: every 40th step of the run.
    SweepFaults(run, Restarts(), 40);
    EXPECT_GT(restarted, 0);
}

// Whatever period of a group run node 2 goes off the bus for 8 s (its tab goes, node 3's becomes
// current) or restarts as another model, identified or not: the run reads and writes only the drive
// whose turn it is. Node 3 beside it is not checked and keeps its values; a file named for a node
// holds that node's values; a node is said done only when it holds what the line says.
struct FamilyRow {
    const char* name;
    int page;
    std::set<int> checked;
    int stride;  // of the positions at which node 2 leaves; three times it for the restarts
};

const FamilyRow kFamilyRows[] = {
    {"LoadFromFiles", PAGE_LOAD_FROM_FILES, {1, 2}, 1},
    {"SaveToFiles", PAGE_SAVE_TO_FILES, {1, 2, 3}, 4},
    {"SaveToFlash", PAGE_SAVE_TO_FLASH, {1, 2}, 2},
    {"Reboot", PAGE_REBOOT, {1, 2}, 3},
};

struct GroupFaultTest : GroupRestartTest, ::testing::WithParamInterface<FamilyRow> {};

TEST_P(GroupFaultTest, OnlyTheDriveWhoseTurnItIsIsTouched)
{
    const FamilyRow& row = GetParam();
    const fs::path folder = program.dir / "sets";
    fs::path set;
    if (row.page == PAGE_LOAD_FROM_FILES) {
        set = RamSetFile();
        ASSERT_FALSE(HasFailure());
    }
    U().EditDir->setText(QString::fromStdString(folder.string()));
    std::map<int, std::string> identities;  // of the checked drives as the run starts
    SweepRun run;
    run.start = [&] {
        ASSERT_NO_FATAL_FAILURE(Settle());
        for (int n = 1; n <= 3; ++n) {
            PutRamValues(n, false);
            Set(n, 0x2900, 1, 4200 + n);
        }
        fs::remove_all(folder);
        fs::create_directories(folder);
        Check(row.checked);
        for (const int n : row.checked) identities[n] = Identity(n);
        ASSERT_NO_FATAL_FAILURE(Start(row.page));
    };
    run.step = [&] { return PeriodOfRun(); };
    run.progress = [&] { return Progress() ^ uint64_t(win->Run().CurNodeId) << 56; };
    run.check = [&](const std::string& where) {
        EXPECT_EQ(Log().back(), "Завершено.") << where;
        EXPECT_TRUE(dialogs->asked.empty()) << where;
        switch (row.page) {
        case PAGE_LOAD_FROM_FILES:
            EXPECT_EQ(RamValuesInDrive(kNode).first, 0) << where << ": node 3 was not checked";
            for (const int n : row.checked) {
                if (Holds(NodeLine(n) + " - загружены параметры из " + set.string())) {
                    EXPECT_EQ(RamValuesInDrive(n).second, 0) << where << ": node " << n;
                }
                // A drive that became another device after Start, before its node's turn, is not
                // the one the user checked: it takes nothing of the set.
                const bool beforeTurn = firedAt >= 0 && (!turnAt.count(n) || firedAt <= turnAt[n]);
                if (beforeTurn && Identity(n) != identities[n]) {
                    EXPECT_EQ(RamValuesInDrive(n).first, 0) << where << ": node " << n << " is another device now";
                }
            }
            break;
        case PAGE_SAVE_TO_FILES: {
            std::set<int> named;
            for (const auto& e : fs::directory_iterator(folder)) {
                std::smatch m;
                const std::string name = e.path().filename().string();
                ASSERT_TRUE(std::regex_search(name, m, std::regex("_([0-9]+)___"))) << where << ": " << name;
                const int n = std::stoi(m[1]);
                named.insert(n);
                TParamsUploader file(e.path(), nullptr, false, true);
                ASSERT_TRUE(file.Result()) << where;
                const TOdElement* serial = file.Image().ElementAt(FindOdElement(0x1018, 4, file.Image()));
                ASSERT_NE(serial, nullptr) << where;
                EXPECT_EQ(std::to_string(uint32_t(serial->value)), Get(n, 0x1018, 4)) << where << ": " << name;
            }
            for (const int n : row.checked)
                EXPECT_EQ(Logged("'" + NodeLine(n) + "' сохранен."), named.count(n) > 0) << where << ": node " << n;
            break;
        }
        case PAGE_SAVE_TO_FLASH:
            // What each drive keeps over a power cycle.
            for (const int n : {1, 2, 3}) SimDriver::Sim("node " + std::to_string(n) + " reboot");
            SimDriver::Advance(600);
            EXPECT_EQ(Value(kNode), 0) << where << ": node 3 was not checked";
            // A restart took the values back to the memory's before the save could keep them.
            for (const int n : row.checked)
                if (!faultLosesValues && Logged(NodeLine(n) + " сохранен.")) {
                    EXPECT_EQ(Value(n), 4200 + n) << where << ": node " << n;
                }
            break;
        case PAGE_REBOOT:
            if (!faultLosesValues) {
                EXPECT_EQ(Value(kNode), 4200 + kNode) << where << ": node 3 was not checked";
            }
            for (const int n : row.checked)
                if (Holds(NodeLine(n) + " - перезагружен.")) {
                    EXPECT_EQ(Value(n), 0) << where << ": node " << n;
                }
            break;
        }
    };
    // The drive off the bus at every step of a short run, the restarts (which power every drive up
    // afresh, and cost a new network each) at every third of those.
    std::vector<DriveFault> faults = LeavesOrChanges();
    SweepFaults(run, {faults[0]}, row.stride);
    if (!HasFailure()) SweepFaults(run, {faults[1], faults[2]}, 3 * row.stride);
}

INSTANTIATE_TEST_SUITE_P(Families, GroupFaultTest, ::testing::ValuesIn(kFamilyRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
