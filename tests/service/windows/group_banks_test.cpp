// The fault-bank page of the group operations over the simulated SD-4 drives, through the real
// fault-bank window: every drive's bank saved into its own file, or cleared; no box is shown, and
// the window asks and tells again once the run has closed it. (What a failing drive gives is
// tested on the run against a scripted window.)
#include "ui_Unit1.h"  // before the fixture, which uses the forms
#include "ui_UnitGroupOperations.h"
#include "GroupFixture.h"
#include "service/windows/Logs.h"
#include "shell/MenuCommands.h"
#include "shell/windows/ModalDriver.h"
#include "support/FaultSweep.h"

#include <gmock/gmock.h>

namespace {

using ::testing::ElementsAreArray;

struct GroupBanksTest : GroupTest {
    void SetUp() override
    {
        GroupTest::SetUp();
        // A profile naming the SD-4's bank objects, chosen for drives 1 and 2 as a user chooses it.
        ASSERT_NO_FATAL_FAILURE(ChooseProfile(Sd4BanksProfile("banks.xml"), {1, 2}));
        FormLogs->ManualSteps = true;
    }
    void TearDown() override
    {
        FormLogs->ManualSteps = false;
        GroupTest::TearDown();
    }
    // Periods, the bank reader stepped each bus millisecond while it works.
    bool RunBanksToEnd()
    {
        for (int p = 0; p < 4000; ++p) {
            for (int ms = 0; ms < GroupRun::kTickMs && FormLogs->LogsDownloader(); ++ms) {
                FormLogs->LogsDownloader()->TimerCalc();
                SimDriver::Advance(1);
                ProcessPostedGuiWork();
            }
            Period();
            if (win->Run().Idle()) return true;
        }
        return false;
    }
};

TEST_F(GroupBanksTest, EveryDrivesFaultBankIsSavedIntoItsFile)
{
    ASSERT_TRUE(GroupRun::PageAvailable(PAGE_FAULT_BANKS));
    const fs::path folder = program.dir / "banks";
    fs::create_directories(folder);
    Check({1, 2});
    U().EditFaultlogsDir->setText(QString::fromStdString(folder.string()));
    ASSERT_NO_FATAL_FAILURE(Start(PAGE_FAULT_BANKS));
    ASSERT_TRUE(RunBanksToEnd());
    EXPECT_THAT(Log(), ElementsAreArray({std::string("Начата операция сохранения банков аварий устройств в файлы"),
                                          NodeLine(1) + " - банк сохранен.", NodeLine(2) + " - банк сохранен.",
                                          std::string("Завершено.")}));
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        ++files;
        EXPECT_GT(fs::file_size(e.path()), 0u) << e.path();
    }
    EXPECT_EQ(files, 2u);
    EXPECT_FALSE(FormLogs->isVisible());
    EXPECT_TRUE(dialogs->asked.empty());
    EXPECT_FALSE(FormLogs->Quiet) << "opened from the menu it tells again";
}

TEST_F(GroupBanksTest, ClearingAsksNothing)
{
    Check({1, 2});
    U().RadioButtonActionClear->setChecked(true);
    ASSERT_NO_FATAL_FAILURE(Start(PAGE_FAULT_BANKS));
    ASSERT_TRUE(RunBanksToEnd());
    EXPECT_THAT(Log(), ElementsAreArray({std::string("Начата операция очистки банков аварий устройств"),
                                          NodeLine(1) + " - банк очищен.", NodeLine(2) + " - банк очищен.",
                                          std::string("Завершено.")}));
    EXPECT_TRUE(dialogs->asked.empty());
    EXPECT_FALSE(FormLogs->NoResetQuestion) << "opened from the menu it asks again";
}

