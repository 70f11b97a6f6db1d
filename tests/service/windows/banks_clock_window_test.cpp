// The fault and event banks' window and the clock window on simulated drive 3: reading with the
// code texts, cancelling, clearing, saving, the answers group runs read; the clock word written,
// refused and followed.
#include "canopen/DeviceList.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NodeIdentity.h"
#include "canopen/NodeOd.h"
#include "canopen/TextBase.h"
#include "common/GuiThread.h"
#include "common/Paths.h"
#include "panels/ProfileStore.h"
#include "service/windows/Logs.h"
#include "service/windows/UnitDataSet.h"
#include "support/JournalTexts.h"
#include "support/ScriptedDialogs.h"
#include "support/SimDriver.h"
#include "ui_Logs.h"
#include "ui_UnitDataSet.h"

#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

constexpr int kNode = 3;

class DeviceWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SimDriver::Advance(1500);
        ASSERT_TRUE(SimDriver::LoadFromNode(kNode));
        BuildNodeOd(kNode);
        previousNode_ = CurrentNode.exchange(kNode);
        // The drive's text base, as the program has it once the dictionary is loaded.
        TTextSetDimContainer base;
        std::string error;
        ASSERT_TRUE(ReadTextBaseFile(fs::path(MOVARA_BIN_DIR) / "coTextBase_5A3C9E01.xml", base, &error)) << error;
        ReplaceTextBase(CO_OD[kNode].manufacturerKey, std::move(base));
        TProfileFull& p = store.ActiveProfile;
        p.FileName = "sd4.xml";
        p.LE_ReqDat1Index = p.LE_AnsDat1Index = p.LE_DataL1Index = p.LE_DataH1Index = 0x2506;
        p.LE_ReqDat1Subindex = 1;
        p.LE_AnsDat1Subindex = 2;
        p.LE_DataL1Subindex = 3;
        p.LE_DataH1Subindex = 4;
        previousStore_ = SetProfileStore(&store);
    }
    void TearDown() override
    {
        SetProfileStore(previousStore_);
        CurrentNode = previousNode_;
        FreeNodeOd(CO_OD[kNode]);
        ClearTextBases();
    }

    // The bank reader one step per bus millisecond, until the window's buttons come back.
    bool RunBank(TFormLogs& w, int maxMs = 200000)
    {
        for (int t = 0; t < maxMs; ++t) {
            ProcessPostedGuiWork();
            if (!w.LogsDownloader() && w.ui()->SaveLogs->isEnabled()) return true;
            if (TLogsDownloader* d = w.LogsDownloader()) d->TimerCalc();
            SimDriver::Advance(1);
        }
        return false;
    }
    static QString Cell(TFormLogs& w, int row, int column)
    {
        const QTableWidgetItem* item = w.ui()->StringGridLogs->item(row, column);
        return item ? item->text() : QString();
    }

    SimDriver drv;
    ScopedDialogs dialogs;
    TProfileStore store;

private:
    int previousNode_ = -1;
    TProfileStore* previousStore_ = nullptr;
};

}  // namespace

TEST_F(DeviceWindowTest, TheFaultBankIsReadWithItsTextsAndSaved)
{
    SimDriver::Sim("node 3 fault 4 17");
    SimDriver::Sim("node 3 fault 1 0");
    TFormLogs w;
    w.ManualSteps = true;
    w.ReadOnShow = true;
    w.show();
    ASSERT_TRUE(RunBank(w));
    EXPECT_EQ(w.LastResult, TFormLogs::Result::Ok);
    EXPECT_EQ(w.windowTitle(), "Банк аварий");
    EXPECT_EQ(w.ui()->StringGridLogs->rowCount(), 50);
    EXPECT_EQ(w.ui()->ProgressBar1->value(), 0);
    EXPECT_EQ(Cell(w, 0, 0), "2") << "the newest first, by running number";
    EXPECT_EQ(Cell(w, 0, 1), "Перегрузка по току(1)");
    EXPECT_EQ(Cell(w, 1, 1), "Перегрев радиатора(4)");
    EXPECT_EQ(Cell(w, 1, 3), "17");
    EXPECT_TRUE(Cell(w, 0, 2).startsWith("20")) << Cell(w, 0, 2).toStdString();
    EXPECT_EQ(Cell(w, 2, 1), "Нет аварии(0)");
    const std::vector<BankRow> table = w.Table();
    ASSERT_EQ(table.size(), 51u);
    EXPECT_EQ(table[0][1], "Текст аварии");

    // Unattended save: the folder and the device's name made a file name.
    QTemporaryDir dir;
    w.AutoSave = true;
    w.AutoSaveFolder = PathFromText(dir.path().toStdString());
    w.DeviceName = "A/B:C";
    w.NodeNumber = 5;
    w.SaveLogsClick();
    ASSERT_EQ(w.SavedFile(), w.AutoSaveFolder / "A_B_C_5_faultlog.txt");
    std::string bytes;
    ReadFileBytes(w.SavedFile(), bytes);
    EXPECT_EQ(bytes, BankFileText(table));
    // A folder that is not there: said, and no file to report.
    w.Quiet = true;
    w.AutoSaveFolder = w.AutoSaveFolder / "missing";
    w.SaveLogsClick();
    EXPECT_TRUE(w.SavedFile().empty());
    EXPECT_FALSE(w.LastMessage.empty());
    EXPECT_TRUE(dialogs->asked.empty());
}

