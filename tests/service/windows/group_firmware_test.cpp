// Group runs through the drives' bootloaders over the simulated network: the reboot of several
// drives (each back in its application with its tab; a bootloader that never answers stops the
// run), and programming several drives with the first programmer (each drive's flash holds the
// image and it runs again; a run without an image fails its first drive with the programmer's own
// lines). The programming page's file button and level. No run asks the user anything.
#include "ui_Unit1.h"  // before the fixture, which uses the forms
#include "ui_UnitGroupOperations.h"
#include "ui_UnitProgrammer.h"
#include "GroupFixture.h"
#include "canopen/HashCheck.h"
#include "common/Numbers.h"
#include "firmware/FirmwareFolders.h"
#include "firmware/windows/UnitProgrammer.h"
#include "panels/ProfileStore.h"
#include "support/FaultSweep.h"
#include "tests/firmware/SimBoot.h"

#include <gmock/gmock.h>

namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

std::string BootMode(int node) { return SimDriver::Sim("node " + std::to_string(node) + " boot mode"); }

struct GroupFirmwareTest : GroupTest {
    // A period, the programmer's run stepped by hand (2 ms of bus time a step) when one goes on.
    void ProgrammerPeriod()
    {
        ProgrammerV1& machine = FormProgrammer->Machine();
        if (!machine.Idle()) {
            machine.StopTimer();
            for (int i = 0; i < 125 && !machine.Idle(); ++i) {
                machine.Step();
                SimDriver::Advance(2);
            }
            ProcessPostedGuiWork();
            FormProgrammer->Timer1Timer();
        }
        Period();
    }
    // Periods with the programmer's steps until the run has ended.
    bool RunWithProgrammerToEnd(int maxPeriods = 4000)
    {
        for (int p = 0; p < maxPeriods; ++p) {
            ProgrammerPeriod();
            if (win->Run().Idle()) return true;
        }
        return false;
    }
    void Converter()
    {
        program.dir.Write("fw/servo.out", "linker output");
        WriteConverterStandIn(program.dir.path(), expected);
    }
    bool TabsBack(const std::set<int>& nodes)
    {
        return program.TickUntil(
            [&] {
                for (const int n : nodes)
                    if (DeviceTabOfNode(n) < 0) return false;
                return true;
            },
            400);
    }
    SectionList expected;
};

TEST_F(GroupFirmwareTest, RebootTakesEveryDriveThroughItsBootloaderAndBack)
{
    ProgramSettings.ODAutoCheck = true;
    const std::set<int> nodes{2, 3, 6};  // both models: either programmer's bootloader
    Check(nodes);
    // A value that only the running application holds is gone after a restart.
    for (const int n : {1, 2, 3, 6}) Set(n, 0x2900, 1, 4321);
    ASSERT_NO_FATAL_FAILURE(Start(PAGE_REBOOT));
    ASSERT_TRUE(RunToEnd());
    std::vector<std::string> expected{"Начата операция перезагрузки устройств"};
    for (const int n : nodes) expected.push_back(NodeLine(n) + " - перезагружен.");
    expected.push_back("Завершено.");
    EXPECT_THAT(Log(), ElementsAreArray(expected));
    EXPECT_TRUE(ProgramSettings.ODAutoCheck);
    EXPECT_FALSE(DictionaryChecksHeld());
    ASSERT_TRUE(TabsBack(nodes));
    for (const int n : nodes) {
        EXPECT_EQ(BootMode(n), "application") << n;
        EXPECT_NE(Get(n, 0x2900, 1), "4321") << n;
    }
    EXPECT_EQ(Get(1, 0x2900, 1), "4321") << "an unchecked drive is left alone";
    EXPECT_TRUE(dialogs->asked.empty());
    // The restarts were the run's own: none is said as one nobody commanded.
    for (int t = 0; t < 60; ++t) Period();
    EXPECT_THAT(JournalTexts(), Not(Contains(HasSubstr("перезапустилось"))));
}

TEST_F(GroupFirmwareTest, ADriveThatAnswersNoMoreStopsTheRun)
{
    ProgramSettings.ODAutoCheck = true;
    Check({2, 3, 6});
    // Drive 3 answers no request any more: twelve reads of 0x2701.0C go unanswered.
    SimDriver::Sim("node 3 silent on");
    ASSERT_NO_FATAL_FAILURE(Start(PAGE_REBOOT));
    ASSERT_TRUE(RunToEnd(4000));
    EXPECT_THAT(Log(), ElementsAreArray({std::string("Начата операция перезагрузки устройств"),
                                          NodeLine(2) + " - перезагружен.",
                                          std::string("Ошибка получения ответа 2701.0C, sdo не возвращается"),
                                          NodeLine(3) + " - ошибка!",
                                          std::string("Дальнейшая перезагрузка остановлена - разбирайтесь с проблемой."),
                                          std::string("Завершено.")}));
    EXPECT_EQ(BootMode(6), "application");
    EXPECT_TRUE(ProgramSettings.ODAutoCheck);
    EXPECT_FALSE(DictionaryChecksHeld());
}

