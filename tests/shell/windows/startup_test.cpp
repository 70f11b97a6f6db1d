// The program started as a whole on the simulated network: it connects, lists the drives, loads a
// dictionary from the node and later from the cache, follows drives that leave, survives an
// adapter that fails and a driver that stalls, and closes in order.
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "ProgramFixture.h"
#include "canopen/windows/ConnectParametrsUnit.h"
#include "common/GuiThread.h"
#include "common/Language.h"
#include "support/FileSizeLimit.h"
#include "support/NamedPipe.h"
#include "support/ScriptedDialogs.h"
#include "common/OperationLink.h"

#include <QSettings>
#include <algorithm>
#include <QTreeWidget>

namespace {

TEST(ProgramStart, ConnectsAndGivesEachDriveATabInNodeOrder)
{
    ProgramOnSimNet program;
    ASSERT_TRUE(program.Start());
    TForm1& form = *program.form;
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.windowTitle().toStdString(), MakeProgramTitle());
    EXPECT_EQ(form.windowTitle(), QString("Movara v.1.0.0"));
    EXPECT_FALSE(FormStartLogo->isVisible());
    EXPECT_EQ(form.ui()->RequisitesLabel->text(), TranslateText(QString::fromStdString(BrandAttributes.Requisites)));

    ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
    EXPECT_EQ(program.TabText(0), "Узел 3");
    EXPECT_EQ(program.TabText(1), "Узел 5");
    EXPECT_EQ(program.TabText(2), "Узел 9");
    EXPECT_EQ(CurrentNode.load(), 3);
    EXPECT_EQ(form.ui()->LabelDeviceName->text().toStdString(), DeviceList[0].tabCaption.str());
    program.Tick();
    EXPECT_EQ(form.StatusPanels[0]->text(), QString("Статус: работа"));
    EXPECT_TRUE(form.StatusPanels[2]->text().startsWith("1мс таймер:"));
    EXPECT_TRUE(form.ui()->ButtonConnect->isEnabled());
    EXPECT_FALSE(form.ui()->ButtonReconnect->isEnabled());
    EXPECT_TRUE(JournalTexts().empty());

    // New adapter parameters: the connection is dropped and opened again.
    FormConnectParametrs->onParamsApplied();
    program.Tick();
    EXPECT_EQ(form.CANConnect.State, CONN_DISCONNECT);
    EXPECT_EQ(program.TabCount(), 0);
    EXPECT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
}

TEST(ProgramStart, LoadsTheDictionaryFromTheNodeSavesItAndTheNextStartUsesTheCache)
{
    ProgramOnSimNet program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
    program.Tick();  // the button follows the state on the next tick
    program.form->ui()->ButtonConnect->click();
    ASSERT_TRUE(program.TickUntil([&] { return program.Loaded(3) && CO_OD[3].cached == 1; }, 200));
    EXPECT_TRUE(program.states.count(STATE_SAVE_OD));
    EXPECT_TRUE(fs::exists(program.dir / "od_cache" / "5A3C9E01_2D1B0001_30B10304.odc"));
    QTreeWidget* tree = program.form->ui()->TreeView1;
    EXPECT_GT(tree->topLevelItemCount(), 3);
    EXPECT_EQ(program.form->ui()->LabelObjCount->text().toInt(), CO_OD[3].num_items);
    EXPECT_EQ(program.form->ui()->LabelIndexCount->text().toInt(), CO_OD[3].num_index);
    EXPECT_TRUE(program.form->ui()->ButtonReconnect->isEnabled());
    EXPECT_FALSE(program.form->ui()->ButtonConnect->isEnabled());

    // Closing saves the settings and the window placement and ends the process.
    program.form->close();
    EXPECT_EQ(program.terminations, 1);
    EXPECT_TRUE(fs::exists(program.dir / "settings" / "Settings.xml"));
    QSettings placement(QString::fromStdString((program.dir / "FormStorage.ini").string()), QSettings::IniFormat);
    EXPECT_GT(placement.value("MainForm/Width").toInt(), 0);
    int status = -1;
    CheckDriverStatus(status);
    EXPECT_EQ(status, -1) << "the driver is closed";

    program.Stop();
    program.states.clear();
    const size_t reports = JournalTexts().size();
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
    program.form->ButtonConnectClick();
    ASSERT_TRUE(program.TickUntil([&] { return program.Loaded(3); }, 200));
    EXPECT_FALSE(program.states.count(STATE_SAVE_OD)) << "loaded from the cache, nothing to save";
    EXPECT_EQ(CO_OD[3].cached, 1);
    EXPECT_EQ(JournalTexts().size(), reports) << "no cache miss this time";
    EXPECT_GT(program.form->ui()->TreeView1->topLevelItemCount(), 3);
}

