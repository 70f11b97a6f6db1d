// The second programmer's window on the simulated dual-core drive: opening a file per core (the core
// number, the mask question, refused files), the buttons idle and running, a whole run of both
// cores with its progress bars; then the window opened from the main window's programming button.
#include "ui_Unit1.h"  // before the program fixture
#include "ui_UnitProgrammerV2.h"
#include "canopen/AccessLevels.h"
#include "canopen/DeviceList.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"
#include "canopen/TextBase.h"
#include "common/GuiThread.h"
#include "common/Paths.h"
#include "common/UnitSettings.h"
#include "firmware/windows/UnitProgrammer.h"
#include "firmware/windows/UnitProgrammerV2.h"
#include "panels/ProfileStore.h"
#include "shell/windows/ProgramFixture.h"
#include "support/ScriptedDialogs.h"
#include "tests/firmware/EfwBuilder.h"
#include "tests/firmware/windows/ProgrammerWindowFixture.h"

#include <QApplication>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A core's file for the simulated FC-7, its description naming the core.
EfwBuilder CoreFile(int core, std::vector<TOutFileDataItem> sections)
{
    EfwBuilder b = DualCoreFile(core, std::move(sections));
    b.description = "Ядро " + std::to_string(core);
    return b;
}

// The window on node 9 of the simulated network, its dictionary built and current.
struct ProgrammerV2Window : ProgrammerWindowFixture<TFormProgrammerV2> {
    ProgrammerV2Window() : ProgrammerWindowFixture(9) {}

    Ui::TFormProgrammerV2& ui() { return *form->ui(); }
    QStringList Log() const { return form->ui()->memoLog1->toPlainText().split('\n'); }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        exe.Write("fw/" + name, bytes);
        return PathText(exe / ("fw/" + name));
    }
    void Open(int core, const std::string& path)
    {
        dialogs->AnswerPath(QString::fromStdString(path));
        (core == 1 ? ui().btnOpenFile1 : ui().btnOpenFile2)->click();
    }
    void RunToEnd(const std::function<void()>& each = nullptr) { ProgrammerWindowFixture::RunToEnd(each, 400000); }
};

