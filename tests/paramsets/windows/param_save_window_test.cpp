// The parameter save window on the simulated drive: reading every value, the marks it proposes and
// the user changes, saving with the dialog and unattended, download problems and aborted downloads,
// a drive that restarts during the read, the full reload, and the main window's command that opens
// it.
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "ParamWindowsFixture.h"
#include "canopen/TypeWord.h"
#include "paramsets/windows/UnitParamSave.h"
#include "support/JournalTexts.h"
#include "ui_UnitParamSave.h"

#include <QTest>
#include <QTimer>

namespace {

using Lines = std::vector<std::string>;

struct SaveWindowTest : ParamWindowsTest {
    TFormParamSave& W() { return *FormParamSave; }
    Ui::TFormParamSave& U() { return *FormParamSave->ui(); }

    void Open(const std::string& deviceName = "Drive")
    {
        W().DeviceName = deviceName;
        W().NodeNumber = kNode;
        W().StepManually(true);
        W().show();
    }
    // Reads the drive's values; the end is taken by the window's timer step.
    void Read(const std::function<void(int)>& each = nullptr)
    {
        W().ButtonLoadFromDeviceClick();
        ASSERT_NE(W().Downloader(), nullptr);
        ASSERT_TRUE(Drive(W().Downloader(), 120000, each));
        W().Timer1Timer();
        ASSERT_TRUE(W().ValuesReady());
    }
    CheckedVector Marks() { return TreeMarks(W().LocalCO_OD, U().TreeView1, W().TreeMap); }
    QTreeWidgetItem* ItemOf(int32_t index, int32_t subindex)
    {
        const int32_t k = FindOdElement(index, subindex, W().LocalCO_OD);
        return k >= 0 ? W().TreeMap.items[static_cast<size_t>(k)] : nullptr;
    }
    // What the window proposes after a download: the device's own writable parameters whose value
    // is known, but the clock and the drive's commands 0x2502.
    CheckedVector DeviceOwnMarks()
    {
        const TNodeRecord& od = W().LocalCO_OD;
        CheckedVector marks(static_cast<size_t>(od.num_items), false);
        for (int32_t k = 0; k < od.num_items; ++k) {
            const TOdElement* e = od.ElementAt(k);
            marks[k] = e && !IsObjectHeader(od, k) && !CheckTreeDisabled(*e) && e->index > 0x2500 &&
                       !(e->index == 0x250F && e->subindex == 0) && e->index != 0x2502;
        }
        return marks;
    }
    // The marks and values of a saved file.
    CheckedVector ReadBack(const fs::path& file, TNodeRecord& image)
    {
        ParamsReadOptions options;
        options.accessLevel = ACCESS_MASTER;
        CheckedVector marks;
        EXPECT_EQ(ReadParamsImage(file, options, image, marks).status, ParamsReadStatus::Ok);
        return marks;
    }
};

TEST_F(SaveWindowTest, ReadsTheDriveProposesItsOwnParametersAndSavesWhatTheUserMarked)
{
    Open("Привод/X:1");
    ASSERT_NO_FATAL_FAILURE(Read());
    EXPECT_TRUE(dialogs->asked.empty()) << "every value was read: nothing to say";
    EXPECT_TRUE(W().MessageText.empty());
    const TNodeRecord& od = W().LocalCO_OD;
    ASSERT_EQ(od.num_items, CO_OD[kNode].num_items);
    const CheckedVector proposed = DeviceOwnMarks();
    EXPECT_EQ(Marks(), proposed);

    // The values are the drive's.
    for (int32_t k = 0; k < od.num_items; ++k)
        if (const TOdElement* e = od.ElementAt(k); e && proposed[k] && e->index == 0x2010) {
            EXPECT_EQ(ReadValueByWidth(e->type, e->value),
                      ReadValueByWidth(e->type, static_cast<int32_t>(DeviceValue(e->index, e->subindex))));
        }

    // Names and tree modes change; the marks stay.
    U().RadioButtonEngText->click();
    EXPECT_EQ(W().TextMode, 1);
    EXPECT_EQ(Marks(), proposed);
    U().TBTreeInd->click();
    EXPECT_EQ(W().TreeMode, OD_TREE_MODE_OBJECTS);
    EXPECT_TRUE(U().TBTreeInd->isChecked());
    EXPECT_FALSE(U().TBTreeGroup->isChecked());
    EXPECT_EQ(Marks(), proposed);
    U().TBTreeGroupInd->click();
    U().RadioButtonShortText->click();
    EXPECT_EQ(W().TextMode, 2);
    EXPECT_EQ(Marks(), proposed);

    // A right click on a read-only element changes nothing; on a writable one it toggles, by the
    // mouse as by the handler.
    int32_t readOnly = -1;
    for (int32_t k = 0; k < od.num_items && readOnly < 0; ++k)
        if (const TOdElement* e = od.ElementAt(k); e && (e->flags & OD_FLAG_READ_ONLY) && W().TreeMap.items[k]) readOnly = k;
    ASSERT_GE(readOnly, 0);
    W().TreeItemRightClicked(W().TreeMap.items[readOnly]);
    EXPECT_EQ(ItemImage(W().TreeMap.items[readOnly]), CHECK_DISABLED);
    EXPECT_EQ(Marks(), proposed);

    QTreeWidgetItem* offset = ItemOf(0x2010, 1);
    ASSERT_NE(offset, nullptr);
    ASSERT_EQ(ItemImage(offset), CHECK_OFF) << "a standard object";
    U().TreeView1->scrollToItem(offset);
    QTest::mouseClick(U().TreeView1->viewport(), Qt::RightButton, {}, U().TreeView1->visualItemRect(offset).center());
    EXPECT_EQ(ItemImage(offset), CHECK_ON);
    EXPECT_NE(ItemImage(offset->parent()), CHECK_OFF);
    CheckedVector expected = proposed;
    expected[FindOdElement(0x2010, 1, od)] = true;
    EXPECT_EQ(Marks(), expected);
    Picture(&W(), "param_save_window.png");

    // The dialog proposes the name with the characters a file name cannot hold replaced.
    const fs::path file = program.dir / "saved.unpx";
    dialogs->AnswerPath(QString::fromStdString(file.string()));
    W().ButtonSaveToFileClick();
    ASSERT_EQ(dialogs->asked.size(), 1u);
    const QString proposedName = QString::fromStdString(fs::path(dialogs->asked[0].initialPath.toStdString()).filename().string());
    EXPECT_TRUE(proposedName.startsWith("Привод_X_1_3___")) << proposedName.toStdString();
    EXPECT_TRUE(proposedName.endsWith(".unpx"));
    EXPECT_EQ(W().SavedFile(), file.string());
    EXPECT_EQ(ProgramSettings.OD_ParamsDir, program.dir.path().string());
    TNodeRecord image;
    EXPECT_EQ(ReadBack(file, image), expected);
    EXPECT_EQ(image.ElementAt(FindOdElement(0x2010, 1, od))->value, od.ElementAt(FindOdElement(0x2010, 1, od))->value);

    // Selection buttons.
    U().TBSelectStd->click();
    CheckedVector standard = Marks();
    for (int32_t k = 0; k < od.num_items; ++k)
        if (const TOdElement* e = od.ElementAt(k); e && standard[k]) {
            EXPECT_LE(e->index, 0x2500);
        }
    EXPECT_TRUE(standard[FindOdElement(0x2010, 1, od)]);
    U().TBSelectNone->click();
    EXPECT_EQ(Marks(), CheckedVector(od.num_items, false));
    U().TBSelectAll->click();
    EXPECT_TRUE(Marks()[FindOdElement(0x2010, 1, od)]);
    U().TBSelectNotStd->click();
    EXPECT_EQ(Marks(), proposed);
}

// The lines of elements whose read fails: one box after the download with at most five of them.
TEST_F(SaveWindowTest, ReadProblemsAreShownInOneBoxOfAtMostFiveLines)
{
    struct Case {
        std::vector<std::pair<int, int>> failing;
        size_t shownLines;
    };
    for (const Case& c : {Case{{{0x2010, 1}, {0x2010, 2}}, 4}, Case{{{0x2010, 1}, {0x2010, 2}, {0x2010, 3}}, 5}}) {
        SCOPED_TRACE(c.failing.size());
        for (const auto& [index, sub] : c.failing) SimDriver::Sim(FormatC("node 3 abort 0x%X %d 0x06020000", index, sub));
        dialogs->asked.clear();
        Open();
        ASSERT_NO_FATAL_FAILURE(Read());
        SimDriver::Sim("node 3 abort clear");
        ASSERT_EQ(dialogs->Messages().size(), 1);
        const QStringList shown = dialogs->Messages()[0].split("\r\n");
        EXPECT_EQ(static_cast<size_t>(shown.size()), c.shownLines);
        EXPECT_TRUE(shown[0].startsWith("Ошибка. Не могу прочитать ")) << shown[0].toStdString();
        EXPECT_EQ(shown[1], "Попробуйте обновить словарь");
        EXPECT_EQ(W().MessageText, dialogs->Messages()[0].toStdString());
        // The values not read are never marked, whatever the user asks.
        const TNodeRecord& od = W().LocalCO_OD;
        U().TBSelectAll->click();
        for (const auto& [index, sub] : c.failing) {
            EXPECT_EQ(ItemImage(ItemOf(index, sub)), CHECK_DISABLED);
            EXPECT_FALSE(Marks()[FindOdElement(index, sub, od)]);
        }
        W().close();
    }
}

// A drive that leaves in the middle: the values read are shown and may be saved, the others are
// never marked (they would be the values the window started with, not the drive's).
TEST_F(SaveWindowTest, AnAbortedReadLeavesNoStaleValueMarked)
{
    Open();
    int32_t stoppedAt = -1;
    ASSERT_NO_FATAL_FAILURE(Read([&](int) {
        if (stoppedAt < 0 && U().ProgressBar1->value() >= 30) {
            SimDriver::Sim("node 3 leave");
            stoppedAt = 0;
        }
    }));
    SimDriver::Sim("node 3 return");
    ASSERT_EQ(dialogs->Messages(), QStringList{"Устройство (узел 3) пропало из сети.\r\nПроцесс загрузки прерван"});
    EXPECT_EQ(W().MessageText, "Устройство (узел 3) пропало из сети.\r\nПроцесс загрузки прерван");
    const TNodeRecord& od = W().LocalCO_OD;
    int32_t firstUnread = -1;
    for (int32_t k = 0; k < od.num_items && firstUnread < 0; ++k)
        if (ValueUnknown(*od.ElementAt(k))) firstUnread = k;
    ASSERT_GT(firstUnread, od.num_items / 4);
    for (int32_t k = firstUnread; k < od.num_items; ++k) EXPECT_TRUE(ValueUnknown(*od.ElementAt(k))) << k;

    U().TBSelectAll->click();
    const fs::path file = program.dir / "partial.unpx";
    dialogs->AnswerPath(QString::fromStdString(file.string()));
    W().ButtonSaveToFileClick();
    TNodeRecord image;
    const CheckedVector saved = ReadBack(file, image);
    ASSERT_EQ(saved.size(), static_cast<size_t>(od.num_items));
    bool anyMarked = false;
    for (int32_t k = 0; k < od.num_items; ++k) {
        if (k >= firstUnread) {
            EXPECT_FALSE(saved[k]) << k;
        }
        anyMarked = anyMarked || saved[k];
    }
    EXPECT_TRUE(anyMarked);
}

TEST_F(SaveWindowTest, UnattendedSavesIntoTheFolderWithoutAskingAndReportsAFailedWrite)
{
    // Set up before the window is shown: the read shows it and keeps the settings.
    W().DeviceName = "Привод/X:1";
    W().NodeNumber = kNode;
    W().StepManually(true);
    W().Unattended = true;
    W().UnattendedFolder = (program.dir / "group").string();
    fs::create_directories(program.dir / "group");
    ASSERT_NO_FATAL_FAILURE(Read());
    W().ButtonSaveToFileClick();
    EXPECT_TRUE(dialogs->asked.empty());
    EXPECT_TRUE(W().MessageText.empty());
    const fs::path saved = W().SavedFile();
    EXPECT_EQ(saved.parent_path(), program.dir / "group");
    const std::string name = saved.filename().string();
    EXPECT_EQ(name.rfind("Привод_X_1_3___", 0), 0u) << name;
    EXPECT_EQ(name.size(), std::string("Привод_X_1_3___yyyy-mm-dd_hh;nn;ss.unpx").size());
    EXPECT_TRUE(fs::exists(saved));

    // A folder that cannot take the file (a file stands in its place): no box, the text tells the
    // caller, the journal the user.
    program.dir.Write("plainfile", "x");
    W().UnattendedFolder = (program.dir / "plainfile").string();
    W().ButtonSaveToFileClick();
    EXPECT_TRUE(dialogs->asked.empty());
    EXPECT_TRUE(W().SavedFile().empty());
    EXPECT_EQ(W().MessageText.rfind("Не удалось сохранить параметры в файл '", 0), 0u) << W().MessageText;
    ProcessPostedGuiWork();
    ASSERT_FALSE(JournalTexts().empty());
    EXPECT_EQ(JournalTexts().back(), W().MessageText);

    // Attended, the same failure is a box.
    W().Unattended = false;
    dialogs->AnswerPath(QString::fromStdString((program.dir / "plainfile" / "x.unpx").string()));
    W().ButtonSaveToFileClick();
    ASSERT_EQ(dialogs->Messages().size(), 1);
    EXPECT_TRUE(dialogs->Messages()[0].startsWith("Не удалось сохранить параметры в файл '"));
}

TEST_F(SaveWindowTest, AFullReloadShowsTheReloadedDictionaryWithoutSelection)
{
    Open();
    U().CBodFulllUpdate->setChecked(true);
    W().ButtonLoadFromDeviceClick();
    EXPECT_EQ(W().Downloader(), nullptr);
    EXPECT_TRUE(W().FullUpdate);
    EXPECT_EQ(MUF_CO_State.load(), STATE_RELOAD_OD);
    W().Timer1Timer();
    EXPECT_FALSE(W().ValuesReady());
    ASSERT_TRUE(program.TickUntil([&] {
        W().Timer1Timer();
        return W().ValuesReady();
    }, 400));
    EXPECT_FALSE(W().FullUpdate);
    EXPECT_EQ(W().LocalCO_OD.num_items, CO_OD[kNode].num_items);
    EXPECT_EQ(Marks(), CheckedVector(W().LocalCO_OD.num_items, false));
    EXPECT_TRUE(dialogs->asked.empty());

    // Reading again without the full reload: the old request is not taken for this one.
    U().CBodFulllUpdate->setChecked(false);
    W().ButtonLoadFromDeviceClick();
    W().Timer1Timer();
    EXPECT_FALSE(W().ValuesReady());
    ASSERT_TRUE(Drive(W().Downloader()));
    W().Timer1Timer();
    EXPECT_TRUE(W().ValuesReady());
    EXPECT_EQ(Marks(), DeviceOwnMarks());
}

TEST_F(SaveWindowTest, RefusesToReadWhileTheCoreIsBusyAndToSaveBeforeValues)
{
    Open();
    W().ButtonSaveToFileClick();
    EXPECT_EQ(dialogs->Messages(), QStringList{"Загрузите параметры из устройства!"});
    ASSERT_TRUE(RequestCoreState(STATE_RELOAD_OD));
    W().ButtonLoadFromDeviceClick();
    EXPECT_EQ(dialogs->Messages().last(), "Подключитесь к устройству!");
    EXPECT_EQ(W().Downloader(), nullptr);
    ASSERT_TRUE(program.TickUntil([&] { return program.Loaded(kNode); }, 400));

    // Closing in the middle of a read stops it.
    W().ButtonLoadFromDeviceClick();
    ASSERT_NE(W().Downloader(), nullptr);
    for (int n = 0; n < 50; ++n) {
        W().Downloader()->TimerCalc();
        SimDriver::Advance(1);
    }
    W().close();
    EXPECT_EQ(W().Downloader(), nullptr);
    EXPECT_EQ(W().LocalCO_OD.num_items, 0);
}

TEST_F(SaveWindowTest, TheMainMenuOpensItModallyForTheCurrentDriveAndTheTickShowsItsTreeMode)
{
    Ui::TForm1& ui = *program.form->ui();
    EXPECT_TRUE(ui.N9->isVisible());
    bool seen = false;
    QTimer::singleShot(0, [&] {
        seen = W().isVisible() && W().isModal() && W().NodeNumber == kNode &&
               W().DeviceName == CurrentDeviceEntry()->typeName.str();
        W().TreeMode = OD_TREE_MODE_OBJECTS;
        program.Tick();
        EXPECT_TRUE(U().TBTreeInd->isChecked());
        EXPECT_FALSE(U().TBTreeGroup->isChecked());
        W().close();
    });
    ui.N9->trigger();
    EXPECT_TRUE(seen);
    EXPECT_FALSE(W().isVisible());

    // Without a ready drive the window stays closed.
    ui.TabControl1->setCurrentIndex(2);
    ui.N9->trigger();
    EXPECT_EQ(dialogs->Messages(), QStringList{"Подключитесь к устройству!"});
}

// Opened for drive 3, the window reads drive 3 or nothing. Drive 3 goes off the bus past its
// heartbeat time-out (its tab goes, drive 5's becomes current; it comes back later) or restarts as
// another model: "Загрузить значения из устройства" refuses with a line that says so, reads no
// drive, and no file named for drive 3 is written; attended or driven by a group run.
TEST_F(SaveWindowTest, ReadsOnlyTheDriveItWasOpenedFor)
{
    ASSERT_NO_FATAL_FAILURE(LoadSecondDrive());
    const std::string gone = "Устройство (узел 3) больше не доступно: откройте окно заново";
    const fs::path folder = program.dir / "group";
    struct Case {
        const char* what;
        bool otherModel;
        bool unattended;
    };
    const Case cases[] = {
        {"off the bus", false, false},
        {"another model", true, false},
        {"off the bus, unattended", false, true},
        {"another model, unattended", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(SettleAfterRestart());
        fs::remove_all(folder);
        fs::create_directories(folder);
        dialogs->asked.clear();
        Open("SD4drive");
        if (c.otherModel) {
            DriveFaults::RebootAsOther(kNode, program.dir.path()).fire();
        } else {
            SimDriver::Sim("node 3 leave");
        }
        ASSERT_TRUE(program.TickUntil([&] { return CurrentNode.load() == 5; }, 60));
        if (!c.otherModel) {
            SimDriver::Sim("node 3 return");
            ASSERT_TRUE(program.TickUntil([&] { return DeviceTabOfNode(kNode) >= 0; }, 60));
        }
        W().Unattended = c.unattended;
        W().UnattendedFolder = folder.string();
        W().ButtonLoadFromDeviceClick();
        EXPECT_EQ(W().Downloader(), nullptr) << "no drive is read";
        EXPECT_FALSE(W().ValuesReady());
        EXPECT_EQ(W().MessageText.empty(), !c.unattended);
        if (c.unattended) {
            EXPECT_EQ(W().MessageText, gone);
            EXPECT_TRUE(dialogs->asked.empty());
        } else {
            EXPECT_EQ(dialogs->Messages(), QStringList{QString::fromStdString(gone)});
        }
        // Nothing to save: no file of drive 3 with another drive's values.
        const fs::path file = folder / "SD4drive_3___attended.unpx";
        dialogs->AnswerPath(QString::fromStdString(file.string()));
        W().ButtonSaveToFileClick();
        EXPECT_TRUE(fs::is_empty(folder));
        EXPECT_TRUE(W().SavedFile().empty());
        W().close();
    }
}

// Drive 3 restarts as another model, and the user reads before the program has identified it again
// (its tab still shows drive 3's device): a read then could not tell the new device from the one
// the window was opened for. No values of it are offered: the line that says the device went, and
// no file named for drive 3.
TEST_F(SaveWindowTest, AReadStartedBeforeTheDeviceIsKnownAgainOffersNothingOfAnotherDevice)
{
    const std::string gone = "Устройство (узел 3) больше не доступно: откройте окно заново";
    const fs::path file = program.dir / "other.unpx";
    for (const NotYetKnown& c : kNotYetKnownAgain) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(SettleAfterRestart());
        fs::remove(file);
        dialogs->asked.clear();
        Open("SD4drive");
        ASSERT_NO_FATAL_FAILURE(RestartAsOtherNotYetKnown(c.ticks));
        W().ButtonLoadFromDeviceClick();
        if (W().Downloader()) {
            ASSERT_TRUE(DriveAsTheProgram(W().Downloader()));
        }
        for (int t = 0; t < 40; ++t) program.Tick();  // the program goes on: the tab shows the device now
        W().Timer1Timer();
        EXPECT_FALSE(W().ValuesReady());
        EXPECT_EQ(U().TreeView1->topLevelItemCount(), 0);
        dialogs->AnswerPath(QString::fromStdString(file.string()));
        W().ButtonSaveToFileClick();
        EXPECT_FALSE(fs::exists(file));
        EXPECT_TRUE(dialogs->Messages().contains(QString::fromStdString(gone))) << dialogs->Messages().join(" | ").toStdString();
        W().close();
    }
}

// "Обновить полностью" that a restart as another model breaks ends with the reason, not with a
// window left waiting: the device gone, or the dictionary load's own message.
TEST_F(SaveWindowTest, AFullReloadThatBreaksOffSaysWhy)
{
    int broken = 0;
    for (const int ticksBefore : {0, 1, 2, 4}) {
        SCOPED_TRACE(ticksBefore);
        ASSERT_NO_FATAL_FAILURE(SettleAfterRestart());
        dialogs->asked.clear();
        ErrorsJournal().Clear();
        Open();
        U().CBodFulllUpdate->setChecked(true);
        W().ButtonLoadFromDeviceClick();
        ASSERT_TRUE(W().FullUpdate);
        for (int t = 0; t < ticksBefore; ++t) program.Tick();
        DriveFaults::RebootAsOther(kNode, program.dir.path()).fire();
        ASSERT_TRUE(program.TickUntil([&] {
            W().Timer1Timer();
            return !W().FullUpdate;
        }, 200));
        for (int t = 0; t < 8; ++t) program.Tick();
        W().Timer1Timer();
        if (!W().ValuesReady()) {
            ++broken;
            ASSERT_EQ(dialogs->Messages().size(), 1) << "said once";
            EXPECT_EQ(dialogs->Messages()[0].toStdString(), W().MessageText);
            EXPECT_NE(W().MessageText.find("узел 3"), std::string::npos) << W().MessageText;
        }
        U().CBodFulllUpdate->setChecked(false);
        W().close();
    }
    EXPECT_GT(broken, 0);
}

// Whatever step a restart (with its boot-up, with its boot-up lost, with its boot-up late, as another
// model, and near the read's end on a loose cable) falls before, the window offers values to save
// only when they are of one life of the drive. A read the restart broke shows the reason in its box
// and the journal and leaves nothing to save. A drive that leaves
// the bus past its heartbeat time-out (drive 5's tab becomes current) or restarts as another model
// that cannot be identified leaves no file but one of drive 3's own values.
TEST_F(SaveWindowTest, ARestartDuringTheReadLeavesNothingToSave)
{
    ASSERT_NO_FATAL_FAILURE(LoadSecondDrive());
    const fs::path file = program.dir / "saved.unpx";
    int restarted = 0;
    bool departures = false;
    SweepRun run;
    run.start = [&] {
        ASSERT_NO_FATAL_FAILURE(StartSweepRun(true));
        PutRamValues(5, false);
        dialogs->asked.clear();
        fs::remove(file);
        W().close();
        Open();
        W().ButtonLoadFromDeviceClick();
        ASSERT_NE(W().Downloader(), nullptr);
    };
    run.step = [&] {
        SweepStep([&] { W().Downloader()->TimerCalc(); });
        return !W().Downloader()->Ended();
    };
    // The wait for the confirmation of the drive's life after the last answer is a quiet stretch.
    run.progress = [&] { return uint64_t(W().Downloader()->State()); };
    run.check = [&](const std::string& where) {
        W().Timer1Timer();
        if (W().ValuesReady()) {
            dialogs->AnswerPath(QString::fromStdString(file.string()));
            W().ButtonSaveToFileClick();
        }
        ASSERT_NO_FATAL_FAILURE(ExpectOneLife(file, where));
        if (departures && fs::exists(file)) {
            TNodeRecord image;
            CheckedVector marks;
            ParamsReadOptions options;
            options.accessLevel = ACCESS_MASTER;
            ASSERT_EQ(ReadParamsImage(file, options, image, marks).status, ParamsReadStatus::Ok) << where;
            EXPECT_EQ(RamOrMemory(image).second, 0) << where << ": values that are not drive 3's";
            FreeNodeOd(image);
        }
        if (W().MessageText.rfind(kDownloadRestartedText, 0) == 0) {
            ++restarted;
            EXPECT_FALSE(W().ValuesReady()) << where;
            EXPECT_EQ(U().TreeView1->topLevelItemCount(), 0) << where;
            EXPECT_FALSE(fs::exists(file)) << where;
            EXPECT_EQ(dialogs->Messages(), QStringList{QString::fromStdString(kDownloadRestartedText +
                                                                               "\r\nПроцесс загрузки прерван")})
                << where;
            EXPECT_EQ(JournalTexts(), Lines{kDownloadRestartedText}) << where;
            // Saving now is refused: there are no values.
            W().ButtonSaveToFileClick();
            EXPECT_EQ(dialogs->Messages().last(), "Загрузите параметры из устройства!") << where;
        }
        W().close();
    };
    // The read takes about a thousand steps: every 23rd of them.
    SweepFaults(run, Restarts(), 23);
    EXPECT_GT(restarted, 0);
    restarted = 0;
    const std::function<uint64_t()> progress = run.progress;
    run.progress = ProgressWithin([&] { return ReadNearItsEnd(U().ProgressBar1->value()); }, progress);
    SweepFaults(run, LooseCables(), 23);
    EXPECT_GT(restarted, 0);
    run.progress = progress;
    departures = true;
    SweepFaults(run, Departures(), 101);
}

}  // namespace
