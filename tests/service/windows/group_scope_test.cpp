// The oscilloscope-profile page of the group operations over the simulated SD-4 drives: the
// chosen channel set of "QuickOsSave.xml" loaded for each drive and its recorder left recording in
// the device-buffer mode; a set the file lacks ends the run with a line. No run asks anything.
#include "ui_Unit1.h"  // before the fixture, which uses the forms
#include "ui_UnitGroupOperations.h"
#include "GroupFixture.h"
#include "scope/BufDownloader.h"
#include "scope/ChannelSets.h"
#include "scope/windows/ScopePage.h"
#include "support/FaultSweep.h"
#include "support/Sd4ScopeProfile.h"

#include <gmock/gmock.h>

namespace {

using ::testing::ElementsAreArray;

constexpr int kVariable = 0x2900;  // a user parameter of the SD-4, recorded by its key

struct GroupScopeTest : GroupTest {
    void SetUp() override
    {
        GroupTest::SetUp();
        // A profile with the recorder's objects, chosen for drives 1 and 2 as a user chooses it.
        TProfileFull p;
        p.FileName = "scope.xml";
        p.VendorToken = 0x5A3C9E01;
        NameSd4ScopeObjects(p);
        // Drive 3 too, though no run here checks it: a run that went on with its tab would find
        // everything it needs to set it.
        ASSERT_NO_FATAL_FAILURE(ChooseProfile(p, {1, 2, 3}));
        program.form->ScopePage->runDownloadTimer = false;
        // Set 1 records the variable's sub 2, set 3 its sub 1.
        for (const auto& [set, sub] : {std::pair{1, 2}, std::pair{3, 1}}) {
            ChannelSet channels;
            ChannelSetItem item;
            item.coIndex = kVariable;
            item.coSubindex = sub;
            item.scale = "100";
            item.offset = "0";
            item.color = 0x0000FF;
            channels.items.push_back(item);
            channels.scaleX = "1000";
            channels.delimiter = "1";
            ASSERT_TRUE(SaveChannelSet(program.dir / kChannelSetFile, set, channels).saved);
        }
    }
    // Periods, the buffer download stepped each bus millisecond while it works.
    bool RunScopeToEnd()
    {
        for (int p = 0; p < 2000; ++p)
            if (!ScopePeriod()) return true;
        return false;
    }
    static uint32_t FirstChannelKey(int node) { return static_cast<uint32_t>(std::stoul(Get(node, 0x5150, 3))); }
    // One period, the buffer download stepped each bus millisecond while it works; false once the
    // run has ended.
    bool ScopePeriod()
    {
        TBufDownloader* d = program.form->ScopePage->BufDownloader();
        for (int ms = 0; ms < GroupRun::kTickMs && d && d->Status() == TBufDownloader::STATUS_LOADING; ++ms) {
            d->Downloader();
            SimDriver::Advance(1);
            ProcessPostedGuiWork();
        }
        Period();
        return !win->Run().Idle();
    }
    // Where a swept run stands: the group state and the buffer download's.
    uint64_t ScopeProgress() const
    {
        const TBufDownloader* d = program.form->ScopePage->BufDownloader();
        return uint64_t(win->Run().OpState) << 32 | uint64_t(d ? d->State() : 0);
    }
};

TEST_F(GroupScopeTest, TheChosenSetRecordsOnEveryDrive)
{
    ASSERT_TRUE(GroupRun::PageAvailable(PAGE_LOAD_DLOG));
    Check({1, 2});
    U().RadioButtonOsProfile3->setChecked(true);
    ASSERT_NO_FATAL_FAILURE(Start(PAGE_LOAD_DLOG));
    ASSERT_TRUE(RunScopeToEnd());
    EXPECT_THAT(Log(), ElementsAreArray({std::string("Начата операция загрузки профиля осциллографа во все узлы"),
                                          NodeLine(1) + " - установлен в режим 'выборка'",
                                          NodeLine(2) + " - установлен в режим 'выборка'", std::string("Завершено.")}));
    for (const int n : {1, 2}) EXPECT_EQ(FirstChannelKey(n), uint32_t(kVariable) << 16 | 1) << n;
    EXPECT_EQ(program.form->ui()->PageControlOS->currentIndex(), 1);
    EXPECT_FALSE(program.form->ui()->CheckBoxRude->isChecked());
    EXPECT_TRUE(dialogs->asked.empty());
}

TEST_F(GroupScopeTest, ASetTheFileLacksEndsTheRunWithALine)
{
    Check({1, 2});
    U().RadioButtonOsProfile2->setChecked(true);
    ASSERT_NO_FATAL_FAILURE(Start(PAGE_LOAD_DLOG));
    ASSERT_TRUE(RunScopeToEnd());
    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].rfind("Набор каналов 2 не загружен из файла QuickOsSave.xml.", 0), 0u) << log[1];
    EXPECT_EQ(log[2], NodeLine(1) + " - ошибка!");
    EXPECT_EQ(log[3], "Завершено.");
    EXPECT_TRUE(dialogs->asked.empty());
}

