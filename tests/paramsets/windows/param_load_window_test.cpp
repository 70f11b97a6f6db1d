// The parameter load window on the simulated drive: a set loaded, compared and written into the
// drive, comparisons that reject elements, the refusals and the marks, the automatic run of the
// control-panel buttons, another drive current than the one compared, a drive that restarts during
// the upload, and the hand-over to the export window.
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "ParamWindowsFixture.h"
#include "common/NodeAddressObjects.h"
#include "common/Cp1251.h"
#include "paramsets/OdDownloader.h"
#include "paramsets/windows/UnitParamLoad.h"
#include "support/JournalTexts.h"
#include "ui_UnitParamLoad.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>
#include <regex>

namespace {

struct LoadWindowTest : ParamWindowsTest {
    TFormParamLoad& W() { return *FormParamLoad; }
    Ui::TFormParamLoad& U() { return *FormParamLoad->ui(); }

    void SetUp() override
    {
        ParamWindowsTest::SetUp();
        if (HasFatalFailure()) return;
        W().StepManually(true);
    }

    // The drive's values as a parameter-set file, marked as the quick save marks them.
    fs::path SaveDriveSet(const std::string& name)
    {
        TNodeRecord copy;
        const fs::path file = ParamWindowsTest::SaveDriveSet(name, copy);
        fileMarks = QuickSaveMarks(copy);
        return file;
    }

    void Load(const fs::path& file)
    {
        W().PresetFile(file.string());
        W().ButtonLoadFromFileClick();
    }
    QString Pane() const { return FormParamLoad->ui()->RichEdit1->toPlainText(); }
    QStringList PaneLines() const { return Pane().split('\n'); }
    CheckedVector Marks()
    {
        return TreeMarks(W().ParamsUploader->Image(), U().TreeView1, W().TreeMap1);
    }
    QTreeWidgetItem* ItemOf(int32_t index, int32_t subindex)
    {
        const int32_t k = FindOdElement(index, subindex, W().ParamsUploader->Image());
        return k >= 0 ? W().TreeMap1.items[static_cast<size_t>(k)] : nullptr;
    }
    // Steps the running upload to its end.
    bool Upload(const std::function<void(int)>& each = nullptr)
    {
        TodUploader* up = W().ParamsUploader ? W().ParamsUploader->Uploader() : nullptr;
        return Drive(up, 120000, each);
    }

