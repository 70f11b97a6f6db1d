// The quick parameter sets against the simulated drive: a quick save marks exactly the writable
// user parameters and a quick load of that file writes them back into the drive; a download with
// a failed element and a target that cannot be written leave no file and say so; the refusals
// (core busy, access level, cancelled dialogs, missing file) show no window; a file the drive
// knows nothing of ends its upload at once; a Master-only element is refused below the Master
// levels; a drive that restarts during a quick load or save never leaves a load said done nor a
// file of two lives of the drive.
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "ParamWindowsFixture.h"
#include "canopen/NetworkCore.h"
#include "common/Helpers.h"
#include "panels/AutoProfile.h"
#include "panels/ProfileStore.h"
#include "paramsets/windows/CheckTreeCommands.h"
#include "paramsets/windows/UnitParamLoad.h"
#include "paramsets/windows/UnitQuickParamsLoad.h"
#include "support/FileSizeLimit.h"
#include "support/JournalTexts.h"
#include "ui_UnitParamLoad.h"
#include "ui_UnitQuickParamsLoad.h"

#include <QDir>
#include <QTimer>
#include <optional>
#include <regex>

namespace {

using Lines = std::vector<std::string>;

struct QuickParamsTest : ParamWindowsTest {
    void SetUp() override
    {
        ParamWindowsTest::SetUp();
        if (HasFatalFailure()) return;
        program.form->StepQuickSaveManually(true);
        Q().StepManually(true);
        program.Tick();  // the buttons follow the state
        ErrorsJournal().Clear();
    }

    Ui::TForm1& U1() { return *program.form->ui(); }
    TQuickParamsLoadForm& Q() { return *QuickParamsLoadForm; }
    Ui::TQuickParamsLoadForm& QU() { return *QuickParamsLoadForm->ui(); }

    // Steps the running quick save until it has ended; each step is a bus millisecond.
    bool FinishQuickSave(const std::function<void()>& each = nullptr)
    {
        for (int n = 0; n < 200000; ++n) {
            TodDownloader* d = program.form->QuickSaveDownloader.get();
            if (!d) return true;
            d->TimerCalc();
            SimDriver::Advance(1);
            ProcessPostedGuiWork();
            if (each) each();
        }
        return false;
    }
    // Quick save into `file` (the answer of the save dialog), stepped to its end.
    void QuickSave(const fs::path& file)
    {
        dialogs->AnswerPath(QString::fromStdString(file.string()));
        ASSERT_TRUE(U1().sbSaveParamsToFile->isEnabled());
        U1().sbSaveParamsToFile->click();
        ASSERT_TRUE(program.form->QuickSaveRunning());
        ASSERT_TRUE(FinishQuickSave());
        ProcessPostedGuiWork();
    }
    // Steps the quick load window's upload until the window has let it go.
    bool FinishQuickLoad()
    {
        for (int n = 0; n < 200000; ++n) {
            if (!Q().Uploader) return true;
            TodUploader* up = Q().Uploader->Uploader();
            if (!up) return false;
            up->TimerCalc();
            SimDriver::Advance(1);
            ProcessPostedGuiWork();
        }
        return false;
    }
    // Presses the quick-load button; `inside` runs while the window is shown (modally), which is
    // then closed. False when no window was shown.
    bool QuickLoad(const std::function<void()>& inside)
    {
        bool shown = false;
        QTimer::singleShot(0, [&] {
            shown = Q().isVisible();
            if (!shown) return;
            EXPECT_TRUE(Q().isModal());
            if (inside) inside();
            if (Q().IsBusy()) Q().Uploader.reset();  // a failed test must not keep the window open
            Q().close();
        });
        U1().sbLoadParamsFromFile->click();
        // The timer stays queued when no window ran its loop.
        QApplication::processEvents();
        return shown;
    }
    QStringList Pane() const { return QuickParamsLoadForm->ui()->Memo1->toPlainText().split('\n'); }

