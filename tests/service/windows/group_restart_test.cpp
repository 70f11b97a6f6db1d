// Group runs over a drive that restarts while its parameters are loaded or saved: whatever step of
// the run a restart (with its boot-up, with its boot-up late, as another model) falls before, a
// node is said loaded only when it holds the set afterwards, and said saved only with a file of
// one life of the drive; the restart's node fails with the reason, and a load stops there.
#include "ui_Unit1.h"  // before the fixture, which uses the forms
#include "ui_UnitGroupOperations.h"
#include "GroupFixture.h"
#include "common/Helpers.h"
#include "support/FaultSweep.h"
#include "support/JournalTexts.h"
#include "support/RamOnlyValues.h"

#include <gtest/gtest.h>

namespace {

constexpr int kNode = 3;  // an SD-4

struct GroupRestartTest : GroupTest {
    void SetUp() override
    {
        GroupTest::SetUp();
        if (HasFatalFailure()) return;
        network = program.dir / "simnet" / "network8.xml";
        productCode = Get(kNode, 0x1018, 2);
    }

    // The drives and the program as before a run: the eight drives' models back after a restart as
    // another one, a start-up over and seen by the program, no run and no parameter window.
    void Settle()
    {
        if (Get(kNode, 0x1018, 2) != productCode) SimDriver::Sim("network load " + network.string());
        for (int n = 1; n <= kDrives; ++n) SimDriver::Sim("node " + std::to_string(n) + " dynamics off");
        ASSERT_TRUE(program.TickUntil([&] {
            const int tab = DeviceTabOfNode(kNode);
            return program.TabCount() == kDrives && tab >= 0 &&
                   DeviceList[static_cast<size_t>(tab)].typeName.str() == types[kNode];
        }, 200));
        for (int t = 0; t < 8; ++t) program.Tick();
        FormParamLoad->close();
        FormParamSave->close();
        U().RichEditLog->clear();
        ErrorsJournal().Clear();
        steps = 0;
        firedAt = -1;
        transferEndedAt = -1;
    }
    // A step of the run; the step the parameter window's transfer ended in is noted.
    bool Step()
    {
        TodDownloader* down = FormParamSave->Downloader();
        TodUploader* up = FormParamLoad->ParamsUploader ? FormParamLoad->ParamsUploader->Uploader() : nullptr;
        const bool running = (down && !down->Ended()) || (up && !up->Ended());
        PeriodStep();
        if (running && transferEndedAt < 0 && ((down && down->Ended()) || (up && up->Ended()))) transferEndedAt = steps;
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
        return DriveFaults::NotingStep({DriveFaults::Reboot(kNode), DriveFaults::RebootHeld(kNode),
                                        DriveFaults::RebootAsOther(kNode, program.dir.path(), network)},
                                       firedAt, steps);
    }
    // The lines after the first one that is `line`; empty when there is none.
    std::vector<std::string> After(const std::string& line) const
    {
        const std::vector<std::string> log = Log();
        const auto at = std::find(log.begin(), log.end(), line);
        return at == log.end() ? std::vector<std::string>{} : std::vector<std::string>(at + 1, log.end());
    }

    fs::path network;
    std::string productCode;
    int steps = 0;
    int firedAt = -1;
    int transferEndedAt = -1;
};

TEST_F(GroupRestartTest, ALoadIsSaidDoneOnlyWhenTheDriveHoldsTheSet)
{
    ASSERT_TRUE(program.LoadTab(DeviceTabOfNode(kNode)));
    PutRamValues(kNode, true);
    TNodeRecord copy;
    CopyNodeOd(CO_OD[kNode], copy);
    TodDownloader d(copy, kNode, nullptr, nullptr);
    for (int n = 0; n < 20000 && !d.Ended(); ++n) {
        d.TimerCalc();
        SimDriver::Advance(1);
        ProcessPostedGuiWork();
    }
    ASSERT_EQ(d.State(), TodDownloader::ODDOWNLOADER_READY);
    const fs::path file = program.dir / "ram.unpx";
    ASSERT_TRUE(WriteParamsFile(file, copy, RamOnlyMarks(copy), InfoValueFrom::ValueAndUnits, nullptr));
    FreeNodeOd(copy);
    U().RadioButtonLoadFromOneFile->setChecked(true);
    U().EditLoadFromOneFile->setText(QString::fromStdString(file.string()));

    const std::string loaded = NodeLine(kNode) + " - загружены параметры из " + file.string();
    int restarted = 0;
    SweepRun run;
    run.start = [&] {
        ASSERT_NO_FATAL_FAILURE(Settle());
        PutRamValues(kNode, false);
        Check({kNode});
        ASSERT_NO_FATAL_FAILURE(Start(PAGE_LOAD_FROM_FILES));
    };
    run.step = [&] { return Step(); };
    run.progress = [&] { return Progress(); };
    run.check = [&](const std::string& where) {
        // A restart after the upload's last answer is none the upload could see.
        if (Logged(loaded) && (transferEndedAt < 0 || firedAt < transferEndedAt)) ExpectRamValuesHeld(kNode, where);
        if (Logged(kUploadRestartedText)) {
            ++restarted;
            EXPECT_FALSE(Logged(loaded)) << where;
            EXPECT_EQ(After(kUploadRestartedText),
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

}  // namespace