    CheckedVector fileMarks;
};

TEST_F(LoadWindowTest, LoadsComparesAndWritesTheSetIntoTheDrive)
{
    const fs::path file = SaveDriveSet("drive.unpx");
    // The drive's settings change afterwards; the set brings them back.
    std::vector<std::pair<int, int>> changed;
    for (int32_t k = 0; k < CO_OD[kNode].num_items && changed.size() < 3; ++k)
        if (fileMarks[k]) changed.emplace_back(CO_OD[kNode].ElementAt(k)->index, CO_OD[kNode].ElementAt(k)->subindex);
    ASSERT_EQ(changed.size(), 3u);
    std::vector<uint32_t> before;
    for (const auto& [index, sub] : changed) {
        before.push_back(DeviceValue(index, sub));
        SimDriver::Sim(FormatC("node 3 set 0x%X %d %u", index, sub, before.back() ^ 1u));
        ASSERT_NE(DeviceValue(index, sub), before.back());
    }

    W().show();
    const QString caption = W().windowTitle();
    EXPECT_TRUE(W().DeviceCopyReady);
    EXPECT_EQ(W().DeviceCopyNode, kNode);
    EXPECT_GT(U().TreeView2->topLevelItemCount(), 3);
    ASSERT_EQ(U().TreeView1->topLevelItemCount(), 1);
    EXPECT_EQ(U().TreeView1->topLevelItem(0)->text(0), "Загрузите словарь из файла");
    EXPECT_EQ(ItemImage(U().TreeView1->topLevelItem(0)), CHECK_DISABLED);

    Load(file);
    ASSERT_NE(W().ParamsUploader, nullptr);
    EXPECT_EQ(W().windowTitle().toStdString(), file.string());
    EXPECT_EQ(PaneLines(), QStringList{QString::fromStdString("Словарь с переносимыми параметрами загружен из файла " +
                                                              file.string())});
    EXPECT_EQ(Marks(), fileMarks);
    EXPECT_FALSE(W().Compared);

    W().ButtonUploadingClick();
    EXPECT_EQ(dialogs->Messages(), QStringList{"Перед переносом выполните сравнение словарей параметров - словаря из "
                                               "файла и словаря текущего устройства!"});
    W().ButtonCompareClick();
    EXPECT_TRUE(W().Compared);
    EXPECT_TRUE(PaneLines().contains("Сравнение завершено."));
    EXPECT_EQ(PaneLines().last(), "Все выбранные параметры могут быть загружены.");
    EXPECT_EQ(Marks(), fileMarks);
    Picture(&W(), "param_load_window.png");

    W().ButtonUploadingClick();
    ASSERT_TRUE(W().IsBusy());
    // The tree is the upload's while it runs.
    W().TBSelectNoneClick();
    EXPECT_EQ(Marks(), fileMarks);
    ASSERT_TRUE(Upload());
    EXPECT_FALSE(W().IsBusy());
    EXPECT_EQ(W().UploadSuccess, 1);
    EXPECT_EQ(W().DifferingCount, 0);
    EXPECT_EQ(PaneLines().last(), "Завершено.");
    EXPECT_EQ(U().ProgressBar1->value(), 100);
    EXPECT_TRUE(PaneLines().contains("Загрузка выбранных параметров на текущее устройство..."));
    for (size_t i = 0; i < changed.size(); ++i)
        EXPECT_EQ(DeviceValue(changed[i].first, changed[i].second), before[i]) << i;

    W().close();
    EXPECT_EQ(W().windowTitle(), caption);
    EXPECT_EQ(W().ParamsUploader, nullptr);
    EXPECT_FALSE(W().DeviceCopyReady);
}

TEST_F(LoadWindowTest, TheComparisonUnmarksWhatTheDriveCannotTake)
{
    const fs::path file = SaveDriveSet("edited.unpx");
    // Another format for one element, and the group list made writable and marked.
    auto typeOf = [](int index, int sub) { return CO_OD[kNode].ElementAt(FindOdElement(index, sub, CO_OD[kNode]))->type; };
    EditRecord(file, 0x2010, 3, "format", std::to_string(static_cast<int16_t>(typeOf(0x2010, 3) ^ 0x0100)));
    EditRecord(file, 0x2534, 1, "format", std::to_string(static_cast<int16_t>((typeOf(0x2534, 1) & 0x3FFF) | 0x4000)));
    EditRecord(file, 0x2534, 1, "checked", "1");
    W().show();
    Load(file);
    ASSERT_NE(W().ParamsUploader, nullptr);
    ASSERT_EQ(ItemImage(ItemOf(0x2534, 1)), CHECK_ON);
    ASSERT_EQ(ItemImage(ItemOf(0x2010, 3)), CHECK_OFF) << "a standard object is not marked by the save";
    W().TreeItemRightClicked(ItemOf(0x2010, 3), 10, QPoint());
    ASSERT_EQ(ItemImage(ItemOf(0x2010, 3)), CHECK_ON);

    W().ButtonCompareClick();
    const QStringList lines = PaneLines();
    const auto has = [&](const QString& start) {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(start); });
    };
    EXPECT_TRUE(has("!!! Разный формат эл-в  [2010,03]")) << Pane().toStdString();
    EXPECT_TRUE(has("!!! Нельзя загружать  [2534,01]")) << Pane().toStdString();
    EXPECT_EQ(lines.last(), "Отменена загрузка 2 параметров.");
    EXPECT_EQ(ItemImage(ItemOf(0x2010, 3)), CHECK_OFF);
    EXPECT_EQ(ItemImage(ItemOf(0x2534, 1)), CHECK_OFF);

    // The device's own choice never marks the group list (nor the clock).
    W().TBSelectAllClick();
    EXPECT_EQ(ItemImage(ItemOf(0x2534, 1)), CHECK_ON);
    W().TBSelectNotStdClick();
    EXPECT_EQ(ItemImage(ItemOf(0x2534, 1)), CHECK_OFF);
    EXPECT_FALSE(W().Compared);
}