TEST_F(DeviceWindowTest, EventsWithoutTheProfilesEnumerationAndAClearReadAgain)
{
    TFormLogs w;
    w.ManualSteps = true;
    w.show();
    w.UpdateLogsClick(TLogsDownloader::kEvents);
    ASSERT_TRUE(RunBank(w));
    EXPECT_EQ(Cell(w, 0, 1), "Событие: 1 (укажите в профиле № перечисления)") << "the power-on event";

    w.NoResetQuestion = true;
    w.ReseLogsClick(TLogsDownloader::kEvents);
    ASSERT_TRUE(RunBank(w));
    EXPECT_EQ(w.LastResult, TFormLogs::Result::Ok);
    EXPECT_EQ(Cell(w, 0, 0), "0") << "the bank read again after the clear, empty";
    EXPECT_TRUE(dialogs->asked.empty());
}

TEST_F(DeviceWindowTest, FailuresCancelAndTheWindowGoingAway)
{
    TFormLogs w;
    w.ManualSteps = true;
    w.show();
    // Without the profile's objects: said, and the buttons usable again.
    store.ActiveProfile.FileName.clear();
    w.UpdateLogsClick(TLogsDownloader::kFaults);
    EXPECT_EQ(w.LastResult, TFormLogs::Result::Failed);
    EXPECT_TRUE(w.ui()->UpdateFaults->isEnabled());
    ASSERT_EQ(dialogs->Messages().size(), 1);
    EXPECT_EQ(dialogs->Messages()[0], "Ошибка: в настройках не определены адреса, с которыми работает банк аварий и событий");
    store.ActiveProfile.FileName = "sd4.xml";

    // The driver refuses for good: failed, with the bank's message.
    SimDriver::Sim("requests refuse 2000");
    w.UpdateLogsClick(TLogsDownloader::kFaults);
    ASSERT_TRUE(RunBank(w));
    EXPECT_EQ(w.LastResult, TFormLogs::Result::Failed);
    EXPECT_EQ(dialogs->Messages().last(), "Ошибка при операции с банком аварий");
    SimDriver::Sim("requests refuse 0");

    // Cancelled after ten records: the others stay empty.
    w.UpdateLogsClick(TLogsDownloader::kFaults);
    for (int t = 0; t < 200000 && w.ui()->ProgressBar1->value() < 20; ++t) {
        ProcessPostedGuiWork();
        w.LogsDownloader()->TimerCalc();
        SimDriver::Advance(1);
    }
    w.ButtonChancelLoadClick();
    ASSERT_TRUE(RunBank(w));
    EXPECT_EQ(w.LastResult, TFormLogs::Result::Cancelled);
    EXPECT_EQ(Cell(w, 9, 0), "0");
    EXPECT_EQ(Cell(w, 10, 0), "");
    EXPECT_EQ(Cell(w, 49, 1), "");

    // Gone in the middle of a read on its own timer: nothing runs on afterwards.
    auto running = std::make_unique<TFormLogs>();
    running->show();
    running->UpdateLogsClick(TLogsDownloader::kFaults);
    SimDriver::Advance(30);
    running.reset();
    ProcessPostedGuiWork();
}