TEST(ProgramStart, ChoosingATabShowsThatDriveAndItsTreeAsItWasLeft)
{
    ProgramOnSimNet program;
    ASSERT_TRUE(program.Start());
    Ui::TForm1& ui = *program.form->ui();
    ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
    program.form->ButtonConnectClick();
    ASSERT_TRUE(program.TickUntil([&] { return program.Loaded(3) && CO_OD[3].cached == 1; }, 200));

    // The tree in groups with objects, an object chosen, English names.
    ui.TBTreeGroupInd->click();
    EXPECT_EQ(OdTreeMode, OD_TREE_MODE_GROUPS_OBJECTS);
    const QString russianGroup = ui.TreeView1->topLevelItem(0)->text(0);
    QTreeWidgetItem* object = ui.TreeView1->topLevelItem(1)->child(0);
    program.ClickTreeItem(object);
    const QString objectTitle = object->text(0);
    ui.RadioButtonEngText->click();
    EXPECT_NE(ui.TreeView1->topLevelItem(0)->text(0), russianGroup);
    ASSERT_NE(ui.TreeView1->currentItem(), nullptr);
    EXPECT_EQ(ItemRecord(ui.TreeView1->currentItem()).number, ItemRecord(ui.TreeView1->topLevelItem(1)->child(0)).number);
    ui.RadioButtonFullText->click();
    EXPECT_EQ(ui.TreeView1->topLevelItem(0)->text(0), russianGroup);

    // Another drive, whose dictionary is not loaded: no tree, its caption.
    ui.TabControl1->setCurrentIndex(2);
    EXPECT_EQ(CurrentNode.load(), 9);
    EXPECT_EQ(CurrentTab.load(), 2);
    EXPECT_EQ(ui.TreeView1->topLevelItemCount(), 0);
    EXPECT_EQ(ui.LabelObjCount->text(), QString("0"));
    EXPECT_EQ(ui.LabelDeviceName->text().toStdString(), DeviceList[2].tabCaption.str());
    // Back: the tree as it was left, the same object chosen.
    ui.TabControl1->setCurrentIndex(0);
    EXPECT_EQ(CurrentNode.load(), 3);
    ASSERT_NE(ui.TreeView1->currentItem(), nullptr);
    EXPECT_EQ(ui.TreeView1->currentItem()->text(0), objectTitle);

    // While a dictionary loads the choice waits: the tab goes back.
    program.form->ButtonReconnectClick();
    ui.TabControl1->setCurrentIndex(1);
    EXPECT_EQ(ui.TabControl1->currentIndex(), 0);
    EXPECT_EQ(CurrentNode.load(), 3);
    ASSERT_TRUE(program.TickUntil([&] { return program.Loaded(3) && CO_OD[3].cached == 1; }, 200));
    ui.TabControl1->setCurrentIndex(1);
    EXPECT_EQ(CurrentNode.load(), 5);
}

TEST(ProgramStart, ADriveThatLeavesLosesItsTabAndTheShownDeviceFollowsTheTabs)
{
    ProgramOnSimNet program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
    const QString shown = program.form->ui()->LabelDeviceName->text();

    SimDriver::Sim("node 5 leave");
    ASSERT_TRUE(program.TickUntil([&] { return program.TabCount() == 2; }, 60));
    EXPECT_EQ(program.TabText(1), "Узел 9");
    EXPECT_EQ(CurrentNode.load(), 3);
    EXPECT_EQ(program.form->ui()->LabelDeviceName->text(), shown);

    // The drive on the selected tab leaves: the window shows the drive whose tab is selected now.
    SimDriver::Sim("node 3 leave");
    ASSERT_TRUE(program.TickUntil([&] { return program.TabCount() == 1; }, 60));
    EXPECT_EQ(CurrentNode.load(), 9);
    EXPECT_EQ(CurrentTab.load(), 0);
    EXPECT_EQ(program.form->ui()->LabelDeviceName->text().toStdString(), DeviceList[0].tabCaption.str());

    SimDriver::Sim("node 3 return");
    ASSERT_TRUE(program.TickUntil([&] { return program.TabCount() == 2; }, 60));
    EXPECT_EQ(program.TabText(0), "Узел 3");
    EXPECT_EQ(CurrentNode.load(), 9);
    EXPECT_EQ(program.form->ui()->TabControl1->currentIndex(), 1);
}