TEST_F(LoadWindowTest, MarksChangedAfterTheComparisonMustBeComparedAgain)
{
    const fs::path file = SaveDriveSet("drive.unpx");
    W().show();
    W().ButtonUploadingClick();
    W().ButtonCompareClick();
    EXPECT_EQ(dialogs->Messages(),
              (QStringList{"Перед переносом параметров на устройство загрузите словарь c переносимыми параметрами из файла!",
                           "Перед сравнением загрузите словарь c переносимыми параметрами из файла!"}));
    Load(file);
    W().ButtonCompareClick();
    ASSERT_TRUE(W().Compared);

    // Far from the check image a right click never changes a mark: it offers the value.
    QTreeWidgetItem* item = ItemOf(0x2010, 4);
    ASSERT_NE(item, nullptr);
    const int image = ItemImage(item);
    W().TreeItemRightClicked(item, 150, QPoint(10, 10));
    EXPECT_EQ(ItemImage(item), image);
    EXPECT_TRUE(W().Compared);
    EXPECT_EQ(W().ContextElement, FindOdElement(0x2010, 4, W().ParamsUploader->Image()));
    EXPECT_TRUE(U().paramsTreeContextMenu->isVisible());
    U().paramsTreeContextMenu->hide();
    U().menuItemCopyValue->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              W().ParamsUploader->Image().ElementAt(W().ContextElement)->valueText.str());

    // Near it the mark toggles, and the comparison no longer holds.
    U().TreeView1->scrollToItem(item);
    QTest::mouseClick(U().TreeView1->viewport(), Qt::RightButton, {},
                      QPoint(U().TreeView1->visualItemRect(item).left() + 4, U().TreeView1->visualItemRect(item).center().y()));
    ASSERT_LT(U().TreeView1->visualItemRect(item).left() + 4, 100);
    EXPECT_NE(ItemImage(item), image);
    EXPECT_FALSE(W().Compared);
    dialogs->asked.clear();
    W().ButtonUploadingClick();
    EXPECT_EQ(dialogs->Messages().size(), 1);
    EXPECT_FALSE(W().IsBusy());

    // A set that fails to read leaves its reasons and no set.
    const fs::path broken = SaveDriveSet("broken.unpx");
    EditRecord(broken, 0x2010, 3, "abs_index", "7");
    Load(broken);
    EXPECT_EQ(W().ParamsUploader, nullptr);
    EXPECT_TRUE(Pane().endsWith("Ошибка чтения файла настроек. Битая запись: \nabs_index=7\nco_index=8208\nco_subindex=3"))
        << Pane().toStdString();
    EXPECT_EQ(U().TreeView1->topLevelItem(0)->text(0), "Загрузите словарь из файла");
}

TEST_F(LoadWindowTest, NamesAndTreeModesApplyToBothTreesAndKeepTheMarks)
{
    W().show();
    Load(SaveDriveSet("drive.unpx"));
    W().ButtonCompareClick();
    const QString setTop = U().TreeView1->topLevelItem(0)->text(0);
    const QString deviceTop = U().TreeView2->topLevelItem(0)->text(0);
    U().RadioButtonEngText->click();
    EXPECT_NE(U().TreeView1->topLevelItem(0)->text(0), setTop);
    EXPECT_NE(U().TreeView2->topLevelItem(0)->text(0), deviceTop);
    EXPECT_EQ(Marks(), fileMarks);
    U().TBTreeInd->click();
    EXPECT_EQ(W().TreeMode, OD_TREE_MODE_OBJECTS);
    EXPECT_EQ(U().TreeView1->topLevelItemCount(), W().ParamsUploader->Image().num_index);
    EXPECT_EQ(U().TreeView2->topLevelItemCount(), W().LocalCO_OD.num_index);
    EXPECT_EQ(Marks(), fileMarks);
    EXPECT_TRUE(W().Compared) << "names and modes change no mark";

    // The main tick shows the window's tree mode.
    U().TBTreeGroup->setChecked(true);
    program.Tick();
    EXPECT_TRUE(U().TBTreeInd->isChecked());
    EXPECT_FALSE(U().TBTreeGroup->isChecked());
}

TEST_F(LoadWindowTest, ControlPanelRunClosesTheWindowOnlyAfterASuccessfulUpload)
{
    const fs::path file = SaveDriveSet("drive.unpx");
    W().LoadCompareUpload(file.string());
    ASSERT_TRUE(W().IsBusy());
    EXPECT_TRUE(dialogs->asked.empty());
    W().Timer1Timer();
    EXPECT_TRUE(W().isVisible());
    ASSERT_TRUE(Upload());
    W().Timer1Timer();
    EXPECT_FALSE(W().isVisible());

    // The drive leaves in the middle: the window stays open with the reason.
    W().LoadCompareUpload(file.string());
    ASSERT_TRUE(W().IsBusy());
    bool left = false;
    ASSERT_TRUE(Upload([&](int) {
        if (!left && U().ProgressBar1->value() >= 20) {
            SimDriver::Sim("node 3 leave");
            left = true;
        }
    }));
    SimDriver::Sim("node 3 return");
    EXPECT_EQ(W().UploadSuccess, 0);
    EXPECT_EQ(PaneLines().last(), "Процесс загрузки прерван");
    W().Timer1Timer();
    EXPECT_TRUE(W().isVisible());
}