TEST_F(GroupFirmwareTest, ProgrammingWritesTheImageIntoEveryDrive)
{
    Converter();
    // After each run the programmer has the drive identified again while the group goes on.
    ProgramSettings.ODAutoCheck = true;
    const std::set<int> nodes{1, 2, 3};
    Check(nodes);
    U().EditProgrammerFile->setText(QString::fromStdString(PathText(program.dir / "fw/servo.out")));
    U().cbSetErasableSectorsMask->setChecked(false);
    FormProgrammer->ui()->cbSetErasableSectorsMask->setChecked(true);
    ASSERT_NO_FATAL_FAILURE(Start(PAGE_PROGRAMMING));
    ASSERT_TRUE(RunWithProgrammerToEnd());
    std::vector<std::string> expectedLog{"Начата операция программирования"};
    for (const int n : nodes) expectedLog.push_back(NodeLine(n) + " прошит.");
    expectedLog.push_back("Завершено.");
    EXPECT_THAT(Log(), ElementsAreArray(expectedLog));
    EXPECT_FALSE(FormProgrammer->ui()->cbSetErasableSectorsMask->isChecked()) << "the group's mask choice";
    EXPECT_TRUE(FormProgrammer->ui()->CheckBoxRudeInterp->isChecked());
    EXPECT_FALSE(FormProgrammer->isVisible());
    for (const int n : nodes) {
        EXPECT_EQ(BootDump(program.dir.path(), n, 1), DumpOf(expected)) << n;
        EXPECT_EQ(BootMode(n), "application") << n;
    }
    EXPECT_EQ(BootDump(program.dir.path(), 4, 1), "") << "an unchecked drive is left alone";
    EXPECT_TRUE(TabsBack(nodes));
    EXPECT_TRUE(dialogs->asked.empty());
    // The restarts were the programmer's own: none is said as one nobody commanded.
    for (int t = 0; t < 60; ++t) Period();
    EXPECT_THAT(JournalTexts(), Not(Contains(HasSubstr("перезапустилось"))));
}

// Group programming of three drives with a firmware that raises their revision: the drive each
// programmer's run restarts into shows another identity than the node's tab did, and it is the one
// programmed, whether the programmer has the node identified again itself (the setting "check the
// dictionary automatically") or the core does after the run. Every node is said programmed, and each
// drive holds the image and runs the new firmware.
TEST_F(GroupFirmwareTest, AFirmwareOfAnotherRevisionCountsAsProgrammed)
{
    Converter();
    const fs::path network = program.dir / "simnet" / "network8.xml";
    constexpr uint32_t kRevision = 0x30B10304, kRaised = 0x30B20001;
    std::string model;
    ASSERT_TRUE(ReadFileBytes(program.dir / "simnet" / "sd4.xml", model));
    const std::string revision = FormatC("value=\"0x%08X\"", kRevision);
    const size_t at = model.find(revision);
    ASSERT_NE(at, std::string::npos);
    model.replace(at, revision.size(), FormatC("value=\"0x%08X\"", kRaised));
    const fs::path variant = program.dir / "sd4-raised.xml";
    ASSERT_TRUE(WriteFileAtomic(variant, model));
    const std::set<int> nodes{1, 2, 3};
    for (const bool autoCheck : {true, false}) {
        SCOPED_TRACE(autoCheck ? "checked automatically" : "not checked automatically");
        // Fresh drives, each of the three taking the new model when it first runs the image.
        SimDriver::Sim("network load " + network.string());
        for (const int n : nodes)
            SimDriver::Sim("node " + std::to_string(n) + " boot variant " + std::to_string(expected.ImageChecksum()) +
                           " " + PathText(variant));
        ASSERT_NO_FATAL_FAILURE(WaitForTheDrives(nodes));
        // ... their tabs showing the revision they have (after the case before, the raised one).
        ASSERT_TRUE(program.TickUntil([&] {
            for (const int n : nodes) {
                const int tab = DeviceTabOfNode(n);
                if (tab < 0 || DeviceList[static_cast<size_t>(tab)].revision != kRevision || NodeIdentityPending(n))
                    return false;
            }
            return true;
        }, 200));
        FormProgrammer->close();
        U().RichEditLog->clear();
        ProgramSettings.ODAutoCheck = autoCheck;
        Check(nodes);
        U().EditProgrammerFile->setText(QString::fromStdString(PathText(program.dir / "fw/servo.out")));
        ASSERT_NO_FATAL_FAILURE(Start(PAGE_PROGRAMMING));
        ASSERT_TRUE(RunWithProgrammerToEnd());
        std::vector<std::string> expectedLog{"Начата операция программирования"};
        for (const int n : nodes) expectedLog.push_back(NodeLine(n) + " прошит.");
        expectedLog.push_back("Завершено.");
        EXPECT_THAT(Log(), ElementsAreArray(expectedLog));
        for (const int n : nodes) {
            EXPECT_TRUE(BootDump(program.dir.path(), n, 1) == DumpOf(expected)) << n << " holds the image";
            EXPECT_EQ(BootMode(n), "application") << n;
            EXPECT_EQ(Get(n, 0x1018, 3), std::to_string(kRaised)) << n << " runs the new firmware";
        }
        EXPECT_TRUE(dialogs->asked.empty());
    }
}