TEST(ProgramStart, AnAdapterThatFailsToOpenIsTriedAgainUntilItOpens)
{
    ProgramOnSimNet program;
    ASSERT_TRUE(program.Start());
    SimDriver::Sim("adapter fail on");
    std::vector<int32_t> executed;
    for (int t = 0; t < 20; ++t) {
        program.Tick();
        executed.push_back(program.form->CANConnect.State);
    }
    EXPECT_EQ(std::count(executed.begin(), executed.end(), CONN_CONNECT), 2);
    EXPECT_EQ(std::count(executed.begin(), executed.end(), CONN_DISCONNECT), 2);
    EXPECT_EQ(std::count(executed.begin(), executed.end(), CONN_CONNECTED), 0);
    EXPECT_EQ(program.TabCount(), 0);
    EXPECT_TRUE(JournalTexts().empty()) << "a failed opening is retried silently";

    SimDriver::Sim("adapter fail off");
    EXPECT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
}

TEST(ProgramStart, ADriverWhoseCounterStopsIsReportedClosedAndOpenedAgain)
{
    ProgramOnSimNet program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
    SimDriver::Sim("timer freeze on");
    ASSERT_TRUE(program.TickUntil([&] { return program.form->CANConnect.NextState == CONN_DISCONNECT; }, 14));
    EXPECT_EQ(JournalTexts(), std::vector<std::string>{"Ошибка соединения:CANConnect.t_1ms_ticerStayCounter>10 "});
    program.Tick();
    EXPECT_EQ(program.TabCount(), 0);
    EXPECT_EQ(CurrentNode.load(), -1);
    EXPECT_EQ(program.form->CANConnect.NextState, CONN_WAIT_TIMEOUT);
    SimDriver::Sim("timer freeze off");
    EXPECT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
}

TEST(ProgramStart, TheTickIntervalFollowsTurboAndTheSettingsAndPacesTheLog)
{
    ProgramOnSimNet program;
    ASSERT_TRUE(program.Start());
    TForm1& form = *program.form;
    struct Case {
        int setting;
        bool turbo;
        int interval, flushEvery;
    };
    for (const Case k : {Case{250, false, 250, 5}, Case{250, true, 25, 41}, Case{0, false, 25, 41},
                         Case{-40, false, 25, 41}, Case{1500, false, 1500, 1}}) {
        SCOPED_TRACE(k.setting);
        ProgramSettings.MainTimerInterval = k.setting;
        form.ui()->CB_Turbo->setChecked(k.turbo);
        LogFlushCountdown = 0;
        std::vector<int> flushes;  // ticks on which the log is written
        for (int t = 1; t <= 2 * k.flushEvery + 1; ++t) {
            const int before = LogFlushCountdown;
            program.Tick();
            EXPECT_EQ(form.TimerMain->interval(), k.interval);
            if (LogFlushCountdown > before || (before == 0 && LogFlushCountdown == 0)) flushes.push_back(t);
        }
        EXPECT_EQ(flushes, (std::vector<int>{1, 1 + k.flushEvery, 1 + 2 * k.flushEvery}));
    }
    // Long device operations switch the box through the hooks the window installs.
    ASSERT_TRUE(TurboCheckedHook && SetTurboCheckedHook);
    SetTurboCheckedHook(true);
    EXPECT_TRUE(form.ui()->CB_Turbo->isChecked());
    form.ui()->CB_Turbo->setChecked(false);
    EXPECT_FALSE(TurboCheckedHook());
}

TEST(ProgramClose, TheCloseQuestionCanKeepTheProgramOpenButNeverHoldsTheSystemsClose)
{
    ProgramOnSimNet program;
    ASSERT_TRUE(program.Start());
    ProgramSettings.CloseQuest = true;
    ScopedDialogs dialogs;
    dialogs->Answer(MsgResult::No);
    program.form->close();
    EXPECT_EQ(program.terminations, 0);
    EXPECT_TRUE(program.form->isVisible());
    ASSERT_EQ(dialogs->Messages(), QStringList{"Действительно выйти из программы?"});
    EXPECT_EQ(dialogs->asked[0].caption, QString("Выход"));

    // The session's end (or SIGTERM) asks nobody.
    program.form->WMEndSession();
    EXPECT_EQ(program.terminations, 1);
    EXPECT_EQ(dialogs->Messages().size(), 1);
}