// Closing the window stops a running upload: the drive keeps what it has taken, nothing more is
// written, and the journal says that the upload stopped and how many values went in.
TEST_F(LoadWindowTest, ClosingTheWindowDuringAnUploadStopsItAndTellsTheJournal)
{
    const fs::path file = SaveDriveSet("drive.unpx");
    std::vector<std::pair<int, int>> changed;
    for (int32_t k = 0; k < CO_OD[kNode].num_items && changed.size() < 10; ++k)
        if (fileMarks[k]) changed.emplace_back(CO_OD[kNode].ElementAt(k)->index, CO_OD[kNode].ElementAt(k)->subindex);
    ASSERT_EQ(changed.size(), 10u);
    std::vector<uint32_t> saved;
    for (const auto& [index, sub] : changed) {
        saved.push_back(DeviceValue(index, sub));
        SimDriver::Sim(FormatC("node 3 set 0x%X %d %u", index, sub, saved.back() ^ 1u));
    }
    W().show();
    Load(file);
    W().ButtonCompareClick();
    W().ButtonUploadingClick();
    ASSERT_TRUE(W().IsBusy());
    TodUploader* up = W().ParamsUploader->Uploader();
    const int total = static_cast<int>(up->Count());
    ASSERT_GT(total, 10);
    for (int n = 0; n < 20000 && up->Written() < 3; ++n) {
        up->TimerCalc();
        SimDriver::Advance(1);
        ProcessPostedGuiWork();
    }
    ASSERT_EQ(up->Written(), 3);
    ErrorsJournal().Clear();
    W().close();
    EXPECT_EQ(W().ParamsUploader, nullptr);
    EXPECT_EQ(JournalTexts(), std::vector<std::string>{FormatC(
                                  "Загрузка параметров в устройство (узел 3) остановлена закрытием окна: записано 3 из "
                                  "%d значений.",
                                  total)});
    SimDriver::Advance(500);
    ProcessPostedGuiWork();
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(DeviceValue(changed[i].first, changed[i].second), saved[i]) << i;
    // The fourth may have been on the wire; none after it is written.
    for (size_t i = 4; i < changed.size(); ++i)
        EXPECT_EQ(DeviceValue(changed[i].first, changed[i].second), saved[i] ^ 1u) << i;

    // A window closed after its upload has ended says nothing.
    W().show();
    Load(file);
    W().ButtonCompareClick();
    W().ButtonUploadingClick();
    ASSERT_TRUE(Upload());
    ErrorsJournal().Clear();
    W().close();
    EXPECT_TRUE(JournalTexts().empty());
}

TEST_F(LoadWindowTest, ASetComparedWithOneDriveIsNotWrittenIntoAnother)
{
    ASSERT_NO_FATAL_FAILURE(LoadSecondDrive());
    const fs::path file = SaveDriveSet("drive.unpx");
    W().show();
    ASSERT_EQ(W().DeviceCopyNode, kNode);
    Load(file);

    // The tab changes: the copy in the window is drive 3's, the current drive is 5.
    program.form->ui()->TabControl1->setCurrentIndex(1);
    W().ButtonCompareClick();
    ASSERT_EQ(dialogs->Messages().size(), 1);
    EXPECT_TRUE(dialogs->Messages()[0].contains("узла 3")) << dialogs->Messages()[0].toStdString();
    EXPECT_FALSE(W().Compared);

    // With the reload the current drive's dictionary is taken and compared.
    U().CheckBoxReloadOD->setChecked(true);
    W().ButtonCompareClick();
    EXPECT_EQ(PaneLines().last(), "Обновление словаря устройства для исключения возможных несоответствий...");
    EXPECT_TRUE(W().ReloadRequested);
    EXPECT_FALSE(W().DeviceCopyReady);
    EXPECT_EQ(U().TreeView2->topLevelItemCount(), 0);
    ASSERT_TRUE(program.TickUntil([&] {
        W().Timer1Timer();
        return W().Compared;
    }, 400));
    EXPECT_EQ(W().DeviceCopyNode, 5);
    EXPECT_FALSE(W().ReloadRequested);
    EXPECT_TRUE(PaneLines().contains("Словарь устройства обновлен."));

    // Back to drive 3: the set compared with drive 5 is not written into it.
    program.form->ui()->TabControl1->setCurrentIndex(0);
    W().ButtonUploadingClick();
    EXPECT_FALSE(W().IsBusy());
    EXPECT_EQ(PaneLines().last(),
              "Параметры сравнивались с другим устройством (узел 5). Выполните сравнение с текущим устройством.");
}