    // What the quick save marks, by the rule: a writable element of a user object (above 0x2500)
    // that is not an object's header, not the controller clock 0x250F.00 and not one of the drive's
    // commands 0x2502 (the other command objects the drive lists read-only).
    static CheckedVector UserParameterMarks(const TNodeRecord& od)
    {
        CheckedVector marks(static_cast<size_t>(od.num_items), false);
        for (int32_t k = 0; k < od.num_items; ++k) {
            const TOdElement* e = od.ElementAt(k);
            const bool header = e->subindex == 0 && FindOdElement(e->index, 1, od) >= 0;
            marks[k] = !header && !(e->flags & OD_FLAG_READ_ONLY) && e->index > 0x2500 &&
                       !(e->index == 0x250F && e->subindex == 0) && e->index != 0x2502;
        }
        return marks;
    }
};

TEST_F(QuickParamsTest, QuickSaveMarksTheUserParametersAndQuickLoadWritesThemBack)
{
    U1().CB_Turbo->setChecked(true);
    fs::create_directories(program.dir / "sets");
    const fs::path file = program.dir / "sets" / "quick.unpx";
    dialogs->AnswerPath(QString::fromStdString(file.string()));
    U1().sbSaveParamsToFile->click();

    // The dialog proposes the device's name and node in the parameter folder.
    ASSERT_EQ(dialogs->asked.size(), 1u);
    const DialogRequest& asked = dialogs->asked[0];
    EXPECT_EQ(asked.kind, DialogRequest::Kind::SaveFile);
    EXPECT_EQ(asked.filter, kParamsFileFilter);
    EXPECT_EQ(asked.defaultSuffix, kParamsFileSuffix);
    const fs::path proposed = PathFromText(asked.initialPath.toStdString());
    EXPECT_EQ(proposed.parent_path(), PathFromText(UserParamsDialogPath().toStdString()));
    const std::string name = proposed.filename().string();
    const std::string prefix = SanitizeFileName(CurrentDeviceEntry()->typeName.str()) + "_3___";
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    EXPECT_EQ(name.size(), prefix.size() + std::string("yyyy-mm-dd_hh;nn;ss.unpx").size()) << name;
    EXPECT_EQ(program.form->QuickParamsFileName, file.string());

    // While it reads, the node's commands wait and the progress shows.
    ASSERT_TRUE(program.form->QuickSaveRunning());
    EXPECT_FALSE(U1().sbSaveParamsToFile->isEnabled());
    EXPECT_FALSE(U1().sbLoadParamsFromFile->isEnabled());
    program.Tick();
    program.form->Timer2Timer();
    EXPECT_FALSE(U1().GroupBoxCOControl->isEnabled());
    EXPECT_FALSE(U1().sbSaveParamsToFile->isEnabled());
    EXPECT_TRUE(U1().ProgressBarExpositor->isVisibleTo(program.form));
    int maxProgress = 0;
    ASSERT_TRUE(FinishQuickSave([&] {
        maxProgress = std::max(maxProgress, U1().ProgressBarExpositor->value());
        if (program.form->QuickSaveRunning()) {
            EXPECT_FALSE(U1().CB_Turbo->isChecked());
        }
    }));
    EXPECT_GE(maxProgress, 90);
    EXPECT_TRUE(U1().CB_Turbo->isChecked());
    EXPECT_FALSE(U1().ProgressBarExpositor->isVisibleTo(program.form));
    EXPECT_TRUE(U1().sbSaveParamsToFile->isEnabled());
    EXPECT_TRUE(U1().sbLoadParamsFromFile->isEnabled());
    program.Tick();
    program.form->Timer2Timer();
    EXPECT_TRUE(U1().GroupBoxCOControl->isEnabled());
    EXPECT_FALSE(U1().ProgressBarExpositor->isVisibleTo(program.form));
    EXPECT_EQ(ProgramSettings.OD_ParamsDir, (program.dir / "sets").string());
    ProcessPostedGuiWork();
    EXPECT_TRUE(JournalTexts().empty());
    EXPECT_EQ(dialogs->asked.size(), 1u);

    // The file: every element with the drive's value, the user parameters marked.
    TNodeRecord image;
    CheckedVector marks;
    ParamsReadOptions options;
    options.accessLevel = ACCESS_MASTER;
    ASSERT_EQ(ReadParamsImage(file, options, image, marks).status, ParamsReadStatus::Ok);
    const TNodeRecord& od = CO_OD[kNode];
    ASSERT_EQ(image.num_items, od.num_items);
    const CheckedVector expected = UserParameterMarks(od);
    EXPECT_EQ(marks, expected);
    std::vector<std::pair<int, int>> changed;
    for (int32_t k = 0; k < od.num_items; ++k) {
        const TOdElement& e = *image.ElementAt(k);
        // The drive keeps a signed 16-bit value sign-extended, the driver hands it over zero-extended.
        EXPECT_EQ(static_cast<uint16_t>(e.value), static_cast<uint16_t>(DeviceValue(e.index, e.subindex))) << k;
        if (marks[k] && changed.size() < 3) changed.emplace_back(e.index, e.subindex);
    }
    ASSERT_EQ(changed.size(), 3u);

    // The drive's settings change; the quick load brings them back.
    std::vector<uint32_t> saved;
    for (const auto& [index, sub] : changed) {
        saved.push_back(DeviceValue(index, sub));
        SimDriver::Sim(FormatC("node 3 set 0x%X %d %u", index, sub, saved.back() ^ 1u));
    }
    dialogs->AnswerPath(QString::fromStdString(file.string()));
    const bool shown = QuickLoad([&] {
        EXPECT_EQ(Q().FileName, file.string());
        EXPECT_EQ(Q().windowTitle(), "Быстрая загрузка параметров");
        EXPECT_TRUE(Pane().contains("Сравнение завершено."));
        EXPECT_EQ(Pane().last(), "Все выбранные параметры могут быть загружены.");
        ASSERT_TRUE(QU().btnLoad->isEnabled());
        QU().btnLoad->click();
        EXPECT_FALSE(QU().btnLoad->isEnabled());
        EXPECT_FALSE(QU().btnClose->isEnabled());
        ASSERT_TRUE(Q().IsBusy());
        // Closing now would leave the drive with part of the set.
        Q().close();
        EXPECT_TRUE(Q().isVisible());
        ASSERT_TRUE(FinishQuickLoad());
        EXPECT_TRUE(QU().btnClose->isEnabled());
        EXPECT_FALSE(QU().btnLoad->isEnabled());
        const QStringList pane = Pane();
        ASSERT_GE(pane.size(), 4);
        EXPECT_EQ(pane.last(), "Завершено.");
        EXPECT_EQ(pane[pane.size() - 2], "");
        const QString progress = pane[pane.size() - 3];
        EXPECT_TRUE(progress.startsWith("Загрузка выбранных параметров на текущее устройство: ") &&
                    progress.endsWith("%"))
            << progress.toStdString();
        EXPECT_EQ(pane[pane.size() - 4], "");
        Picture(&Q(), "quick_params_load.png");
    });
    ASSERT_TRUE(shown);
    EXPECT_FALSE(Q().isVisible());
    EXPECT_EQ(Q().Uploader, nullptr);
    for (size_t i = 0; i < changed.size(); ++i)
        EXPECT_EQ(DeviceValue(changed[i].first, changed[i].second), saved[i]) << i;
    EXPECT_EQ(program.form->QuickParamsFileName, file.string());
}

TEST_F(QuickParamsTest, AFailedReadWritesNoFileAndTellsTheJournal)
{
    struct Case {
        std::vector<std::pair<int, int>> failing;
        size_t reportedLines;  // of the download's messages
    };
    const Case cases[] = {{{{0x2801, 1}}, 2}, {{{0x2801, 1}, {0x2801, 2}, {0x2580, 1}}, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing.size());
        ErrorsJournal().Clear();
        for (const auto& [index, sub] : c.failing) SimDriver::Sim(FormatC("node 3 abort 0x%X %d 0x06020000", index, sub));
        const fs::path file = program.dir / ("failed" + std::to_string(c.failing.size()) + ".unpx");
        ASSERT_NO_FATAL_FAILURE(QuickSave(file));
        SimDriver::Sim("node 3 abort clear");
        EXPECT_FALSE(fs::exists(file));
        const Lines journal = JournalTexts();
        ASSERT_EQ(journal.size(), c.reportedLines + 1);
        for (size_t i = 0; i < c.reportedLines; ++i) {
            if (i % 2) {
                EXPECT_EQ(journal[i], "Попробуйте обновить словарь") << i;
            } else {
                EXPECT_EQ(journal[i].rfind("Ошибка. Не могу прочитать ", 0), 0u) << journal[i];
            }
        }
        EXPECT_NE(journal[c.failing.size() == 1 ? 0 : 2].find("[2801,01]"), std::string::npos);
        EXPECT_EQ(journal.back(), "Не удалось сохранить параметры в файл (см. ошибки выше)");
        EXPECT_TRUE(ErrorsJournal().Blinking());
        EXPECT_EQ(dialogs->Messages().size(), 0);
        EXPECT_TRUE(U1().sbSaveParamsToFile->isEnabled());
        EXPECT_TRUE(U1().sbLoadParamsFromFile->isEnabled());
        EXPECT_FALSE(U1().ProgressBarExpositor->isVisibleTo(program.form));
    }
}

// A quick save of a drive that answers nothing, that leaves the bus, or one that Escape in the main
// window stops, ends as a failed save: no file, the reason in the journal, the quick buttons
// disabled until then.
TEST_F(QuickParamsTest, AQuickSaveOfASilentDriveOrOneStoppedByEscapeEndsWithoutAFile)
{
    struct Case {
        const char* name;
        const char* fault;  // given to the drive at the start; null: none
        const char* undo;   // after the run
        int escapeAtMs;     // Escape pressed in the main window after so much of the run (-1: never)
        int maxBusMs;
        std::string reason;
    };
    // The drive that leaves goes last: nothing ticks the program meanwhile, whose tab of it stays.
    const Case cases[] = {
        {"silent drive", "node 3 silent on", "node 3 silent off", -1, 15100, "Устройство не отвечает"},
        {"Escape", nullptr, nullptr, 300, 302, "Операция остановлена пользователем."},
        // Past its heartbeat time-out (5 s).
        {"the drive leaves", "node 3 leave", "node 3 return", -1, 6000, "Устройство (узел 3) пропало из сети."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorsJournal().Clear();
        const fs::path file = program.dir / (std::string(c.name) + ".unpx");
        dialogs->AnswerPath(QString::fromStdString(file.string()));
        U1().sbSaveParamsToFile->click();
        ASSERT_TRUE(program.form->QuickSaveRunning());
        if (c.fault) SimDriver::Sim(c.fault);
        int busMs = 0;
        bool buttonsOff = true;
        for (; busMs < 20000 && program.form->QuickSaveRunning(); ++busMs) {
            if (busMs == c.escapeAtMs) QTest::keyClick(program.form, Qt::Key_Escape);
            program.form->QuickSaveDownloader->TimerCalc();
            SimDriver::Advance(1);
            ProcessPostedGuiWork();
            buttonsOff = buttonsOff && (!program.form->QuickSaveRunning() || (!U1().sbSaveParamsToFile->isEnabled() &&
                                                                             !U1().sbLoadParamsFromFile->isEnabled()));
        }
        if (c.undo) SimDriver::Sim(c.undo);
        ASSERT_FALSE(program.form->QuickSaveRunning()) << "still saving after " << busMs << " ms";
        EXPECT_LE(busMs, c.maxBusMs);
        EXPECT_TRUE(buttonsOff);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(JournalTexts(), (Lines{c.reason, "Процесс загрузки прерван",
                                         "Не удалось сохранить параметры в файл (см. ошибки выше)"}));
        EXPECT_EQ(dialogs->Messages().size(), 0);
        EXPECT_TRUE(U1().sbSaveParamsToFile->isEnabled());
        EXPECT_TRUE(U1().sbLoadParamsFromFile->isEnabled());
        SimDriver::Advance(200);  // a read still on the wire is answered
    }
}

// The program goes on while the quick save's file dialog is open: when the drive went meanwhile (it
// left the network, restarted as another model, or restarted and is not identified again yet),
// the save reads nothing and says why in its box and the journal, in the user's language.
TEST_F(QuickParamsTest, AQuickSaveWhoseDriveWentWhileItsDialogWasOpenSaysWhy)
{
    struct Case {
        const char* what;
        std::function<void()> meanwhile;  // while the dialog is open
        std::string cause;
    };
    const Case cases[] = {
        {"left the network",
         [&] {
             SimDriver::Sim("node 3 leave");
             ASSERT_TRUE(program.TickUntil([] { return DeviceTabOfNode(kNode) < 0; }, 100));
         },
         "Устройство (узел 3) пропало из сети."},
        {"restarted as another model",
         [&] {
             DriveFaults::RebootAsOther(kNode, program.dir.path()).fire();
             ASSERT_TRUE(program.TickUntil(
                 [&] {
                     const int tab = DeviceTabOfNode(kNode);
                     return tab >= 0 && std::to_string(DeviceList[static_cast<size_t>(tab)].productCode) != productCode;
                 },
                 100));
         },
         "Устройство (узел 3) перезапустилось другим устройством."},
        {"restarted, not identified again yet",
         [&] {
             DriveFaults::Reboot(kNode).fire();
             SimDriver::Advance(600);  // its start-up, and its boot-up
             program.form->TimerMainTimer();
             ASSERT_TRUE(NodeIdentityPending(kNode));
         },
         "Устройство (узел 3) перезапустилось."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(SettleAfterRestart());
        ErrorsJournal().Clear();
        dialogs->asked.clear();
        const fs::path file = program.dir / "went.unpx";
        dialogs->responder = [&](const DialogRequest& request) {
            DialogAnswer answer;
            answer.result = MsgResult::Ok;
            if (request.kind != DialogRequest::Kind::SaveFile) return answer;
            c.meanwhile();
            answer.accepted = true;
            answer.path = QString::fromStdString(file.string());
            return answer;
        };
        U1().sbSaveParamsToFile->click();
        dialogs->responder = nullptr;
        SimDriver::Sim("node 3 return");
        EXPECT_FALSE(program.form->QuickSaveRunning());
        ASSERT_TRUE(FinishQuickSave());
        EXPECT_FALSE(fs::exists(file));
        const std::string text = "Не удалось сохранить параметры в файл '" + file.string() + "': " + c.cause;
        EXPECT_EQ(dialogs->Messages(), QStringList{QString::fromStdString(text)});
        EXPECT_EQ(dialogs->asked.back().caption, "Ошибка");
        EXPECT_EQ(JournalTextsBesidesRestarts(), Lines{text});
        EXPECT_TRUE(U1().sbSaveParamsToFile->isEnabled());
        EXPECT_TRUE(U1().sbLoadParamsFromFile->isEnabled());
    }
    ASSERT_NO_FATAL_FAILURE(SettleAfterRestart());
}

TEST_F(QuickParamsTest, ATargetThatCannotBeWrittenIsReported)
{
    program.dir.Write("plainfile", "x");  // a file where the folder should be
    const fs::path file = program.dir / "plainfile" / "quick.unpx";
    ASSERT_NO_FATAL_FAILURE(QuickSave(file));
    EXPECT_FALSE(fs::exists(file));
    ASSERT_EQ(dialogs->Messages().size(), 1);
    const QString box = dialogs->Messages()[0];
    EXPECT_TRUE(box.startsWith(QString::fromStdString("Не удалось сохранить параметры в файл '" + file.string() + "': ")))
        << box.toStdString();
    EXPECT_EQ(dialogs->asked.back().icon, MsgIcon::Error);
    EXPECT_EQ(dialogs->asked.back().caption, "Ошибка");
    EXPECT_EQ(JournalTexts(), Lines{box.toStdString()});
    EXPECT_TRUE(U1().sbSaveParamsToFile->isEnabled());
    EXPECT_FALSE(program.form->QuickSaveRunning());
}

TEST_F(QuickParamsTest, RefusalsAndCancelledDialogsStartNothing)
{
    // Cancelled save dialog.
    U1().sbSaveParamsToFile->click();
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_FALSE(program.form->QuickSaveRunning());
    EXPECT_TRUE(program.form->QuickParamsFileName.empty());
    EXPECT_TRUE(U1().sbSaveParamsToFile->isEnabled());

    // The core busy: the command says so without a dialog.
    dialogs->asked.clear();
    ASSERT_TRUE(RequestCoreState(STATE_RELOAD_OD));
    program.form->sbSaveParamsToFileClick();
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_EQ(dialogs->asked[0].text, "Подключитесь к устройству!");
    EXPECT_EQ(dialogs->asked[0].caption, "Ошибка");
    EXPECT_EQ(dialogs->asked[0].icon, MsgIcon::Error);
    EXPECT_FALSE(program.form->QuickSaveRunning());
    ASSERT_TRUE(program.TickUntil([&] { return program.Loaded(kNode); }, 400));
    program.Tick();

    // Quick load: the access level "Пользователь" is asked to change, nothing else.
    struct Case {
        const char* what;
        int level;
        std::function<void()> answer;
        size_t dialogsAsked;
    };
    const fs::path missing = program.dir / "missing.unpx";
    const Case cases[] = {
        {"level 0", ACCESS_USER, [] {}, 1},
        {"open dialog cancelled", ACCESS_ADJUSTER, [] {}, 1},
        {"no such file", ACCESS_MASTER, [&] { dialogs->AnswerPath(QString::fromStdString(missing.string())); }, 1},
        {"a folder", ACCESS_MASTER, [&] { dialogs->AnswerPath(QString::fromStdString(program.dir.path().string())); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs->asked.clear();
        CurrentAccess.Level = static_cast<uint8_t>(c.level);
        c.answer();
        EXPECT_FALSE(QuickLoad(nullptr));
        ASSERT_EQ(dialogs->asked.size(), c.dialogsAsked);
        if (c.level == ACCESS_USER) {
            EXPECT_EQ(dialogs->asked[0].kind, DialogRequest::Kind::Message);
            EXPECT_TRUE(dialogs->asked[0].text.startsWith(
                "Для загрузки параметров нужен уровень доступа Наладчик или Мастер."));
        } else {
            EXPECT_EQ(dialogs->asked[0].kind, DialogRequest::Kind::OpenFile);
            EXPECT_EQ(dialogs->asked[0].filter, kParamsFileFilter);
        }
        EXPECT_EQ(Q().Uploader, nullptr);
    }
}

// A set of another kind of device: every marked element is missing in the drive, and the upload
// ends at once.
TEST_F(QuickParamsTest, ASetTheDriveDoesNotKnowEndsItsUploadAtOnce)
{
    fs::copy_file(TestData("paramsets/coTextBase.xml"), program.dir / "coTextBase.xml");
    const fs::path file = program.dir / "other.unpx";
    fs::copy_file(TestData("paramsets/good_small.unpx"), file);
    dialogs->AnswerPath(QString::fromStdString(file.string()));
    const bool shown = QuickLoad([&] {
        const QStringList pane = Pane();
        EXPECT_TRUE(pane.contains("В словаре устройства нет элемента(ов):"));
        EXPECT_TRUE(pane.filter("!!! Нельзя загружать ").size() == 1);
        EXPECT_TRUE(pane.last().startsWith("Отменена загрузка ")) << pane.last().toStdString();
        ASSERT_TRUE(QU().btnLoad->isEnabled());
        QU().btnLoad->click();
        ASSERT_TRUE(FinishQuickLoad());
        EXPECT_TRUE(Pane().contains("Не найдены объекты для загрузки"));
        EXPECT_TRUE(QU().btnClose->isEnabled());
    });
    EXPECT_TRUE(shown);
}

// The quick buttons' dialogs open in the folder the user chose last, else in the home folder: never
// in the program's folder, which a user may not even be allowed to write into.
TEST_F(QuickParamsTest, TheQuickDialogsOpenInTheUsersParameterFolder)
{
    const std::string setting = ProgramSettings.OD_ParamsDir;
    const fs::path home = PathFromText(QDir::homePath().toStdString());
    fs::create_directories(program.dir / "mine");
    const struct {
        const char* what;
        std::string setting;
        fs::path folder;
    } cases[] = {
        {"none chosen yet", "", home},
        {"chosen before", (program.dir / "mine").string(), program.dir / "mine"},
        {"gone since", (program.dir / "gone").string(), home},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramSettings.OD_ParamsDir = c.setting;
        dialogs->asked.clear();
        U1().sbSaveParamsToFile->click();  // cancelled
        EXPECT_FALSE(QuickLoad(nullptr));  // cancelled
        ASSERT_EQ(dialogs->asked.size(), 2u);
        EXPECT_EQ(PathFromText(dialogs->asked[0].initialPath.toStdString()).parent_path(), c.folder);
        EXPECT_EQ(PathFromText(dialogs->asked[1].initialPath.toStdString()), c.folder);
    }
    ProgramSettings.OD_ParamsDir = setting;
}

// The drive runs when the set is saved (the automatic panel's "Пуск" wrote 0x2502.01 = 1) and is
// stopped afterwards: the quick load of that set must not start it again.
TEST_F(QuickParamsTest, AQuickLoadNeverStartsTheDriveTheSetWasSavedFrom)
{
    CurrentAccess.Level = ACCESS_ADJUSTER;
    SimDriver::Sim("node 3 set 0x2502 1 1");
    const fs::path file = program.dir / "running.unpx";
    ASSERT_NO_FATAL_FAILURE(QuickSave(file));
    ASSERT_TRUE(fs::exists(file));
    SimDriver::Sim("node 3 set 0x2502 1 0");  // the drive stops
    dialogs->AnswerPath(QString::fromStdString(file.string()));
    ASSERT_TRUE(QuickLoad([&] {
        ASSERT_TRUE(QU().btnLoad->isEnabled());
        QU().btnLoad->click();
        ASSERT_TRUE(FinishQuickLoad());
        EXPECT_EQ(Pane().last(), "Завершено.");
    }));
    EXPECT_EQ(DeviceValue(0x2502, 1), 0u) << "the load started the drive";
}

// A set that marks the drive's command and handshake objects (saved before the drive listed them
// so, or edited), with the values they held when it was saved: neither the quick load nor the load
// window writes one of them, with no profile, the automatic one and one that names no trigger, and
// each pane names the refusal; the parameter marked beside them is written.
TEST_F(QuickParamsTest, NoLoadGivesTheDriveACommandOrSetsItsClock)
{
    constexpr uint32_t kClock = 0xFFFFFFFF;  // the drive's clock word with another year
    struct Row {
        const char* what;
        int32_t index, subindex;
        uint32_t held;  // the value in the set
        const char* reason;
    };
    const char* const readOnly = ", устройство не принимает его как параметр (только для чтения).";
    const Row rows[] = {
        {"run", 0x2502, 1, 1, ", это команда привода, а не параметр."},
        {"fault reset", 0x2502, 3, 1, ", это команда привода, а не параметр."},
        {"non-volatile command", 0x2610, 1, 1, ", это команда энергонезависимой памяти, а не параметр."},
        {"bootloader switch", 0x2700, 0, 1, ", это объект загрузчика, а не параметр."},
        {"bootloader command", 0x2701, 1, 5, ", это объект загрузчика, а не параметр."},
        {"bootloader key", 0x2701, 7, 0x12345678, ", это объект загрузчика, а не параметр."},
        {"bootloader address", 0x2701, 11, 0x3D8000, ", это объект загрузчика, а не параметр."},
        {"recorder control", 0x5150, 2, 0x10011, ", это объект регистратора осциллографа, а не параметр."},
        {"trigger armed", 0x5160, 1, 1, readOnly},
        {"clock", 0x250F, 0, kClock, ", это собьет часы контроллера"},
        {"date and time", 0x2520, 1, kClock, readOnly},
    };
    const std::pair<int32_t, int32_t> parameter{0x2900, 1};
    const auto year = [](uint32_t word) { return (word >> 17) & 63; };
    const auto typeOf = [](int32_t index, int32_t sub) {
        return CO_OD[kNode].ElementAt(FindOdElement(index, sub, CO_OD[kNode]))->type;
    };

    // The set: the drive's values, nothing marked but the rows and the parameter, each with its
    // value and as a writable parameter.
    TNodeRecord copy;
    CopyNodeOd(CO_OD[kNode], copy);
    TodDownloader download(copy, kNode, nullptr, nullptr);
    ASSERT_TRUE(Drive(&download));
    const fs::path file = program.dir / "commands.unpx";
    std::string error;
    ASSERT_TRUE(WriteParamsFile(file, copy, CheckedVector(size_t(copy.num_items), false), InfoValueFrom::ValueAndUnits,
                                &error))
        << error;
    FreeNodeOd(copy);
    std::map<std::pair<int32_t, int32_t>, uint32_t> before;
    for (const Row& r : rows) {
        const uint32_t now = DeviceValue(r.index, r.subindex);
        before[{r.index, r.subindex}] = now;
        const uint32_t held = r.held == kClock ? (now & ~(63u << 17)) | (20u << 17) : r.held;
        ASSERT_NE(held, now) << r.what;
        ASSERT_NO_FATAL_FAILURE(EditRecord(file, r.index, r.subindex, "value", std::to_string(int32_t(held))));
        ASSERT_NO_FATAL_FAILURE(EditRecord(file, r.index, r.subindex, "checked", "1"));
        const int16_t writable = int16_t((typeOf(r.index, r.subindex) & 0x3FFF) | 0x4000);
        ASSERT_NO_FATAL_FAILURE(EditRecord(file, r.index, r.subindex, "format", std::to_string(writable)));
    }
    const uint32_t parameterBefore = DeviceValue(parameter.first, parameter.second);
    ASSERT_NO_FATAL_FAILURE(
        EditRecord(file, parameter.first, parameter.second, "value", std::to_string(parameterBefore + 7)));
    ASSERT_NO_FATAL_FAILURE(EditRecord(file, parameter.first, parameter.second, "checked", "1"));

    const auto checkPane = [&](const QStringList& pane) {
        const QStringList refused = pane.filter("!!! Нельзя загружать ");
        for (const Row& r : rows) {
            const QString address = QString::asprintf("[%04X,%02X]", unsigned(r.index), unsigned(r.subindex));
            EXPECT_EQ(refused.filter(address).filter(QString::fromUtf8(r.reason)).size(), 1)
                << r.what << "\n" << pane.join('\n').toStdString();
        }
        EXPECT_EQ(refused.size(), qsizetype(std::size(rows))) << pane.join('\n').toStdString();
        EXPECT_TRUE(pane.contains(QString::asprintf("Отменена загрузка %d параметров.", int(std::size(rows)))));
    };
    const auto checkDrive = [&](const char* load) {
        SCOPED_TRACE(load);
        for (const Row& r : rows) {
            const uint32_t now = DeviceValue(r.index, r.subindex), was = before[{r.index, r.subindex}];
            if (r.held == kClock) {
                EXPECT_EQ(year(now), year(was)) << r.what;
            } else {
                EXPECT_EQ(now, was) << r.what;
            }
        }
        EXPECT_EQ(DeviceValue(parameter.first, parameter.second), parameterBefore + 7) << "the parameter is written";
        SimDriver::Sim(FormatC("node 3 set 0x%X %d %u", unsigned(parameter.first), parameter.second, parameterBefore));
    };

    TProfileStore& store = *ProfileStore();
    struct Profile {
        const char* what;
        std::function<void()> activate;
    };
    const Profile profiles[] = {
        {"no profile", [&] { store.ClearActiveProfile(); }},
        {"automatic profile",
         [&] {
             TProfileFull p = MakeAutomaticProfile(CO_OD[kNode], 0, 0);
             ASSERT_EQ(p.ScopeTriggerIndex, 0);
             ASSERT_EQ(p.Edit_ControlIndex, kAutoRecorderObject);
             p.FileName = "auto.xml";
             store.ActiveProfile = std::move(p);
         }},
        {"profile without trigger fields",
         [&] {
             TProfileFull p;
             p.FileName = "plain.xml";
             store.ActiveProfile = std::move(p);
         }},
    };
    for (const Profile& profile : profiles) {
        SCOPED_TRACE(profile.what);
        ASSERT_NO_FATAL_FAILURE(profile.activate());

        dialogs->AnswerPath(QString::fromStdString(file.string()));
        ASSERT_TRUE(QuickLoad([&] {
            checkPane(Pane());
            ASSERT_TRUE(QU().btnLoad->isEnabled());
            QU().btnLoad->click();
            ASSERT_TRUE(FinishQuickLoad());
            EXPECT_EQ(Pane().last(), "Завершено.");
        }));
        checkDrive("quick load");

        TFormParamLoad& w = *FormParamLoad;
        w.StepManually(true);
        w.show();
        w.PresetFile(file.string());
        w.ButtonLoadFromFileClick();
        ASSERT_NE(w.ParamsUploader, nullptr);
        w.ButtonCompareClick();
        ASSERT_TRUE(w.Compared);
        checkPane(w.ui()->RichEdit1->toPlainText().split('\n'));
        w.ButtonUploadingClick();
        ASSERT_TRUE(w.IsBusy());
        ASSERT_TRUE(Drive(w.ParamsUploader->Uploader(), 120000));
        EXPECT_EQ(w.ui()->RichEdit1->toPlainText().split('\n').last(), "Завершено.");
        w.close();
        checkDrive("load window");
    }
    store.ClearActiveProfile();
}

// A Master-only element marked in a file keeps its mark when read, and the comparison refuses it
// below the Master levels with a line saying why.
TEST_F(QuickParamsTest, AMasterOnlyElementIsRefusedBelowTheMasterLevels)
{
    TNodeRecord copy;
    const fs::path file = SaveDriveSet("master.unpx", copy);
    ASSERT_FALSE(HasFailure());
    EditRecord(file, 0x2010, 15, "checked", "1");
    struct Case {
        int level;
        bool refused;
    };
    for (const Case& c : {Case{ACCESS_ADJUSTER, true}, Case{ACCESS_MASTER, false}}) {
        SCOPED_TRACE(c.level);
        CurrentAccess.Level = static_cast<uint8_t>(c.level);
        dialogs->AnswerPath(QString::fromStdString(file.string()));
        EXPECT_TRUE(QuickLoad([&] {
            const QStringList refused = Pane().filter("!!! Недостаточный уровень доступа для изменения параметра");
            // The marked element only: the drive's address and bit rate lie below the user
            // parameters, which is all the quick save marks.
            EXPECT_EQ(refused.size(), c.refused ? 1 : 0);
            if (c.refused) {
                EXPECT_EQ(refused.filter("[2010,0F]").size(), 1);
            }
            EXPECT_EQ(Pane().filter("[2000,00]").size(), 0);
            EXPECT_EQ(Pane().last(), c.refused ? "Отменена загрузка 1 параметров."
                                               : "Все выбранные параметры могут быть загружены.");
        }));
    }
}

}  // namespace

namespace {

// The program closes while a quick save reads: the read stops with the window, writes nothing and
// leaves nothing running.
TEST_F(QuickParamsTest, ClosingTheProgramDuringAQuickSaveStopsIt)
{
    U1().CB_Turbo->setChecked(true);
    const fs::path file = program.dir / "closing.unpx";
    dialogs->AnswerPath(QString::fromStdString(file.string()));
    U1().sbSaveParamsToFile->click();
    TodDownloader* d = program.form->QuickSaveDownloader.get();
    ASSERT_NE(d, nullptr);
    for (int n = 0; n < 40; ++n) {
        d->TimerCalc();
        SimDriver::Advance(1);
        ProcessPostedGuiWork();
    }
    ASSERT_FALSE(d->Ended());
    program.Stop();
    ProcessPostedGuiWork();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(JournalTexts().empty());
}

}  // namespace

namespace {

// ---- a drive that restarts during a quick transfer ----

// Whatever step a restart (with its boot-up, with its boot-up lost, with its boot-up late, as another
// model, and near the load's end on a loose cable) falls before, the quick load window says
// "Завершено." only when the drive holds every value of the set afterwards; a load the restart broke
// says so in the window and the journal and is aborted. The set's last four values are those the drive's memory keeps, which a
// drive that restarted gives back alike.
TEST_F(QuickParamsTest, AQuickLoadNeverEndsWellOverARestart)
{
    const fs::path file = RamSetFile("ram-tail.unpx", true);
    int restarted = 0;
    SweepRun run;
    run.start = [&] {
        ASSERT_NO_FATAL_FAILURE(StartSweepRun(false));
        Q().FileName = file.string();
        Q().show();
        ASSERT_TRUE(QU().btnLoad->isEnabled()) << Pane().join('\n').toStdString();
        QU().btnLoad->click();
        ASSERT_TRUE(Q().IsBusy());
    };
    run.step = [&] {
        SweepStep([&] { Q().Uploader->Uploader()->TimerCalc(); });
        return Q().Uploader != nullptr;
    };
    run.progress = [&] {
        const TodUploader* up = Q().Uploader ? Q().Uploader->Uploader() : nullptr;
        return up ? MemoryTailLoadProgress(up->Written(), up->State(), up->Verified()) : ~uint64_t(0);
    };
    run.check = [&](const std::string& where) {
        const QStringList pane = Pane();
        if (pane.last() == "Завершено.") ExpectSetHeld(where, true);
        if (pane.contains(QString::fromStdString(UploadRestartedSaid(kNode)))) {
            ++restarted;
            EXPECT_EQ(pane.last(), "Процесс загрузки прерван") << where;
            // Besides the restart lines of the drives the program saw restart meanwhile.
            EXPECT_EQ(JournalTextsBesidesRestarts(), Lines{UploadRestartedSaid(kNode)}) << where;
        }
        EXPECT_TRUE(QU().btnClose->isEnabled()) << where;
        Q().close();
        EXPECT_FALSE(Q().isVisible()) << where;
    };
    SweepFaults(run, Restarts(), 4);
    EXPECT_GT(restarted, 0);
    restarted = 0;
    run.progress = ProgressWithin(
        [&] { return Q().Uploader && LoadNearItsEnd(Q().Uploader->Uploader()->Verified()); }, run.progress);
    SweepFaults(run, LooseCables());
    EXPECT_GT(restarted, 0);
}

// Whatever step a restart (and near the read's end a loose cable) falls before, a quick save writes a
// file only with the values of one life of the drive; a read the restart broke writes none and tells
// the journal why.
TEST_F(QuickParamsTest, AQuickSaveNeverMixesTwoLivesOfTheDrive)
{
    const fs::path file = program.dir / "quick.unpx";
    int restarted = 0;
    SweepRun run;
    run.start = [&] {
        ASSERT_NO_FATAL_FAILURE(StartSweepRun(true));
        fs::remove(file);
        dialogs->AnswerPath(QString::fromStdString(file.string()));
        ASSERT_TRUE(U1().sbSaveParamsToFile->isEnabled());
        U1().sbSaveParamsToFile->click();
        ASSERT_TRUE(program.form->QuickSaveRunning());
    };
    run.step = [&] {
        SweepStep([&] { program.form->QuickSaveDownloader->TimerCalc(); });
        return program.form->QuickSaveRunning();
    };
    // The wait for the confirmation of the drive's life after the last answer is a quiet stretch.
    run.progress = [&] {
        const TodDownloader* d = program.form->QuickSaveDownloader.get();
        return d ? uint64_t(d->State()) : ~uint64_t(0);
    };
    run.check = [&](const std::string& where) {
        ASSERT_NO_FATAL_FAILURE(ExpectOneLife(file, where));
        const Lines journal = JournalTextsBesidesRestarts();
        if (!journal.empty() && journal.front() == kDownloadRestartedText) {
            ++restarted;
            EXPECT_FALSE(fs::exists(file)) << where;
            EXPECT_EQ(journal, (Lines{kDownloadRestartedText, "Процесс загрузки прерван",
                                      "Не удалось сохранить параметры в файл (см. ошибки выше)"}))
                << where;
        }
        EXPECT_EQ(dialogs->Messages().size(), 0) << where;
    };
    // The read takes about a thousand steps: every 31st of them.
    SweepFaults(run, Restarts(), 31);
    EXPECT_GT(restarted, 0);
    restarted = 0;
    run.progress = ProgressWithin([&] { return ReadNearItsEnd(U1().ProgressBarExpositor->value()); }, run.progress);
    SweepFaults(run, LooseCables(), 31);
    EXPECT_GT(restarted, 0);
}

// A quick save that the disk refuses names the cause after the file's name, in the box and the
// journal alike: the system's reason, or for a disk that takes no more "нет места на диске".
TEST_F(QuickParamsTest, ASaveTheDiskRefusesNamesTheCause)
{
    program.dir.Write("plainfile", "x");  // a file where the folder should be
    struct Case {
        const char* what;
        fs::path file;
        rlim_t sizeLimit;  // 0: none
        std::string cause;
    };
    const Case cases[] = {
        {"no such folder", program.dir / "plainfile" / "quick.unpx", 0, "Not a directory"},
        {"full disk", program.dir / "full.unpx", 4096, "нет места на диске"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ErrorsJournal().Clear();
        dialogs->asked.clear();
        dialogs->AnswerPath(QString::fromStdString(c.file.string()));
        U1().sbSaveParamsToFile->click();
        TodDownloader* d = program.form->QuickSaveDownloader.get();
        ASSERT_NE(d, nullptr);
        while (!d->Ended()) {
            d->TimerCalc();
            SimDriver::Advance(1);
            if (!d->Ended()) ProcessPostedGuiWork();
        }
        {
            // The file is written as the read's end is handed over.
            std::optional<FileSizeLimit> limit;
            if (c.sizeLimit) limit.emplace(c.sizeLimit);
            ProcessPostedGuiWork();
        }
        EXPECT_FALSE(program.form->QuickSaveRunning());
        EXPECT_FALSE(fs::exists(c.file));
        const std::string text = "Не удалось сохранить параметры в файл '" + c.file.string() + "': " + c.cause;
        EXPECT_EQ(dialogs->Messages(), QStringList{QString::fromStdString(text)});
        EXPECT_EQ(JournalTexts(), Lines{text});
    }
}

}  // namespace