// The window holds the drive it was shown for. Once that drive restarted, or is off the bus past the
// heartbeat time-out, or another tab is current, a read and a clear are refused with a line that says
// so and send nothing: the bank keeps its records. A read going on when the drive restarts ends with
// that line. (A drive that came back after its tab went is the program's: the group sweep.)
TEST_F(DeviceWindowTest, ReadsAndClearsOnlyTheDriveItWasShownFor)
{
    const std::string lost = "Устройство (узел 3) больше не доступно: откройте окно заново";
    const struct {
        const char* name;
        std::function<void()> fault;
    } cases[] = {
        {"the drive restarted",
         [] {
             SimDriver::Sim("node 3 reboot");
             SimDriver::Advance(1000);
         }},
        {"the drive off the bus", [] {
             SimDriver::Sim("node 3 leave");
             SimDriver::Advance(6000);
         }},
        {"another tab current", [] { CurrentNode = 5; }},
    };
    SimDriver::Sim("node 3 fault 4 17");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFormLogs w;
        w.ManualSteps = true;
        w.NoResetQuestion = true;
        w.show();
        c.fault();
        for (const bool clear : {false, true}) {
            if (clear) w.ReseLogsClick(TLogsDownloader::kFaults);
            else w.UpdateLogsClick(TLogsDownloader::kFaults);
            EXPECT_EQ(w.LastResult, TFormLogs::Result::Failed);
            EXPECT_EQ(dialogs->Messages().last().toStdString(), lost);
            EXPECT_EQ(w.LogsDownloader(), nullptr) << "nothing runs";
            EXPECT_TRUE(w.ui()->UpdateFaults->isEnabled());
        }
        CurrentNode = kNode;
    }
    SimDriver::Sim("node 3 return");
    SimDriver::Advance(1500);
    // The bank was not cleared.
    TFormLogs fresh;
    fresh.ManualSteps = true;
    fresh.show();
    fresh.UpdateLogsClick(TLogsDownloader::kFaults);
    ASSERT_TRUE(RunBank(fresh));
    EXPECT_EQ(Cell(fresh, 0, 1), "Перегрев радиатора(4)");

    // A restart in the middle of a read.
    fresh.UpdateLogsClick(TLogsDownloader::kFaults);
    for (int t = 0; t < 30; ++t) {
        fresh.LogsDownloader()->TimerCalc();
        SimDriver::Advance(1);
    }
    SimDriver::Sim("node 3 reboot");
    SimDriver::Advance(1);
    ASSERT_TRUE(RunBank(fresh));
    EXPECT_EQ(fresh.LastResult, TFormLogs::Result::Failed);
    EXPECT_EQ(dialogs->Messages().last().toStdString(), lost);
}

TEST_F(DeviceWindowTest, TheClockIsWrittenToTheNodeItWasOpenedFor)
{
    const int32_t clock = FindOdElement(0x250F, 0, CO_OD[kNode]);
    ASSERT_GE(clock, 0);
    TFormDataTime w;
    w.ClockElement = clock;
    w.ClockValue = EncodeDateTime(2024, 3, 15, 8, 0, 0);
    w.show();
    EXPECT_EQ(w.ui()->Edit1->text(), "08:00:00");
    EXPECT_EQ(w.ui()->DateEdit1->date(), QDate(2024, 3, 15));
    EXPECT_EQ(w.ui()->DateEdit1->displayFormat(), "dd.MM.yyyy");

    // Not a time: refused, the window stays, nothing sent.
    w.ui()->Edit1->setText("ab:cd");
    w.ui()->Button1->click();
    EXPECT_TRUE(w.isVisible());
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_EQ(dialogs->asked[0].text, "Время не распознано: введите его как чч:мм:сс");

    // Refused by the driver: said, the window stays.
    SimDriver::Sim("requests refuse 1");
    w.ui()->Edit1->setText("13:05:09");
    w.ui()->Button1->click();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(dialogs->Messages().last(), "Сетевая ошибка при установке даты, попробуйте еще раз");

    // Another tab chosen meanwhile: the write still goes to node 3; it closes on acceptance.
    CurrentNode = 5;
    w.ui()->Button1->click();
    EXPECT_FALSE(w.isVisible());
    SimDriver::Advance(20);
    EXPECT_EQ(std::stoul(SimDriver::Sim("node 3 get 0x250F 0")), 0x79B0D149u);
    SimDriver::Advance(2000);
    EXPECT_EQ(std::stoul(SimDriver::Sim("node 3 get 0x250F 0")), 0x79B0D149u + 2) << "the drive's clock runs on";
    CurrentNode = kNode;
}

TEST_F(DeviceWindowTest, AWriteThatFailsAfterItsAcceptanceGoesToTheJournal)
{
    ErrorsJournal().Clear();
    const int32_t clock = FindOdElement(0x250F, 0, CO_OD[kNode]);
    TFormDataTime w;
    w.ClockElement = clock;
    w.ClockValue = EncodeDateTime(2024, 3, 15, 13, 5, 9);
    w.show();
    SimDriver::Sim("node 3 abort 0x250F 0 0x08000000 100");
    w.ui()->Button1->click();
    EXPECT_FALSE(w.isVisible());
    for (int t = 0; t < 20000 && JournalTexts().empty(); ++t) {
        SimDriver::Advance(1);
        QCoreApplication::processEvents();
    }
    ASSERT_FALSE(JournalTexts().empty());
    EXPECT_EQ(JournalTexts().back(), "Не удалось установить время устройства");
    SimDriver::Sim("node 3 abort clear");
}