// A set compared with drive 3 goes into drive 3 or nowhere. Drive 3 goes off the bus past its
// heartbeat time-out (its tab goes, drive 5's becomes current; it comes back later) or restarts as
// another model, after the comparison or while the comparison reloads its dictionary: the window is
// not taken over by drive 5 without a comparison the user asked for, an upload (also with drive 3's
// tab current again) is refused with a line that says so, and no drive takes a value of the set.
TEST_F(LoadWindowTest, ASetGoesOnlyIntoTheDriveItWasComparedWith)
{
    ASSERT_NO_FATAL_FAILURE(LoadSecondDrive());
    const fs::path file = RamSetFile("ram.unpx");
    const QString gone = "Устройство (узел 3) больше не доступно: выполните сравнение заново";
    struct Case {
        const char* what;
        bool duringReload;
        bool otherModel;
    };
    const Case cases[] = {
        {"off the bus after the comparison", false, false},
        {"another model after the comparison", false, true},
        {"off the bus while the comparison reloads", true, false},
        {"another model while the comparison reloads", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(StartSweepRun(false));
        PutRamValues(5, false);
        dialogs->asked.clear();
        W().close();
        W().show();
        Load(file);
        U().CheckBoxReloadOD->setChecked(c.duringReload);
        W().ButtonCompareClick();
        ASSERT_EQ(W().Compared, !c.duringReload);
        if (c.otherModel) {
            DriveFaults::RebootAsOther(kNode, program.dir.path()).fire();
        } else {
            SimDriver::Sim("node 3 leave");
        }
        // The program goes on: the drive's tab goes (and comes again), the reload ends.
        ASSERT_TRUE(program.TickUntil([&] {
            W().Timer1Timer();
            return CurrentNode.load() != kNode && !W().ReloadRequested;
        }, 120));
        if (!c.otherModel) {
            SimDriver::Sim("node 3 return");
            ASSERT_TRUE(program.TickUntil([&] { return DeviceTabOfNode(kNode) >= 0; }, 60));
        }
        EXPECT_NE(W().DeviceCopyNode, 5) << "no comparison with drive 5 was asked for";
        if (!c.duringReload) {
            // The user goes back to drive 3's tab and connects: the device there is not the one
            // compared with (or came back since).
            ASSERT_TRUE(program.LoadTab(DeviceTabOfNode(kNode)));
            ASSERT_EQ(CurrentNode.load(), kNode);
        }
        W().ButtonUploadingClick();
        EXPECT_FALSE(W().IsBusy());
        ASSERT_FALSE(dialogs->Messages().isEmpty());
        if (c.duringReload) {
            // The reload gave no dictionary of drive 3: nothing was compared, and nothing is written.
            EXPECT_FALSE(W().Compared);
            EXPECT_EQ(dialogs->Messages().last(), "Перед переносом выполните сравнение словарей параметров - словаря из "
                                                  "файла и словаря текущего устройства!");
        } else {
            EXPECT_EQ(PaneLines().last(), gone);
            EXPECT_EQ(dialogs->Messages().last(), gone);
        }
        EXPECT_EQ(RamValuesInDrive(kNode).first, 0);
        EXPECT_EQ(RamValuesInDrive(5).first, 0);
        U().CheckBoxReloadOD->setChecked(false);
        W().close();
    }
}

// Drive 3 restarts as another model after the comparison, and the user starts the upload before
// the program has identified it again (its tab still shows the device compared with): the device
// the set would go into is not known to be the one compared, and it takes no value of the set.
TEST_F(LoadWindowTest, ASetGoesIntoNoDeviceThatIsNotYetKnownAgain)
{
    const fs::path file = RamSetFile("ram.unpx");
    for (const NotYetKnown& c : kNotYetKnownAgain) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(StartSweepRun(false));
        dialogs->asked.clear();
        W().close();
        W().show();
        Load(file);
        W().ButtonCompareClick();
        ASSERT_TRUE(W().Compared);
        ASSERT_NO_FATAL_FAILURE(RestartAsOtherNotYetKnown(c.ticks));
        W().ButtonUploadingClick();
        if (W().IsBusy()) {
            ASSERT_TRUE(DriveAsTheProgram(W().ParamsUploader->Uploader()));
        }
        for (int t = 0; t < 40; ++t) program.Tick();
        EXPECT_NE(PaneLines().last(), "Завершено.");
        EXPECT_EQ(RamValuesInDrive(kNode).first, 0) << "the other device took values of the set";
        W().close();
    }
}