// Whatever period of its turn the drive restarts before (its boot-up seen, lost on the bus, lost on a
// loose cable that shows the restart only a second after the drive answers again, or late after a
// long start-up): the node is said set only when its recorder holds the set as the line comes;
// otherwise the restart is said and the node fails as one that cannot be set does, which ends the
// run.
TEST_F(GroupScopeTest, ANodeIsSaidSetOnlyWhileItsRecorderHoldsTheSet)
{
    const std::string set = NodeLine(1) + " - установлен в режим 'выборка'";
    const uint32_t key = uint32_t(kVariable) << 16 | 1;
    U().RadioButtonOsProfile3->setChecked(true);
    int steps = 0, firedAt = -1, setAt = -1;
    SweepRun run;
    run.start = [&] {
        // The drive up and started again after the run before (seen operational since, so that a
        // restart whose boot-up is lost shows), its recorder holding no set.
        DriveFaults::StartUnstartedNodes();
        for (int t = 0; t < 8; ++t) program.Tick();
        ASSERT_TRUE(DriveFaults::WaitStarted(1));
        Set(1, 0x5150, 3, 0);
        U().RichEditLog->clear();
        steps = 0;
        firedAt = setAt = -1;
        Check({1});
        ASSERT_NO_FATAL_FAILURE(Start(PAGE_LOAD_DLOG));
    };
    run.step = [&] {
        const bool going = ScopePeriod();
        if (setAt < 0 && Logged(set)) setAt = steps;
        ++steps;
        return going;
    };
    run.progress = [&] { return ScopeProgress(); };
    run.check = [&](const std::string& where) {
        const std::vector<std::string> log = Log();
        EXPECT_EQ(log.back(), "Завершено.") << where;
        if (Logged(set)) {
            // A restart after the line is none the line could know of.
            if (firedAt <= setAt) {
                EXPECT_EQ(FirstChannelKey(1), key) << where << ": the recorder lost the set";
            }
        } else {
            EXPECT_GE(firedAt, 0) << where << ": only a restart keeps the node from being set";
            ASSERT_GE(log.size(), 3u) << where;
            // The node fails, or the data logger, whose download the drive broke off, ends the run.
            const std::string& failure = log[log.size() - 2];
            EXPECT_TRUE(failure == NodeLine(1) + " - ошибка!" || failure.rfind("Даталоггер в состоянии ошибка.", 0) == 0)
                << where << ": " << ::testing::PrintToString(log);
        }
        EXPECT_TRUE(dialogs->asked.empty()) << where;
    };
    // (The late boot-up's start-up time stays the drive's: it comes last.)
    SweepFaults(run,
                DriveFaults::NotingStep({DriveFaults::Reboot(1), DriveFaults::RebootBootUpLost(1),
                                         DriveFaults::LooseCable(1), DriveFaults::RebootHeld(1)},
                                        firedAt, steps));
    SimDriver::Sim("node 1 boot startup 300");
}

// Drive 2 taken from the run before a period of a short run over drives 1 and 2: off the bus past
// the heartbeat time-out and back (its tab goes, and drive 3's becomes current), or restarted as
// another model that is not identified. Drive 3, its tab's neighbour with everything the page needs,
// is never set; a drive is said set only when its recorder holds the set as the line comes; nothing
// is asked.
TEST_F(GroupScopeTest, TheSetGoesOnlyIntoTheDrivesOfTheRun)
{
    const uint32_t key = uint32_t(kVariable) << 16 | 1;
    const fs::path network = program.dir / "simnet" / "network8.xml";
    U().RadioButtonOsProfile3->setChecked(true);
    int steps = 0, firedAt = -1;
    std::map<int, int> setAt;  // node: the step its line came
    SweepRun run;
    run.start = [&] {
        // Fresh drives of the eight, all seen by the program, no run.
        SimDriver::Sim("network load " + network.string());
        ASSERT_NO_FATAL_FAILURE(WaitForTheDrives({2}));
        U().RichEditLog->clear();
        steps = 0;
        firedAt = -1;
        setAt.clear();
        Check({1, 2});
        ASSERT_NO_FATAL_FAILURE(Start(PAGE_LOAD_DLOG));
    };
    run.step = [&] {
        const bool going = ScopePeriod();
        for (const int n : {1, 2})
            if (!setAt.count(n) && Logged(NodeLine(n) + " - установлен в режим 'выборка'")) setAt[n] = steps;
        ++steps;
        return going;
    };
    run.progress = [&] { return ScopeProgress(); };
    run.check = [&](const std::string& where) {
        EXPECT_EQ(FirstChannelKey(3), 0u) << where << ": drive 3 was set";
        for (const auto& [n, at] : setAt) {
            // Drives loaded anew (a restart as another model powers every drive afresh) after the
            // line need not hold the set any more.
            if (firedAt < 0 || firedAt > at) continue;
            EXPECT_EQ(FirstChannelKey(n), key) << where << ": drive " << n << " said set";
        }
        EXPECT_EQ(Log().back(), "Завершено.") << where;
        EXPECT_TRUE(dialogs->asked.empty()) << where;
    };
    DriveFault other = DriveFaults::RebootAsOtherUnidentified(2, program.dir.path(), network);
    SweepFaults(run,
                DriveFaults::NotingStep({DriveFaults::LeaveAndReturn(2, 8000 / GroupRun::kTickMs), other}, firedAt, steps),
                2);
}

}  // namespace