// Group programming of nodes 1 and 2, node 2 taken from the run before a period: off the bus past the
// heartbeat time-out and back, or restarted as another model that is not identified. When node 2's
// tab goes once it was chosen, the next one, node 3's (whose dictionary is loaded), becomes current:
// the run never programs a drive it did not choose (node 3 and every other unchecked drive keep their
// flash and run their application), says a node programmed only when it holds the image, and asks
// the user nothing.
TEST_F(GroupFirmwareTest, SweepTheNodeTakenFromTheRun)
{
    Converter();
    // Node 3's dictionary is loaded (the user looked at its tab): a Go on it would find its objects.
    ASSERT_TRUE(program.LoadTab(DeviceTabOfNode(3)));
    const fs::path network = program.dir / "simnet" / "network8.xml";
    const std::string image = DumpOf(expected);
    int steps = 0, programmed = 0, firedAt = -1;
    std::map<int, int> doneAt;  // node: the step by which it took its run's final reboot
    SweepRun run;
    run.start = [&] {
        // Fresh drives of the eight, all seen by the program, no run, the programmer closed.
        SimDriver::Sim("network load " + network.string());
        for (int n = 1; n <= kDrives; ++n) SimDriver::Sim("node " + std::to_string(n) + " boot startup 20");
        ASSERT_NO_FATAL_FAILURE(WaitForTheDrives({2}));
        FormProgrammer->close();
        U().RichEditLog->clear();
        steps = 0;
        firedAt = -1;
        doneAt.clear();
        Check({1, 2});
        U().EditProgrammerFile->setText(QString::fromStdString(PathText(program.dir / "fw/servo.out")));
        ASSERT_NO_FATAL_FAILURE(Start(PAGE_PROGRAMMING));
    };
    run.step = [&] {
        ProgrammerPeriod();
        const ProgrammerV1& machine = FormProgrammer->Machine();
        if (machine.ProgrammingDone() == 1 && !doneAt.count(machine.Node())) doneAt[machine.Node()] = steps;
        ++steps;
        // A run that failed its node leaves the programmer's own run to end on the programmer's
        // watch of its drive, as its timer goes on in the program.
        return !win->Run().Idle() || !FormProgrammer->Machine().Idle();
    };
    run.progress = [&] {
        const ProgrammerV1& m = FormProgrammer->Machine();
        return uint64_t(win->Run().OpState) << 48 | uint64_t(uint32_t(m.State())) << 16 | uint64_t(m.PacketsSent());
    };
    run.check = [&](const std::string& where) {
        SimDriver::Advance(500);
        for (const int n : {3, 4, 5, 6, 7, 8}) {
            EXPECT_EQ(BootMode(n), "application") << where << ": node " << n;
            EXPECT_TRUE(BootDump(program.dir.path(), n, 1).empty()) << where << ": node " << n << " programmed";
        }
        for (const int n : {1, 2}) {
            if (!Logged(NodeLine(n) + " прошит.")) continue;
            ++programmed;
            // Drives powered up afresh (a restart as another model loads every drive anew) once the
            // node had taken its final reboot need not hold the image.
            const bool freshAfter = firedAt >= 0 && doneAt.count(n) && firedAt >= doneAt[n];
            if (!freshAfter) {
                EXPECT_TRUE(BootDump(program.dir.path(), n, 1) == image) << where << ": node " << n << " said programmed";
            }
        }
        EXPECT_EQ(Log().back(), "Завершено.") << where;
        EXPECT_TRUE(dialogs->asked.empty()) << where;
    };
    // Every step for the drive off the bus: its tab goes 5 s later, at one step of the run only.
    SweepFaults(run, DriveFaults::NotingStep({DriveFaults::LeaveAndReturn(2, 24)}, firedAt, steps));
    SweepFaults(run,
                DriveFaults::NotingStep({DriveFaults::RebootAsOtherUnidentified(2, program.dir.path(), network)},
                                        firedAt, steps),
                4);
    EXPECT_GT(programmed, 0);
}