// A set saved from drive 3, its address and bit rate marked, written into drive 5: at no level does
// the comparison let them through, each with its line, and drive 5 keeps its own address and bit
// rate (two drives on one address would follow).
TEST_F(LoadWindowTest, ASetFromAnotherDriveNeverReaddressesItAtAnyLevel)
{
    ASSERT_NO_FATAL_FAILURE(LoadSecondDrive());
    const fs::path file = SaveDriveSet("drive3.unpx");
    ASSERT_NO_FATAL_FAILURE(EditRecord(file, kNodeAddressIndex, kNodeAddressSubindex, "checked", "1"));
    ASSERT_NO_FATAL_FAILURE(EditRecord(file, kBitRateIndex, kBitRateSubindex, "checked", "1"));
    const auto node5 = [](uint16_t index, uint8_t sub) {
        return std::stoul(SimDriver::Sim(FormatC("node 5 get 0x%X %d", unsigned(index), sub)));
    };
    ASSERT_EQ(node5(kNodeAddressIndex, kNodeAddressSubindex), 5u);
    ASSERT_EQ(DeviceValue(kNodeAddressIndex, kNodeAddressSubindex), 3u);
    const unsigned bitRate5 = unsigned(DeviceValue(kBitRateIndex, kBitRateSubindex)) == 3 ? 2 : 3;
    SimDriver::Sim(FormatC("node 5 set 0x%X %d %u", unsigned(kBitRateIndex), kBitRateSubindex, bitRate5));
    const struct {
        TAccessLevel level;
        int refusedLines;  // per object; below the Master levels the read already drops their marks
    } cases[] = {
        {ACCESS_ADJUSTER, 0},
        {ACCESS_TEMP_ADJUSTER, 0},
        {ACCESS_MASTER, 1},
        {ACCESS_TEMP_MASTER, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.level));
        CurrentAccess.Level = c.level;
        W().show();
        Load(file);
        program.form->ui()->TabControl1->setCurrentIndex(1);
        U().CheckBoxReloadOD->setChecked(true);
        W().ButtonCompareClick();
        ASSERT_TRUE(program.TickUntil([&] {
            W().Timer1Timer();
            return W().Compared;
        }, 400));
        ASSERT_EQ(W().DeviceCopyNode, 5);
        const QStringList refused = PaneLines().filter("!!! Нельзя загружать ");
        EXPECT_EQ(refused.filter("[2000,00]").filter(", это номер узла в сети, при его смене загрузка прервется.").size(),
                  c.refusedLines)
            << Pane().toStdString();
        EXPECT_EQ(refused.filter("[2001,00]").filter(", это скорость сети, при её смене загрузка прервется.").size(),
                  c.refusedLines);
        W().ButtonUploadingClick();
        ASSERT_TRUE(W().IsBusy());
        ASSERT_TRUE(Upload());
        EXPECT_EQ(node5(kNodeAddressIndex, kNodeAddressSubindex), 5u);
        EXPECT_EQ(node5(kBitRateIndex, kBitRateSubindex), bitRate5);
        W().close();
        program.form->ui()->TabControl1->setCurrentIndex(0);
    }
}