// A close the system asks for never waits for a box: a settings file that cannot be written is
// logged and put into the journal, and the close goes on.
TEST(ProgramClose, TheSystemsCloseWithSettingsThatCannotBeWrittenAsksNobody)
{
    ProgramOnSimNet program;
    ASSERT_TRUE(program.Start());
    // The settings folder becomes a file: nothing can be written under it, not even by the superuser.
    fs::rename(program.dir / "settings", program.dir / "settings.away");
    program.dir.Write("settings", "a file where the folder was");
    ScopedDialogs dialogs;
    program.form->WMEndSession();
    ProcessPostedGuiWork();
    EXPECT_EQ(program.terminations, 1);
    EXPECT_TRUE(dialogs->asked.empty()) << dialogs->Messages().join("\n").toStdString();
    const std::vector<std::string> journal = JournalTexts();
    EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                            [](const std::string& t) { return t.starts_with("Не удалось сохранить настройки в файл "); }),
              1);
    EXPECT_EQ(program.dir.Read("settings"), "a file where the folder was");
}

// A program folder that takes no file at start-up is said once, in the journal; the saves at close
// then fail without a box and without saying it again.
TEST(ProgramClose, AFolderThatTakesNoFileIsSaidOnceAtStartUp)
{
    ProgramOnSimNet program;
    std::vector<std::string> journal;
    ScopedDialogs dialogs;
    {
        FileSizeLimit full(0);  // as a full disk: no file takes a byte
        ASSERT_TRUE(program.Start());
        ProcessPostedGuiWork();
        journal = JournalTexts();
        program.form->close();
        ProcessPostedGuiWork();
    }
    EXPECT_EQ(program.terminations, 1);
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_TRUE(journal[0].starts_with("Папка программы закрыта для записи, настройки не будут сохранены: "))
        << journal[0];
    EXPECT_EQ(JournalTexts(), journal) << "nothing more at the close";
    for (const QString& m : dialogs->Messages()) EXPECT_FALSE(m.contains("Не удалось сохранить")) << m.toStdString();
}

TEST(ProgramClose, ColumnWidthsGoToTheSettingsFile)
{
    ProgramOnSimNet program;
    ASSERT_TRUE(program.Start());
    program.form->ui()->StringGridParam->setColumnWidth(1, 321);
    program.form->close();
    ASSERT_EQ(program.terminations, 1);
    std::string saved;
    ReadFileBytes(program.dir / "settings" / "Settings.xml", saved);
    EXPECT_NE(saved.find("<NameColumnWidth value=\"321\"/>"), std::string::npos) << saved;
}

TEST(ProgramStart, WithoutTheDriverLibraryTheProgramEndsWithoutAMainWindow)
{
    ProgramOnSimNet program;
    fs::remove(program.dir / kDriverLibraryName);
    ClearDriverTable();
    ScopedDialogs dialogs;
    EXPECT_FALSE(CreateProgramWindows());
    EXPECT_FALSE(Form1->isVisible());
    ASSERT_FALSE(dialogs->Messages().isEmpty());
    EXPECT_EQ(dialogs->Messages().back(), QString("Какая-то ошибка в функции MUF_CO_Init..."));
    DestroyProgramWindows();
    ASSERT_TRUE(BindDriverLibraryFile(SimDriver::LibraryFile()));
}

}  // namespace

// Named pipes in place of every file the program reads on its own: it starts, connects, loads a
// drive's dictionary and closes as with damaged files, without ever waiting on a pipe.
TEST(ProgramStart, NamedPipesInPlaceOfItsFilesNeverStopTheProgram)
{
    ProgramOnSimNet program;
    ScopedDialogs dialogs;
    dialogs->responder = [](const DialogRequest& r) {
        DialogAnswer a;
        a.result = r.buttons == MsgButtons::YesNo ? MsgResult::Yes : MsgResult::Ok;
        return a;
    };
    std::vector<std::unique_ptr<NamedPipe>> pipes;
    for (const char* file : {"settings/Settings.xml", "settings/coDrvParams.xml", "FormStorage.ini", "lang_dict.xml",
                             "coTextBase_5A3C9E01.xml", "access.bin", "oscScales.db", "QuickOsSave.xml",
                             "settings/Profiles/drive.xml", "od_cache/5A3C9E01_2D1B0001_30B10304.odc"})
        pipes.push_back(std::make_unique<NamedPipe>(program.dir / file));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
    ASSERT_TRUE(program.LoadTab(0));
    program.form->close();
    EXPECT_EQ(program.terminations, 1);
    // The settings were said to be unreadable and kept aside; the adapter parameters were said too.
    const QStringList said = dialogs->Messages();
    EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](const QString& m) {
        return m.contains("Settings.xml.bad") && m.contains("not a regular file");
    }));
    EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](const QString& m) {
        return m.startsWith("Ошибка открытия файла параметров модулей связи") && m.contains("not a regular file");
    }));
    EXPECT_TRUE(NamedPipe::IsPipe(program.dir / "settings/Settings.xml.bad"));
}