TEST_F(GroupFirmwareTest, ProgrammingWithoutAnImageFailsTheFirstDriveWithTheProgrammersLines)
{
    Check({1, 2});
    U().EditProgrammerFile->setText(QString::fromStdString(PathText(program.dir / "fw/missing.out")));
    ASSERT_NO_FATAL_FAILURE(Start(PAGE_PROGRAMMING));
    ASSERT_TRUE(RunWithProgrammerToEnd());
    const std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log.front(), "Начата операция программирования");
    EXPECT_THAT(log, ::testing::Contains("Ошибка: файл не загружен"));
    EXPECT_EQ(log[log.size() - 3], NodeLine(1) + " ошибка!");
    EXPECT_EQ(log[log.size() - 2], "Дальнейшая прошивка остановлена - разбирайтесь с проблемой.");
    EXPECT_EQ(log.back(), "Завершено.");
    EXPECT_THAT(log, ::testing::Not(::testing::Contains(NodeLine(2) + " ошибка!")));
    EXPECT_TRUE(FormProgrammer->isVisible()) << "the programmer stays open on failure";
    EXPECT_TRUE(dialogs->asked.empty()) << "no box, even for the file that is not there";
    FormProgrammer->close();
}

TEST_F(GroupFirmwareTest, TheFirmwareFileOutsideTheProfilesMaskIsAskedAbout)
{
    TProfileStore store;
    TProfileStore* previous = SetProfileStore(&store);
    store.ActiveProfile.FileName = "servo.xml";
    store.ActiveProfile.Product_Code_Low = 7;
    store.ActiveProfile.FirmwareFileMask = "X*.out";
    RememberFirmwareFolder(7, PathText(program.dir / "fw" / "old.out"));
    const std::string chosen = PathText(program.dir / "fw" / "servo.out");
    U().EditProgrammerFile->setText("before.out");

    dialogs->AnswerPath(QString::fromStdString(chosen));
    dialogs->Answer(MsgResult::No);
    U().SpeedButtonProg->click();
    ASSERT_EQ(dialogs->asked.size(), 2u);
    EXPECT_EQ(dialogs->asked[0].initialPath.toStdString(), PathText(program.dir / "fw") + "/") << "the profile's folder";
    EXPECT_EQ(dialogs->asked[0].filter, "Binary output files (*.out);;Executable and Linkable Format (*.elf)");
    EXPECT_EQ(dialogs->asked[1].text, "Имя файла 'servo.out' не соответствует маске 'X*.out' в настройках профиля\r\n\t"
                                      "Продолжить?");
    EXPECT_EQ(U().EditProgrammerFile->text(), "before.out");

    dialogs->AnswerPath(QString::fromStdString(chosen));
    dialogs->Answer(MsgResult::Yes);
    U().SpeedButtonProg->click();
    EXPECT_EQ(U().EditProgrammerFile->text().toStdString(), chosen);

    // A name that fits the mask, in any case, is taken without a question.
    store.ActiveProfile.FirmwareFileMask = "SERVO*.OUT";
    dialogs->AnswerPath(QString::fromStdString(chosen));
    U().SpeedButtonProg->click();
    EXPECT_EQ(dialogs->asked.size(), 5u);
    SetProfileStore(previous);
}

TEST_F(GroupFirmwareTest, TheLowestLevelHidesTheMaskAndRefusesProgramming)
{
    win->hide();
    CurrentAccess.Level = ACCESS_USER;
    win->show();
    win->Timer1->stop();
    EXPECT_TRUE(U().cbSetErasableSectorsMask->isHidden());
    EXPECT_TRUE(U().EditErasableSectorsMask->isHidden());
    EXPECT_FALSE(U().panelLowAccessLevel1->isHidden());
    Check({1});
    ASSERT_NO_FATAL_FAILURE(Start(PAGE_PROGRAMMING));
    EXPECT_TRUE(win->Run().Idle());
    EXPECT_EQ(Log().back(), "Недостаточный уровень доступа для данной операции");
    EXPECT_FALSE(FormProgrammer->isVisible());
}

}  // namespace