TEST_F(LoadWindowTest, AWindowOpenedBeforeTheDictionaryTakesItWhenComparing)
{
    Ui::TForm1& ui = *program.form->ui();
    ui.TabControl1->setCurrentIndex(1);
    ASSERT_EQ(CO_OD[5].ready, 0);
    const fs::path file = SaveDriveSet("drive.unpx");
    W().show();
    EXPECT_FALSE(W().DeviceCopyReady) << "no copy of a dictionary the core has not built";
    EXPECT_EQ(U().TreeView2->topLevelItemCount(), 0);
    Load(file);
    W().ButtonCompareClick();
    EXPECT_EQ(dialogs->Messages(), QStringList{"Подключитесь к устройству!"});
    program.form->ButtonConnectClick();
    ASSERT_TRUE(program.TickUntil([&] { return program.Loaded(5); }, 400));
    W().ButtonCompareClick();
    EXPECT_TRUE(W().Compared);
    EXPECT_EQ(W().DeviceCopyNode, 5);
    EXPECT_GT(U().TreeView2->topLevelItemCount(), 0);
}

TEST_F(LoadWindowTest, TheExportWindowGetsACopyThatOutlivesTheSet)
{
    EXPECT_TRUE(U().ButtonExport->isVisibleTo(&W())) << "the export window installs itself";
    W().SetExportHandler(nullptr);
    EXPECT_FALSE(U().ButtonExport->isVisibleTo(&W())) << "no export window";
    std::vector<ParamSetExport> exported;
    W().SetExportHandler([&](ParamSetExport e) { exported.push_back(std::move(e)); });
    EXPECT_TRUE(U().ButtonExport->isVisibleTo(&W()));
    W().show();
    W().ButtonExportClick();
    EXPECT_EQ(dialogs->Messages(), QStringList{"Перед экспортом загрузите словарь c параметрами из файла!"});
    Load(SaveDriveSet("drive.unpx"));
    U().TBTreeGroupInd->click();
    W().ButtonExportClick();
    ASSERT_EQ(exported.size(), 1u);
    const ParamSetExport& e = exported[0];
    EXPECT_EQ(e.treeMode, OD_TREE_MODE_GROUPS_OBJECTS);
    EXPECT_EQ(e.record.num_items, W().ParamsUploader->Image().num_items);
    EXPECT_NE(e.record.od, W().ParamsUploader->Image().od);
    EXPECT_EQ(e.treeRecords.size(), W().TreeMap1.records.size());
    const std::string name = W().ParamsUploader->Image().ElementAt(5)->displayName.str();
    W().close();
    ASSERT_NE(e.record.ElementAt(5), nullptr);
    EXPECT_EQ(e.record.ElementAt(5)->displayName.str(), name);
    W().SetExportHandler(nullptr);
}

TEST_F(LoadWindowTest, ReSavingKeepsTheFileTextsAndTakesTheMarksOfTheTree)
{
    const fs::path file = SaveDriveSet("drive.unpx");
    EditRecord(file, 0x2010, 3, "info_value", Utf8ToCp1251("из файла"));
    W().show();
    W().ToolButtonSaveClick();
    EXPECT_EQ(dialogs->Messages(), QStringList{"Откройте файл с параметрами!"});
    Load(file);
    W().TBSelectNoneClick();
    W().TreeItemRightClicked(ItemOf(0x2010, 3), 10, QPoint());
    const fs::path again = program.dir / "again.unpx";
    dialogs->AnswerPath(QString::fromStdString(again.string()));
    W().ToolButtonSaveClick();
    EXPECT_TRUE(dialogs->asked.back().initialPath.endsWith("drive.unpx"));
    TNodeRecord image;
    CheckedVector marks;
    ParamsReadOptions options;
    options.accessLevel = ACCESS_MASTER;
    ASSERT_EQ(ReadParamsImage(again, options, image, marks).status, ParamsReadStatus::Ok);
    const int32_t k = FindOdElement(0x2010, 3, image);
    EXPECT_EQ(std::count(marks.begin(), marks.end(), true), 1);
    EXPECT_TRUE(marks[k]);
    EXPECT_EQ(image.ElementAt(k)->infoText.str(), "из файла");
}

