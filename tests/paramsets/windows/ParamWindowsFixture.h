// The whole program on the simulated network with drive 3's dictionary loaded, for the tests of the
// parameter-set windows: the windows step their transfers on the test's command (one step per bus
// millisecond), and every question goes to a scripted dialog service. Include "ui_Unit1.h" before it.
#pragma once

#include "canopen/ValueTexts.h"
#include "common/GuiThread.h"
#include "common/Numbers.h"
#include "paramsets/OdDownloader.h"
#include "paramsets/ParamsFile.h"
#include "shell/windows/ProgramFixture.h"
#include "canopen/AccessLevels.h"
#include "support/FaultSweep.h"
#include "support/Guards.h"
#include "support/RamOnlyValues.h"
#include "support/ScriptedDialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeWidget>
#include <regex>

struct ParamWindowsTest : ::testing::Test {
    static constexpr int kNode = 3;

    void SetUp() override
    {
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
        program.form->ButtonConnectClick();
        ASSERT_TRUE(program.TickUntil([&] { return program.Loaded(kNode); }, 400));
        SimDriver::Sim("node 3 dynamics off");
        CurrentAccess.Level = ACCESS_MASTER;
        productCode = SimDriver::Sim("node 3 get 0x1018 2");
    }
    void TearDown() override
    {
        CurrentAccess = AccessBlock();
        ProcessPostedGuiWork();
    }

    // The drive's values read into `copy` and saved as a parameter-set file, marked as the quick
    // save marks them.
    fs::path SaveDriveSet(const std::string& name, TNodeRecord& copy)
    {
        CopyNodeOd(CO_OD[kNode], copy);
        TodDownloader d(copy, kNode, nullptr, nullptr);
        EXPECT_TRUE(Drive(&d));
        const fs::path file = program.dir / name;
        std::string error;
        EXPECT_TRUE(WriteParamsFile(file, copy, QuickSaveMarks(copy), InfoValueFrom::ValueAndUnits, &error)) << error;
        return file;
    }

    // Changes the attributes of one element's record in a saved file.
    static void EditRecord(const fs::path& file, int index, int subindex, const std::string& attribute,
                           const std::string& value)
    {
        std::string bytes;
        ASSERT_TRUE(ReadFileBytes(file, bytes));
        const std::string key = "co_index=\"" + std::to_string(index) + "\" co_subindex=\"" + std::to_string(subindex) + "\"";
        const size_t found = bytes.find(key);
        ASSERT_NE(found, std::string::npos) << key;
        const size_t at = bytes.rfind('\n', found) + 1;
        const size_t end = bytes.find('\n', found);
        std::string line = bytes.substr(at, end - at);
        line = std::regex_replace(line, std::regex(" " + attribute + "=\"[^\"]*\""), " " + attribute + "=\"" + value + "\"");
        bytes.replace(at, end - at, line);
        ASSERT_TRUE(WriteFileAtomic(file, bytes));
    }

    // Loads another drive's dictionary and makes the first tab current again.
    void LoadSecondDrive()
    {
        Ui::TForm1& ui = *program.form->ui();
        ui.TabControl1->setCurrentIndex(1);
        ASSERT_EQ(CurrentNode.load(), 5);
        program.form->ButtonConnectClick();
        ASSERT_TRUE(program.TickUntil([&] { return program.Loaded(5); }, 400));
        ui.TabControl1->setCurrentIndex(0);
        ASSERT_EQ(CurrentNode.load(), kNode);
    }

    // One step per bus millisecond until the run ends; false when it has not in maxSteps.
    template <typename Op>
    static bool Drive(Op* op, int maxSteps = 60000, const std::function<void(int step)>& each = nullptr)
    {
        if (!op) return false;
        for (int n = 0; n < maxSteps; ++n) {
            op->TimerCalc();
            SimDriver::Advance(1);
            ProcessPostedGuiWork();
            if (each) each(n);
            if (op->Ended()) {
                ProcessPostedGuiWork();
                return true;
            }
        }
        return false;
    }

    // Runs the event loop until the condition holds (at most `ms` of wall time).
    static bool Pump(const std::function<bool()>& done, int ms = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }

    // The drive's raw value of an element.
    static uint32_t DeviceValue(int32_t index, int32_t subindex)
    {
        return static_cast<uint32_t>(
            std::stoul(SimDriver::Sim(FormatC("node 3 get 0x%X %d", unsigned(index), subindex))));
    }

    // ---- a drive that restarts during a transfer (sweeps of support/FaultSweep.h) ----

    // The forty values of support/RamOnlyValues.h as a set of the drive, nothing else marked; with
    // `memoryTail`, its last four values those the drive's memory keeps (PutMemoryTail).
    fs::path RamSetFile(const std::string& name, bool memoryTail = false)
    {
        PutRamValues(kNode, true);
        TNodeRecord copy;
        CopyNodeOd(CO_OD[kNode], copy);
        TodDownloader d(copy, kNode, nullptr, nullptr);
        EXPECT_TRUE(Drive(&d));
        const fs::path file = program.dir / name;
        std::string error;
        if (memoryTail) PutMemoryTail(copy);
        EXPECT_TRUE(WriteParamsFile(file, copy, RamOnlyMarks(copy), InfoValueFrom::ValueAndUnits, &error)) << error;
        FreeNodeOd(copy);
        return file;
    }
    // The drive and the program as before a run: the shipped model back after a restart as another
    // one, a start-up over and seen by the program (2 s of ticks), the drive started since a boot-up
    // the driver saw (so that a restart whose boot-up is lost shows; DriveFaults::WaitStarted, with
    // the program's ticks), drive 3's tab current with its dictionary.
    void SettleAfterRestart()
    {
        if (SimDriver::Sim("node 3 get 0x1018 2") != productCode)
            SimDriver::Sim("network load " + SimDriver::NetworkFile().string());
        DriveFaults::StartUnstartedNodes();
        SimDriver::Sim("node 3 dynamics off");
        for (int t = 0; t < 8; ++t) program.Tick();
        // A drive that was off the bus has its tab again once it is seen and identified.
        ASSERT_TRUE(program.TickUntil([] { return DeviceTabOfNode(kNode) >= 0; }, 100));
        if (CurrentNode.load() != kNode || !program.Loaded(kNode)) {
            const int tab = DeviceTabOfNode(kNode);
            ASSERT_GE(tab, 0);
            ASSERT_TRUE(program.LoadTab(tab));
        }
        ASSERT_EQ(CurrentNode.load(), kNode);
        ASSERT_TRUE(program.TickUntil([] { return DriveFaults::Started(kNode); }, 20));
        sweepSteps = 0;
        firedAt = -1;
    }
    // The start of every sweep run: the drive settled, its forty values in RAM put back (its own
    // values, or values the set does not hold) and an empty journal.
    void StartSweepRun(bool ownValues)
    {
        ASSERT_NO_FATAL_FAILURE(SettleAfterRestart());
        PutRamValues(kNode, ownValues);
        ErrorsJournal().Clear();
    }
    // A step of a transfer in a sweep: the transfer's step, a bus millisecond, and every 250 of them
    // the main tick, as the program runs them.
    void SweepStep(const std::function<void()>& transferStep)
    {
        transferStep();
        SimDriver::Advance(1);
        ProcessPostedGuiWork();
        if (++sweepSteps % program.form->TimerMain->interval() == 0) program.form->TimerMainTimer();
    }
    // The restarts a sweep fires: with its boot-up, with the boot-up lost, with the boot-up late, as
    // another model.
    std::vector<DriveFault> Restarts()
    {
        return DriveFaults::NotingStep({DriveFaults::Reboot(kNode), DriveFaults::RebootBootUpLost(kNode),
                                        DriveFaults::RebootHeld(kNode), DriveFaults::RebootAsOther(kNode, program.dir.path())},
                                       firedAt, sweepSteps);
    }
    // A loose cable: the drive answers in its new life for a second before its heartbeat shows the
    // restart. Fired before a run's last stretch, it shows while the run goes on, as a restart whose
    // boot-up was lost does (Restarts): a sweep fires it near the run's end only (ProgressWithin,
    // ReadNearItsEnd, LoadNearItsEnd).
    std::vector<DriveFault> LooseCables() { return DriveFaults::NotingStep({DriveFaults::LooseCable(kNode)}, firedAt, sweepSteps); }
    // Moments before the program knows drive 3 again: main ticks after its boot-up (none: the restart
    // not seen yet; one: seen, and the drive being identified again).
    struct NotYetKnown {
        const char* what;
        int ticks;
    };
    static constexpr NotYetKnown kNotYetKnownAgain[] = {{"the restart not yet seen by the program", 0},
                                                        {"seen, not yet identified", 1}};
    // Drive 3 restarts as another model; its boot-up has come and `ticks` main ticks followed: its
    // tab still shows the device before.
    void RestartAsOtherNotYetKnown(int ticks)
    {
        DriveFaults::RebootAsOther(kNode, program.dir.path()).fire();
        SimDriver::Advance(600);  // its start-up, and its boot-up
        for (int t = 0; t < ticks; ++t) program.form->TimerMainTimer();
        const int tab = DeviceTabOfNode(kNode);
        ASSERT_GE(tab, 0);
        ASSERT_EQ(std::to_string(DeviceList[static_cast<size_t>(tab)].productCode), productCode)
            << "the tab still shows the device before";
    }
    // Steps a transfer to its end as the program runs it (SweepStep); false when it has not ended.
    template <typename Op>
    bool DriveAsTheProgram(Op* op, int maxSteps = 120000)
    {
        for (int n = 0; n < maxSteps && !op->Ended(); ++n) SweepStep([&] { op->TimerCalc(); });
        return op->Ended();
    }
    // The drive leaves for good: off the bus past its heartbeat time-out (its tab goes, drive 5's
    // becomes current) and back 7 s later, or restarted as another model that cannot be identified.
    std::vector<DriveFault> Departures()
    {
        return DriveFaults::NotingStep({DriveFaults::LeaveAndReturn(kNode, 7000),
                                        DriveFaults::RebootAsOtherUnidentified(kNode, program.dir.path())},
                                       firedAt, sweepSteps);
    }
    // After a load that said "Завершено.": the drive holds every value of the set, unless the
    // restart fell after the heartbeat that confirmed the drive's life left it: before one of the
    // load's last two steps (the frame the drive sent right before its restart arrives in the step
    // after, and the load ends in the next).
    void ExpectSetHeld(const std::string& where, bool memoryTail = false)
    {
        if (firedAt < sweepSteps - 2)
            ExpectRamValuesHeld(kNode, where + " (fired before step " + std::to_string(firedAt) + " of " +
                                           std::to_string(sweepSteps) + ")",
                                memoryTail);
    }
    // After a save: a file it wrote holds the values of one life of the drive.
    static void ExpectOneLife(const fs::path& file, const std::string& where)
    {
        std::error_code ec;
        if (!fs::exists(file, ec)) return;
        TNodeRecord image;
        CheckedVector marks;
        ParamsReadOptions options;
        options.accessLevel = ACCESS_MASTER;
        ASSERT_EQ(ReadParamsImage(file, options, image, marks).status, ParamsReadStatus::Ok) << where;
        const auto [own, memory] = RamOrMemory(image);
        EXPECT_TRUE(own == 0 || memory == 0) << where << ": " << own << " of RAM, " << memory << " of the memory";
        FreeNodeOd(image);
    }

    // A picture of the window in the build folder, to look at.
    static void Picture(QWidget* window, const std::string& name)
    {
        const fs::path folder = fs::path(MOVARA_BIN_DIR).parent_path() / "screenshots";
        fs::create_directories(folder);
        QApplication::processEvents();  // the layout settles
        window->grab().save(QString::fromStdString((folder / name).string()));
    }

    ScopedDialogs dialogs;  // before the program: its windows may ask at start-up
    ProgramOnSimNet program;
    SeparatorGuard separator{','};
    std::string productCode;  // drive 3's, as the shipped network has it
    int sweepSteps = 0;       // of a sweep's run
    int firedAt = -1;         // the step the run's fault fell before
};

// The marks of a check tree by absolute index (true: image "checked").
inline CheckedVector TreeMarks(const TNodeRecord& od, const QTreeWidget* tree, const OdTreeMap& map)
{
    CheckedVector marks;
    TreeChecksToVector(od, tree, map, marks);
    return marks;
}