TEST_F(ProgrammerV2Window, OpensBothCoresAndProgramsTheDrive)
{
    EXPECT_FALSE(ui().btnStart->isEnabled());
    EXPECT_FALSE(ui().gbInfo1->isVisible());
    EXPECT_FALSE(ui().cbUpdateBootloader1->isVisible());
    EfwBuilder f1 = CoreFile(1, {{0x080000, Pattern(700, 1)}, {0x090000, Pattern(5, 2)}});
    EfwBuilder f2 = CoreFile(2, {{0x084000, Pattern(300, 3)}});
    f2.withDescription = false;
    f2.cpu = 0x00F9;
    Open(1, Write("core1.efw", f1.Bytes()));
    Open(2, Write("core2.efw", f2.Bytes()));
    EXPECT_EQ(dialogs->asked[0].filter, "Encrypted firmware files (*.efw)");
    EXPECT_EQ(dialogs->Messages().size(), 0) << dialogs->Messages().join('|').toStdString();
    EXPECT_TRUE(ui().gbInfo1->isVisible());
    EXPECT_TRUE(ui().btnCancel2->isVisible());
    EXPECT_EQ(ui().infoCpuType2->text(), "28379D [00F9]");
    EXPECT_EQ(ui().infoCoreNum2->text(), "2");
    EXPECT_EQ(ui().infoProgrammerVer1->text(), "2");
    EXPECT_EQ(ui().infoSectionsNum1->text(), "2");
    EXPECT_EQ(ui().infoSize1->text(), "705");
    EXPECT_EQ(ui().infoCreationDate1->text(), "2024-05-10 12:00:00");
    EXPECT_EQ(ui().memoFileInfo1->toPlainText(), "Ядро 1");
    EXPECT_EQ(ui().memoFileInfo2->toPlainText(), "Описание отсутствует");
    EXPECT_EQ(ui().memoFileInfo2->toolTip(), "Описание отсутствует");
    EXPECT_EQ(ui().editFilePath1->text().toStdString(), PathText(exe / "fw/core1.efw"));
    // The next dialog starts in the folder of the last file.
    Open(1, "");
    EXPECT_EQ(dialogs->asked.back().initialPath.toStdString(), PathText(exe / "fw") + "/");
    EXPECT_EQ(form->CoreImage(1).TotalWords(), 705) << "a cancelled dialog changes nothing";

    form->Timer1Timer();
    EXPECT_TRUE(ui().btnStart->isEnabled());
    EXPECT_TRUE(ui().btnReboot->isEnabled());
    EXPECT_FALSE(ui().btnStop->isEnabled());
    ui().btnStart->click();
    EXPECT_FALSE(form->Machine().Idle());
    form->Timer1Timer();
    // Running: only stop.
    for (QPushButton* b : {ui().btnStart, ui().btnReboot, ui().btnOpenFile1, ui().btnOpenFile2, ui().btnCancel1,
                           ui().btnCancel2})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_TRUE(ui().btnStop->isEnabled());
    EXPECT_TRUE(main.busy[2]);
    EXPECT_FALSE(form->close()) << "closing is refused while the run goes on";
    EXPECT_EQ(dialogs->Messages().last(), "Идет прошивка, не буду закрываться.");

    // The progress bar follows the core being programmed.
    int seenCore2 = -1;
    ProgrammerV2& m = form->Machine();
    RunToEnd([&] {
        if (seenCore2 < 0 && m.Core() == 2 && m.State() == ProgrammerV2::CONFIRM_BLOCK) {
            form->Timer1Timer();
            seenCore2 = ui().progressBar2->value();
        }
    });
    EXPECT_EQ(Log().last(), "Можно закрыть окно прошивки") << Log().join('\n').toStdString();
    EXPECT_EQ(BootDump(drv.Dir(), node, 1), DumpOf(form->CoreImage(1)));
    EXPECT_EQ(BootDump(drv.Dir(), node, 2), DumpOf(form->CoreImage(2)));
    EXPECT_GE(seenCore2, 0);
    EXPECT_LT(seenCore2, 100);
    EXPECT_EQ(ui().progressBar1->value(), 100);
    EXPECT_EQ(ui().progressBar2->value(), 100);
    EXPECT_EQ(ui().infoState->text(), "0: Свободен");
    EXPECT_FALSE(main.busy[2]);
    EXPECT_FALSE(form->Machine().TimerRunning());
    EXPECT_TRUE(ui().btnStart->isEnabled());
    EXPECT_TRUE(ui().btnOpenFile1->isEnabled());
    EXPECT_FALSE(ui().btnStop->isEnabled());

    // A picture of the window after the run, beside the program's others.
    const fs::path pictures = fs::path(MOVARA_BIN_DIR).parent_path() / "screenshots";
    fs::create_directories(pictures);
    QApplication::processEvents();
    form->grab().save(QString::fromStdString((pictures / "programmer_v2.png").string()));
    EXPECT_TRUE(form->close());
}

TEST_F(ProgrammerV2Window, AFileOfTheOtherCoreIsUnloaded)
{
    Open(1, Write("core2.efw", CoreFile(2, {{0x080000, Pattern(10, 1)}}).Bytes()));
    ASSERT_EQ(dialogs->Messages().size(), 1);
    EXPECT_EQ(dialogs->asked.back().caption, "Неправильный номер ядра");
    EXPECT_EQ(dialogs->asked.back().text, "Вы собираетесь прошить ядро 1\nЗагруженный файл содержит прошивку для ядра 2");
    EXPECT_EQ(form->CoreImage(1).Count(), 0);
    EXPECT_TRUE(ui().editFilePath1->text().isEmpty());
    EXPECT_FALSE(ui().btnStart->isEnabled());
    form->Timer1Timer();
    EXPECT_FALSE(ui().btnStart->isEnabled());
}