TEST_F(LoadWindowTest, ASetTooLargeForTheTreeIsRefusedWithAMessage)
{
    auto model = std::make_shared<TOdModel>();
    for (int32_t k = 0; k <= kCheckTreeMaxElements; ++k) {
        TOdIndexSlot slot;
        TOdElement e;
        e.index = 0x3000 + k;
        e.type = 0x4A00;
        e.absIndex = k;
        slot.elements.push_back(e);
        slot.num_items = 1;
        model->index.push_back(std::move(slot));
        model->abs.push_back({k, 0});
    }
    TNodeRecord large;
    large.num_items = large.num_index = kCheckTreeMaxElements + 1;
    large.od = model;
    large.ready = 1;
    const fs::path file = program.dir / "large.unpx";
    ASSERT_TRUE(WriteParamsFile(file, large, {}, InfoValueFrom::ValueAndUnits, nullptr));
    fs::copy_file(TestData("paramsets/coTextBase.xml"), program.dir / "coTextBase.xml");
    W().show();
    Load(file);
    EXPECT_EQ(W().ParamsUploader, nullptr);
    EXPECT_EQ(PaneLines().last(), "Словарь слишком велик для выбора параметров: 5001 элементов, допускается не более 5000.");
    EXPECT_EQ(U().TreeView1->topLevelItem(0)->text(0), "Загрузите словарь из файла");
}

TEST_F(LoadWindowTest, TheMainMenuAsksForTheServiceLevel)
{
    Ui::TForm1& ui = *program.form->ui();
    EXPECT_TRUE(ui.N18->isVisible());
    CurrentAccess.Level = ACCESS_USER;
    ui.N18->trigger();
    EXPECT_FALSE(W().isVisible());
    ASSERT_EQ(dialogs->Messages().size(), 1);
    EXPECT_TRUE(dialogs->Messages()[0].startsWith("Для загрузки параметров нужен уровень доступа Наладчик или Мастер."));
    CurrentAccess.Level = ACCESS_ADJUSTER;
    ui.N18->trigger();
    EXPECT_TRUE(W().isVisible());
    EXPECT_FALSE(W().isModal());
}

// Whatever step a restart (with its boot-up, with its boot-up lost, with its boot-up late, as another
// model, and near the load's end on a loose cable) falls before, the window says "Завершено." only when the drive holds every
// value of the set afterwards (its last four values those the drive's memory keeps); an
// upload the restart broke says so in the pane and the journal and ends as failed, so that the
// control-panel run keeps the window open and a group run stops. Nor does a drive that leaves the
// bus past its heartbeat time-out (drive 5's tab becomes current) or restarts as another model that
// cannot be identified ever make drive 5 take a value of the set.
TEST_F(LoadWindowTest, AnUploadNeverEndsWellOverARestart)
{
    ASSERT_NO_FATAL_FAILURE(LoadSecondDrive());
    const fs::path file = RamSetFile("ram-tail.unpx", true);
    int restarted = 0;
    SweepRun run;
    run.start = [&] {
        ASSERT_NO_FATAL_FAILURE(StartSweepRun(false));
        PutRamValues(5, false);
        W().close();
        W().show();
        Load(file);
        W().ButtonCompareClick();
        ASSERT_TRUE(W().Compared);
        W().ButtonUploadingClick();
        ASSERT_TRUE(W().IsBusy());
    };
    run.step = [&] {
        SweepStep([&] { W().ParamsUploader->Uploader()->TimerCalc(); });
        return W().IsBusy();
    };
    run.progress = [&] {
        const TodUploader& up = *W().ParamsUploader->Uploader();
        return MemoryTailLoadProgress(up.Written(), up.State(), up.Verified());
    };
    run.check = [&](const std::string& where) {
        const QStringList pane = PaneLines();
        if (pane.last() == "Завершено.") {
            EXPECT_EQ(W().UploadSuccess, 1) << where;
            ExpectSetHeld(where, true);
        }
        if (pane.contains(QString::fromStdString(UploadRestartedSaid(kNode)))) {
            ++restarted;
            EXPECT_EQ(pane.last(), "Процесс загрузки прерван") << where;
            EXPECT_EQ(W().UploadSuccess, 0) << where;
            // Besides the restart lines of the drives the program saw restart meanwhile.
            EXPECT_EQ(JournalTextsBesidesRestarts(), std::vector<std::string>{UploadRestartedSaid(kNode)}) << where;
        }
        EXPECT_EQ(RamValuesInDrive(5).first, 0) << where << ": drive 5 took values of the set";
        W().close();
    };
    SweepFaults(run, Restarts(), 4);
    EXPECT_GT(restarted, 0);
    SweepFaults(run, Departures(), 16);
    restarted = 0;
    run.progress = ProgressWithin([&] { return LoadNearItsEnd(W().ParamsUploader->Uploader()->Verified()); }, run.progress);
    SweepFaults(run, LooseCables());
    EXPECT_GT(restarted, 0);
}

}  // namespace