// Clearing the banks of nodes 1 and 2, node 2 taken from the run before a period: off the bus past
// the heartbeat time-out and back, or restarted as another model that is not identified. When node
// 2's tab goes once it was chosen, node 3's becomes current (its profile names the bank objects and
// its dictionary is loaded): the window still holds node 2 and clears no other drive's bank (node 3
// keeps its record), and the run asks nothing and ends.
TEST_F(GroupBanksTest, SweepTheNodeTakenFromTheRunClearsNoOtherDrive)
{
    const fs::path network = program.dir / "simnet" / "network8.xml";
    ASSERT_NO_FATAL_FAILURE(ChooseProfile(Sd4BanksProfile("banks.xml"), {1, 2, 3}));
    ASSERT_TRUE(program.LoadTab(DeviceTabOfNode(3)));
    const auto holdsItsRecord = [] {
        TLogsDownloader::Objects o;
        o.request = FindOdElement(0x2506, 1, CO_OD[3]);
        o.answer = FindOdElement(0x2506, 2, CO_OD[3]);
        o.dataLow = FindOdElement(0x2506, 3, CO_OD[3]);
        o.dataHigh = FindOdElement(0x2506, 4, CO_OD[3]);
        bool ended = false;
        TLogsDownloader d(TLogsDownloader::kRead, TLogsDownloader::kFaults, 3, o,
                          [&](TLogsDownloader&) { ended = true; }, nullptr);
        for (int ms = 0; ms < 100000 && !ended; ++ms) {
            d.TimerCalc();
            SimDriver::Advance(1);
            ProcessPostedGuiWork();
        }
        for (const BankRecord& r : d.Records())
            if (r.code == 4 && r.extraCode == 33) return true;
        return false;
    };
    SweepRun run;
    run.start = [&] {
        // The eight drives of the test's models, seen by the program; node 3's record; no run.
        if (DeviceList[static_cast<size_t>(std::max(0, DeviceTabOfNode(2)))].typeName.str() != types[2] ||
            Get(2, 0x1018, 2) != Get(1, 0x1018, 2))
            SimDriver::Sim("network load " + network.string());
        ASSERT_NO_FATAL_FAILURE(WaitForTheDrives({2}));
        SimDriver::Sim("node 3 fault 4 33");
        FormLogs->close();
        U().RichEditLog->clear();
        Check({1, 2});
        U().RadioButtonActionClear->setChecked(true);
        ASSERT_NO_FATAL_FAILURE(Start(PAGE_FAULT_BANKS));
    };
    run.step = [&] {
        for (int ms = 0; ms < GroupRun::kTickMs && FormLogs->LogsDownloader(); ++ms) {
            FormLogs->LogsDownloader()->TimerCalc();
            SimDriver::Advance(1);
            ProcessPostedGuiWork();
        }
        Period();
        return !win->Run().Idle();
    };
    run.progress = [&] {
        const TLogsDownloader* d = FormLogs->LogsDownloader();
        return uint64_t(win->Run().OpState) << 32 | (d ? uint64_t(d->State()) << 8 | 1u : 0u);
    };
    run.check = [&](const std::string& where) {
        EXPECT_EQ(Log().back(), "Завершено.") << where;
        EXPECT_TRUE(holdsItsRecord()) << where << ": node 3's bank was cleared";
        EXPECT_TRUE(dialogs->asked.empty()) << where;
    };
    // A restart as another model powers every drive up afresh: node 3's record is put back.
    DriveFault other = DriveFaults::RebootAsOtherUnidentified(2, program.dir.path(), network);
    other.fire = [fire = other.fire] {
        fire();
        SimDriver::Sim("node 3 fault 4 33");
    };
    SweepFaults(run, {DriveFaults::LeaveAndReturn(2, 24), other});
}

// The window opened for drive 2 right after it restarted as another model, before the program knows
// which device answers now (its tab still shows the SD-4): a clear is refused with the line that
// says so, and no clear is started.
TEST_F(GroupBanksTest, AWindowOpenedBeforeTheDriveIsKnownAgainClearsNothing)
{
    const fs::path network = program.dir / "simnet" / "network8.xml";
    const std::string lost = "Устройство (узел 2) больше не доступно: откройте окно заново";
    const std::string sd4 = types[2];
    // Main ticks after the boot-up: none (the restart not yet seen by the program), or one (seen,
    // the drive being identified again).
    for (const int ticks : {0, 1}) {
        SCOPED_TRACE(ticks);
        SimDriver::Sim("network load " + network.string());
        ASSERT_NO_FATAL_FAILURE(WaitForTheDrives({2}));
        ASSERT_TRUE(program.LoadTab(DeviceTabOfNode(2)));
        DriveFaults::RebootAsOther(2, program.dir.path(), network).fire();
        SimDriver::Advance(600);  // its start-up, and its boot-up
        for (int t = 0; t < ticks; ++t) program.form->TimerMainTimer();
        ASSERT_EQ(DeviceList[static_cast<size_t>(DeviceTabOfNode(2))].typeName.str(), sd4)
            << "the tab still shows the device before";
        FormLogs->Quiet = FormLogs->NoResetQuestion = true;
        FormLogs->show();
        FormLogs->ReseLogsClick(TLogsDownloader::kFaults);
        EXPECT_EQ(FormLogs->LastResult, TFormLogs::Result::Failed);
        EXPECT_EQ(FormLogs->LastMessage, lost);
        EXPECT_EQ(FormLogs->LogsDownloader(), nullptr) << "nothing runs";
        FormLogs->close();
        FormLogs->Quiet = FormLogs->NoResetQuestion = false;
    }
}

TEST_F(GroupBanksTest, AfterAStoppedRunTheMenuOpensAWindowThatTellsAgain)
{
    Check({1, 2});
    U().RadioButtonActionClear->setChecked(true);
    ASSERT_NO_FATAL_FAILURE(Start(PAGE_FAULT_BANKS));
    for (int p = 0; p < 200 && win->Run().OpState != 125; ++p) Period();
    ASSERT_EQ(win->Run().OpState, 125);
    U().ButtonStop->click();
    EXPECT_TRUE(FormLogs->Quiet) << "the stopped run left the window as it was";
    FormLogs->close();
    bool quiet = true;
    OnModal<TFormLogs> look([&](TFormLogs* w) {
        quiet = w->Quiet;
        w->reject();
    });
    MenuWindows.logs(false);
    EXPECT_FALSE(quiet);
}

}  // namespace