TEST_F(ProgrammerV2Window, RefusedFiles)
{
    EfwBuilder good = CoreFile(1, {{0x080000, Pattern(10, 1)}});
    EfwBuilder b = good;
    b.testWords.pop_back();
    // Its firmware block damaged: the box as for any refused file, the log says where and why.
    std::string damaged = good.Bytes();
    const size_t firmwareAt = damaged.find(std::string("FIRMWARE") + '\0');
    ASSERT_NE(firmwareAt, std::string::npos);
    damaged[firmwareAt + 9 + 4 + 10] ^= 0x55;
    const struct {
        const char* name;
        std::string bytes;
        const char* logged;  // the window's log says
    } cases[] = {
        {"short.efw", good.Bytes().substr(0, 59), "Файл не принят: file shorter than 60 bytes"},
        {"nosig.efw", "EFW02" + good.Bytes().substr(5), "Файл не принят: no EFW01 signature"},
        {"test12.efw", b.Bytes(), "Файл не принят: TESTDATA is not 16 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs->asked.clear();
        const std::string path = Write(c.name, c.bytes);
        Open(1, path);
        ASSERT_EQ(dialogs->Messages().size(), 1);
        EXPECT_EQ(dialogs->asked.back().caption, "Ошибка при открытии файла");
        EXPECT_EQ(dialogs->asked.back().text.toStdString(), path);
        EXPECT_EQ(form->CoreImage(1).Count(), 0);
        EXPECT_FALSE(ui().btnStart->isEnabled());
        EXPECT_EQ(Log().last().toStdString(), c.logged);
    }
    {
        SCOPED_TRACE("a damaged firmware block");
        dialogs->asked.clear();
        Open(1, Write("damaged.efw", damaged));
        ASSERT_EQ(dialogs->Messages().size(), 1);
        EXPECT_EQ(form->CoreImage(1).Count(), 0);
        EXPECT_EQ(Log().last().toStdString(),
                  "Файл не принят: a damaged block; block scan stopped at offset " + std::to_string(firmwareAt) +
                      ", block 'FIRMWARE': its CRC-32 does not match (result -3)");
    }
    // A file without firmware is taken, but gives nothing to start; the log says so.
    b = good;
    b.withFirmware = false;
    dialogs->asked.clear();
    Open(1, Write("nofw.efw", b.Bytes()));
    EXPECT_TRUE(dialogs->Messages().isEmpty());
    EXPECT_TRUE(ui().gbInfo1->isVisible());
    EXPECT_EQ(Log().last(), "Ядро 1 не будет запрограммировано: в его файле нет прошивки");
    form->Timer1Timer();
    EXPECT_FALSE(ui().btnStart->isEnabled());
    ui().btnStart->click();
    EXPECT_TRUE(form->Machine().Idle());
}

// A core's file cut right before its last block, the firmware, looks like a file without firmware:
// the log says on its load and again at the start that the core will not be programmed. A file
// followed by a line end is taken with a warning. The run programs the other core alone.
TEST_F(ProgrammerV2Window, ACoreWithoutFirmwareIsNamedOnLoadAndAtTheStart)
{
    const EfwBuilder f1 = CoreFile(1, {{0x080000, Pattern(40, 1)}});
    EfwBuilder f2 = CoreFile(2, {{0x084000, Pattern(300, 3)}});
    f2.order = {"DATE", "CPUTYPE", "CORENUM", "PROGVER", "TESTDATA", "DESCRIPTION", "FIRMWARE"};
    Open(1, Write("core1.efw", f1.Bytes() + "\r\n"));
    EXPECT_EQ(Log().last(), "Внимание: после последнего блока файла пропущено байт заполнения: 2");
    EXPECT_EQ(form->CoreImage(1).TotalWords(), 40);
    Open(2, Write("core2.efw", f2.Bytes().substr(0, f2.Offset("FIRMWARE"))));
    EXPECT_TRUE(dialogs->Messages().isEmpty()) << dialogs->Messages().join('|').toStdString();
    EXPECT_EQ(Log().last(), "Ядро 2 не будет запрограммировано: в его файле нет прошивки");
    EXPECT_EQ(ui().infoCoreNum2->text(), "2");

    form->Timer1Timer();
    ASSERT_TRUE(ui().btnStart->isEnabled());
    ui().btnStart->click();
    ProcessPostedGuiWork();
    ASSERT_GE(Log().size(), 2);
    EXPECT_EQ(Log().mid(0, 2), QStringList({QString(67, '-'), "Ядро 2 не будет запрограммировано: в его файле нет прошивки"}));
    RunToEnd();
    EXPECT_EQ(Log().last(), "Можно закрыть окно прошивки") << Log().join('\n').toStdString();
    EXPECT_EQ(BootDump(drv.Dir(), node, 1), DumpOf(form->CoreImage(1)));

    // Once the core's file is cancelled there is nothing to say about it at the start.
    ui().btnCancel2->click();
    ui().btnStart->click();
    ProcessPostedGuiWork();
    EXPECT_FALSE(Log().contains("Ядро 2 не будет запрограммировано: в его файле нет прошивки"));
    RunToEnd();
}

// A file refused after another was loaded into the core: the panel keeps only the new path, nothing
// of the earlier file, and the start button goes at once. The refusal stays in the error journal
// after the next file's load has cleared the window log. The file is the one that was once taken
// with an empty image: the description before a damaged firmware block.
TEST_F(ProgrammerV2Window, ARefusedFileLeavesNothingOfTheEarlierOne)
{
    EfwBuilder earlier = CoreFile(1, {{0x080000, Pattern(20, 1)}});
    earlier.date = "2001-01-01 00:00:00";  // old enough to colour the date label and give it a hint
    Open(1, Write("earlier.efw", earlier.Bytes()));
    form->Timer1Timer();
    ASSERT_TRUE(ui().btnStart->isEnabled());
    ASSERT_TRUE(ui().infoCreationDate1->font().bold());
    ASSERT_FALSE(ui().infoCreationDate1->toolTip().isEmpty());

    EfwBuilder damaged = CoreFile(1, {{0x080000, Pattern(20, 2)}});
    damaged.order = {"DATE", "CPUTYPE", "CORENUM", "PROGVER", "TESTDATA", "DESCRIPTION", "FIRMWARE"};
    damaged.damaged = "FIRMWARE";
    const std::string path = Write("damaged.efw", damaged.Bytes());
    const int64_t journalStart = ErrorsJournal().NextNumber();
    Open(1, path);
    ASSERT_EQ(dialogs->Messages().size(), 1);
    EXPECT_EQ(dialogs->asked.back().caption, "Ошибка при открытии файла");
    EXPECT_EQ(dialogs->asked.back().text.toStdString(), path);
    EXPECT_EQ(form->CoreImage(1).Count(), 0);
    EXPECT_FALSE(ui().btnStart->isEnabled()) << "before the next refresh";
    EXPECT_EQ(ui().editFilePath1->text().toStdString(), path);
    EXPECT_TRUE(ui().btnCancel1->isVisible());
    EXPECT_TRUE(ui().btnCancel1->isEnabled());
    for (QLabel* l : {ui().infoCreationDate1, ui().infoCpuType1, ui().infoCoreNum1, ui().infoProgrammerVer1,
                      ui().infoSectionsNum1, ui().infoSize1}) {
        EXPECT_TRUE(l->text().isEmpty()) << l->objectName().toStdString();
        EXPECT_TRUE(l->toolTip().isEmpty()) << l->objectName().toStdString();
    }
    EXPECT_FALSE(ui().infoCreationDate1->font().bold());
    EXPECT_TRUE(ui().memoFileInfo1->toPlainText().isEmpty());
    EXPECT_TRUE(ui().memoFileInfo1->toolTip().isEmpty());
    EXPECT_EQ(ui().progressBar1->value(), 0);
    const std::string why = "a damaged block; block scan stopped at offset " +
                            std::to_string(damaged.Offset("FIRMWARE")) +
                            ", block 'FIRMWARE': its CRC-32 does not match (result -3)";
    EXPECT_EQ(Log().last().toStdString(), "Файл не принят: " + why);
    form->Timer1Timer();
    EXPECT_FALSE(ui().btnStart->isEnabled());

    // The next file's load clears the window log; the journal keeps the refusal with the file.
    Open(1, Write("next.efw", earlier.Bytes()));
    EXPECT_FALSE(Log().join('\n').contains("Файл не принят"));
    std::vector<std::string> rows;
    for (const ErrorJournalRow& row : ErrorsJournal().Rows())
        if (row.number >= journalStart) rows.push_back(row.text);
    EXPECT_EQ(rows, std::vector<std::string>{"Файл не принят: " + path + ": " + why});
}

// The bootloader stops answering in the middle of a block: every failed status read shows in the
// counter and the state line as it happens, and the run ends after 11 re-requests.
TEST_F(ProgrammerV2Window, ASilentBootloaderShowsEveryFailedRead)
{
    ASSERT_NO_FATAL_FAILURE(ReopenWithShortExchanges(node));
    Open(2, Write("core2.efw", CoreFile(2, {{0x080000, Pattern(3000, 1)}}).Bytes()));
    ui().btnStart->click();
    ProgrammerV2& m = form->Machine();
    m.StopTimer();
    ASSERT_TRUE(StepWhile(m, [&] { return !(m.BlocksSent() == 3 && m.State() == ProgrammerV2::CONFIRM_BLOCK); }))
        << Log().join('\n').toStdString();
    drv.Sim("node 9 silent on");
    int failed = 0;
    ASSERT_NO_FATAL_FAILURE(ExpectEveryFailedReadShown(
        m, [&] { return m.SdoSendErrors(); }, [&] { form->Timer1Timer(); }, *ui().infoSdoErr, *ui().infoState, 11,
        [](int k) { return QString("(нет ответа по объекту 2701.02, повтор %1 из 11)").arg(k); }, failed));
    RunToEnd();
    EXPECT_EQ(m.SdoSendErrors(), failed + 1) << "the twelfth failed read ends the run";
    EXPECT_EQ(Log().last(), "Ошибка получения ответа по объекту 2701.02, SDO не возвращается");
    EXPECT_EQ(m.ProgrammingDone(), 0);
    EXPECT_EQ(ui().infoState->text(), "0: Свободен");
}

// Escape and the close button alike are refused while the run goes on, and showing the window
// again keeps its files and its log.
TEST_F(ProgrammerV2Window, EscapeDoesNotCloseARunningWindow)
{
    Open(2, Write("core2.efw", CoreFile(2, {{0x080000, Pattern(600, 1)}}).Bytes()));
    ui().btnStart->click();
    ProgrammerV2& m = form->Machine();
    m.StopTimer();
    ASSERT_TRUE(StepWhile(m, [&] { return m.BlocksSent() < 1; }));
    ASSERT_NO_FATAL_FAILURE(ExpectEscapeRefusedWhileRunning(*form, dialogs, [&] { return Log(); }));
    EXPECT_EQ(form->CoreImage(2).TotalWords(), 600);
    EXPECT_FALSE(ui().editFilePath2->text().isEmpty());
    RunToEnd();
    EXPECT_EQ(m.ProgrammingDone(), 1) << Log().join('\n').toStdString();
    form->reject();  // Escape
    EXPECT_FALSE(form->isVisible());
}

TEST_F(ProgrammerV2Window, AFileNameOutsideTheProfilesMaskIsAskedAbout)
{
    TProfileStore store;
    TProfileStore* previous = SetProfileStore(&store);
    store.ActiveProfile.FileName = "fc7.xml";
    store.ActiveProfile.FirmwareFileMask = "FC7_*.efw";
    const std::string loaded = Write("fc7_core1.efw", CoreFile(1, {{0x080000, Pattern(10, 1)}}).Bytes());
    Open(1, loaded);
    EXPECT_TRUE(dialogs->Messages().isEmpty()) << "a name that fits, in any case, is not asked about";
    ASSERT_EQ(form->CoreImage(1).TotalWords(), 10);
    ui().memoLog1->appendPlainText("kept");

    dialogs->AnswerPath(QString::fromStdString(Write("other.efw", CoreFile(1, {{0x080000, Pattern(20, 1)}}).Bytes())));
    dialogs->Answer(MsgResult::No);
    ui().btnOpenFile1->click();
    ASSERT_EQ(dialogs->Messages().size(), 1);
    EXPECT_EQ(dialogs->asked.back().text,
              "Имя файла 'other.efw' не соответствует маске 'FC7_*.efw' в настройках профиля\r\n\tПродолжить?");
    EXPECT_EQ(dialogs->asked.back().caption, "");
    // No: the core keeps its file, the log its lines.
    EXPECT_EQ(form->CoreImage(1).TotalWords(), 10);
    EXPECT_EQ(ui().editFilePath1->text().toStdString(), loaded);
    EXPECT_EQ(Log().last(), "kept");
    SetProfileStore(previous);
}

TEST_F(ProgrammerV2Window, StartWantsAReadyDictionary)
{
    Open(2, Write("core2.efw", CoreFile(2, {{0x080000, Pattern(10, 1)}}).Bytes()));
    form->Timer1Timer();
    EXPECT_TRUE(ui().btnStart->isEnabled());
    CurrentNode = -1;
    form->Timer1Timer();
    EXPECT_FALSE(ui().btnStart->isEnabled());
    EXPECT_FALSE(ui().btnReboot->isEnabled());
    form->btnStartClick();
    EXPECT_TRUE(form->Machine().Idle());
    EXPECT_TRUE(link->requests.empty());
    // The other programmer running: neither a start nor a manual reboot.
    CurrentNode = node;
    main.busy[1] = true;
    form->Timer1Timer();
    EXPECT_FALSE(ui().btnStart->isEnabled());
    EXPECT_FALSE(ui().btnReboot->isEnabled());
    form->btnStartClick();
    EXPECT_TRUE(form->Machine().Idle());
    EXPECT_EQ(Log().last(), "Ошибка: идет прошивка другим программатором");
    form->btnRebootClick();
    EXPECT_TRUE(form->Machine().Idle());
    EXPECT_TRUE(link->requests.empty());
}

TEST_F(ProgrammerV2Window, StopAndTheManualReboot)
{
    Open(2, Write("core2.efw", CoreFile(2, {{0x080000, Pattern(3000, 1)}}).Bytes()));
    ui().btnStart->click();
    form->Machine().StopTimer();
    while (form->Machine().BlocksSent() < 2) {
        form->Machine().Step();
        drv.Advance(2);
    }
    ui().btnStop->click();
    form->Machine().Step();
    ProcessPostedGuiWork();
    form->Timer1Timer();
    // Core 2 was erased: the user is told.
    EXPECT_EQ(Log().mid(Log().size() - 2),
              QStringList({"Процесс прерван пользователем!", "Ядро 2 могло быть стёрто: запустите программирование заново"}));
    EXPECT_EQ(ui().infoState->text(), "0: Свободен");
    EXPECT_FALSE(main.busy[2]);
    drv.Advance(500);
    EXPECT_EQ(drv.Sim("node 9 boot mode"), "bootloader");

    // The manual reboot: back to core 1 and restart; the half-programmed image keeps the bootloader.
    ui().btnReboot->click();
    EXPECT_EQ(form->Machine().State(), ProgrammerV2::SWITCH_TO_CORE1);
    RunToEnd();
    EXPECT_EQ(Log().first(), "Переключаемся на ядро 1");
    EXPECT_EQ(Log().last(), "Можно закрыть окно прошивки");
    EXPECT_EQ(form->Machine().ProgrammingDone(), 0) << "a reboot programs nothing";
    // The file stays loaded for another try.
    EXPECT_EQ(form->CoreImage(2).TotalWords(), 3000);
    EXPECT_TRUE(ui().btnStart->isEnabled());
}

// ---- in the whole program ----

TEST(ProgrammerV2InTheProgram, TheProgrammingButtonChoosesTheSecondProgrammerForTheDualCoreDrive)
{
    ScopedDialogs dialogs;
    ProgramOnSimNet program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
    int tab = -1;
    for (int t = 0; t < program.TabCount(); ++t)
        if (DeviceList[static_cast<size_t>(t)].node == 9) tab = t;
    ASSERT_GE(tab, 0);
    ASSERT_TRUE(program.LoadTab(tab, 400));
    CurrentAccess.Level = ACCESS_ADJUSTER;
    ASSERT_NE(FormProgrammerV2, nullptr);
    EXPECT_FALSE(FormProgrammerV2->isVisible());
    program.form->sbProgramClick();
    for (int i = 0; i < 1000 && program.form->ProgrammerChoiceTimer->isActive(); ++i) {
        program.form->ProgrammerChoiceTimerTimer();
        SimDriver::Advance(10);
    }
    EXPECT_TRUE(FormProgrammerV2->isVisible());
    EXPECT_FALSE(FormProgrammer->isVisible());

    // A run of core 2: the tab stays on the drive, the program stays open, and after the reboot the
    // node is identified again.
    TFormProgrammerV2& form = *FormProgrammerV2;
    program.dir.Write("fw/core2.efw", CoreFile(2, {{0x080000, Pattern(600, 7)}}).Bytes());
    ASSERT_TRUE(form.LoadEfwFile(PathText(program.dir / "fw/core2.efw"), 2));
    ProgramSettings.ODAutoCheck = true;
    ExpectedIdentity = TExpectedIdentity();
    const TDeviceEntry entry = DeviceList[static_cast<size_t>(tab)];
    form.btnStartClick();
    form.Machine().StopTimer();
    ASSERT_FALSE(form.Machine().Idle());
    form.Timer1Timer();
    EXPECT_TRUE(program.form->ProgrammerBusy.load());
    program.form->ui()->TabControl1->setCurrentIndex(tab == 0 ? 1 : 0);
    EXPECT_EQ(program.form->ui()->TabControl1->currentIndex(), tab);
    EXPECT_FALSE(program.form->FormCloseQuery());
    for (int i = 0; i < 200000 && !form.Machine().Idle(); ++i) {
        form.Machine().Step();
        SimDriver::Advance(2);
        if (i % 125 == 0) {
            program.Tick();
            form.Timer1Timer();
        }
    }
    form.Machine().Step();
    ProcessPostedGuiWork();
    form.Timer1Timer();
    EXPECT_EQ(form.Machine().ProgrammingDone(), 1) << form.ui()->memoLog1->toPlainText().toStdString();
    EXPECT_EQ(BootDump(program.dir.path(), 9, 2), DumpOf(form.CoreImage(2)));
    EXPECT_FALSE(program.form->ProgrammerBusy.load());
    EXPECT_EQ(ExpectedIdentity.productCode, entry.productCode);
    EXPECT_EQ(ExpectedIdentity.revision, entry.revision);
    EXPECT_TRUE(program.TickUntil([] { return NodeInfoState[9] == NODE_INFO_IDENTIFIED; }, 400));
    EXPECT_EQ(CO_OD[9].identityChanged, 0);
    FormProgrammerV2->close();
    ProgramSettings.ODAutoCheck = false;
}

}  // namespace
