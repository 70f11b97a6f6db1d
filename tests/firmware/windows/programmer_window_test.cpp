// The first programmer's window on the simulated servo drive: loading through a stand-in
// converter, the mask question, the processor list, the mask field, Go and Stop with the busy flag,
// the headless open the group runs use, and the choice dialog. Then the whole program: the node tab
// stays while a run goes on, and a node that leaves ends the run without a request to another.
#include "ui_Unit1.h"  // before the program fixture
#include "ui_UnitProgrammer.h"
#include "ui_UnitSelectFLP.h"
#include "canopen/DeviceList.h"
#include "canopen/NodeOd.h"
#include "canopen/TextBase.h"
#include "common/GuiThread.h"
#include "common/Language.h"
#include "common/UnitSettings.h"
#include "firmware/windows/UnitProgrammer.h"
#include "firmware/windows/UnitSelectFLP.h"
#include "panels/ProfileStore.h"
#include "shell/windows/ModalDriver.h"
#include "shell/windows/ProgramFixture.h"
#include "support/JournalTexts.h"
#include "support/ScriptedDialogs.h"
#include "tests/firmware/windows/ProgrammerWindowFixture.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The window on node 3 of the simulated network, its dictionary built and current, a stand-in
// converter beside the program.
struct ProgrammerWindow : ProgrammerWindowFixture<TFormProgrammer> {
    ProgrammerWindow() : ProgrammerWindowFixture(3) {}

    SectionList expected;
    fs::path firmware;

    void SetUp() override
    {
        firmware = exe / "fw/servo.out";
        exe.Write("fw/servo.out", "linker output");
        WriteConverterStandIn(exe.path(), expected);
        ProgrammerWindowFixture::SetUp();
    }
    Ui::TFormProgrammer& ui() { return *form->ui(); }
    QStringList Memo() const { return form->ui()->Memo1->toPlainText().split('\n'); }
    void RunToEnd() { ProgrammerWindowFixture::RunToEnd(nullptr, 100000); }
    void Open()
    {
        dialogs->AnswerPath(QString::fromStdString(PathText(firmware)));
        form->ButtonOpenClick();
    }
};

TEST_F(ProgrammerWindow, OpensAFileAndProgramsTheDrive)
{
    EXPECT_FALSE(ui().ButtonGo->isEnabled());
    Open();
    EXPECT_EQ(Memo().first(), "Всего для загрузки 1 части(-ей)");
    EXPECT_EQ(ui().Edit_FilePath->text().toStdString(), PathText(firmware));
    EXPECT_TRUE(ui().label_fileCreationDateTime->font().bold());
    EXPECT_EQ(ui().label_fileCreationDateTime->toolTip(), "Файл только что скомпилирован");
    form->Timer1Timer();
    EXPECT_TRUE(ui().ButtonGo->isEnabled());

    ui().ButtonGo->click();
    EXPECT_NE(form->Machine().State(), 0);
    EXPECT_FALSE(ui().ButtonOpen->isEnabled());
    EXPECT_TRUE(main.busy[1]);
    RunToEnd();
    EXPECT_EQ(form->ProgrammingDone(), 1) << Memo().join('\n').toStdString();
    EXPECT_EQ(BootDump(drv.Dir(), 3, 1), DumpOf(expected));
    EXPECT_FALSE(main.busy[1]);
    EXPECT_EQ(ui().LabelState->text(), "0: Свободен");
    EXPECT_TRUE(ui().ButtonGo->isEnabled());
    EXPECT_EQ(Memo().last(), "Можно закрыть окно прошивки");
    EXPECT_EQ(ui().ProgressBarProgramming->value(), ui().ProgressBarProgramming->maximum()) << "100 % after success";
}

TEST_F(ProgrammerWindow, StopMidRunDropsTheBusyFlag)
{
    Open();
    ui().ButtonGo->click();
    form->Machine().StopTimer();
    while (form->Machine().PacketsSent() < 1) {
        form->Machine().Step();
        drv.Advance(2);
    }
    form->Timer1Timer();
    EXPECT_TRUE(main.busy[1]);
    EXPECT_FALSE(form->close()) << "closing is refused while the run goes on";
    ui().ButtonStop->click();
    form->Machine().Step();
    ProcessPostedGuiWork();
    form->Timer1Timer();
    EXPECT_EQ(Memo().last(), "Процесс прерван пользователем!");
    EXPECT_EQ(ui().LabelState->text(), "0: Свободен");
    EXPECT_FALSE(main.busy[1]);
    EXPECT_EQ(form->ProgrammingDone(), 0);
    EXPECT_TRUE(form->close());
}

// The bootloader stops answering after the third block: every failed status read shows in the
// counter and the state line as it happens, and the run ends after the 401 re-requests.
TEST_F(ProgrammerWindow, ASilentBootloaderShowsEveryFailedRead)
{
    ASSERT_NO_FATAL_FAILURE(ReopenWithShortExchanges(3));
    Open();
    form->Timer1Timer();
    ui().ButtonGo->click();
    ProgrammerV1& m = form->Machine();
    m.StopTimer();
    ASSERT_TRUE(StepWhile(m, [&] { return !(m.PacketsSent() == 3 && m.State() == ProgrammerV1::GET_STATUS_AFTER_DATA); }))
        << Memo().join('\n').toStdString();
    drv.Sim("node 3 silent on");
    int failed = 0;
    ASSERT_NO_FATAL_FAILURE(ExpectEveryFailedReadShown(
        m, [&] { return m.SdoErrors(); }, [&] { form->Timer1Timer(); }, *ui().LabelSDOError, *ui().LabelState, 401,
        [](int k) { return QString("(нет ответа на запрос 0x2701,0x2, повтор %1 из 401)").arg(k); }, failed));
    RunToEnd();
    EXPECT_EQ(m.SdoErrors(), failed + 1) << "the 402nd failed read ends the run";
    EXPECT_EQ(Memo().last(), "Ошибка получения ответа status, sdo не возвращается");
    EXPECT_EQ(form->ProgrammingDone(), 0);
    EXPECT_EQ(ui().LabelState->text(), "0: Свободен");
}

// Escape and the close button alike are refused while the run goes on, and showing the window
// again keeps its log and its image.
TEST_F(ProgrammerWindow, EscapeDoesNotCloseARunningWindow)
{
    Open();
    ui().ButtonGo->click();
    ProgrammerV1& m = form->Machine();
    m.StopTimer();
    ASSERT_TRUE(StepWhile(m, [&] { return m.PacketsSent() < 1; }));
    ASSERT_NO_FATAL_FAILURE(ExpectEscapeRefusedWhileRunning(*form, dialogs, [&] { return Memo(); }));
    EXPECT_EQ(form->Sections->TotalWords(), 600);
    EXPECT_FALSE(m.Idle());
    RunToEnd();
    EXPECT_EQ(form->ProgrammingDone(), 1);
    // Idle, Escape closes it.
    form->reject();  // Escape
    EXPECT_FALSE(form->isVisible());
}

// The labels, the buttons and the processor list show their whole texts, in Russian and in English.
TEST(ProgrammerWindowTexts, NothingIsCut)
{
    for (const int language : {0, 1}) {
        SCOPED_TRACE(language);
        LoadDictionary(language ? (fs::path(MOVARA_SOURCE_DIR) / "resources/data/lang_dict.xml").string() : "", language);
        TFormProgrammer form;
        form.show();
        QApplication::processEvents();
        const auto& u = *form.ui();
        for (QWidget* w : std::initializer_list<QWidget*>{u.ButtonOpen, u.ButtonGo, u.ButtonStop, u.ButtonReboot,
                                                         u.ButtonHowTo, u.Label5, u.Label8, u.Label3, u.Label9,
                                                         u.Label10, u.Label7, u.Label6, u.Label4, u.CB_CPUType,
                                                         u.CheckBoxRudeInterp, u.cbSmartMode,
                                                         u.cbSetErasableSectorsMask})
        {
            // Its whole text fits the control, and the control the window.
            const QRect inWindow(w->mapTo(&form, QPoint(0, 0)), w->size());
            EXPECT_GE(w->width(), w->sizeHint().width()) << w->objectName().toStdString();
            EXPECT_TRUE(form.rect().contains(inWindow)) << w->objectName().toStdString();
        }
        EXPECT_EQ(u.ButtonHowTo->text() == "Как правильно прошить?", language == 0) << "in the language asked";
    }
    LoadDictionary("", 0);
}

TEST_F(ProgrammerWindow, ControlsOfTheWindow)
{
    // "28377x/28379x" is the second programmer's: the list goes back to the 28xx entry.
    ui().CB_CPUType->setCurrentIndex(3);
    EXPECT_EQ(ui().CB_CPUType->currentIndex(), 1);
    ui().CB_CPUType->setCurrentIndex(2);
    Open();
    EXPECT_TRUE(dialogs->asked.back().filter.startsWith("Executable and Linkable Format (*.elf)"));
    // The mask field takes hexadecimal digits only, and only while its box is checked.
    EXPECT_FALSE(ui().EditErasableSectorsMask->isEnabled());
    ui().cbSetErasableSectorsMask->setChecked(true);
    EXPECT_TRUE(ui().EditErasableSectorsMask->isEnabled());
    ui().EditErasableSectorsMask->clear();
    QTest::keyClicks(ui().EditErasableSectorsMask, "G1a");
    EXPECT_EQ(ui().EditErasableSectorsMask->text(), "1a");
    // The key fields start at C3A5, Key 7 on top.
    EXPECT_EQ(ui().LabeledEditPW7->text(), "C3A5");
    EXPECT_LT(ui().LabeledEditPW7->y(), ui().LabeledEditPW0->y());
    EXPECT_EQ(ui().CSpinEditMaxPacketSize->minimum(), 1);
    EXPECT_EQ(ui().CSpinEditMaxPacketSize->value(), 256);
}

TEST_F(ProgrammerWindow, AFileNameOutsideTheProfilesMaskIsAskedAbout)
{
    TProfileStore store;
    TProfileStore* previous = SetProfileStore(&store);
    store.ActiveProfile.FileName = "servo.xml";
    store.ActiveProfile.Product_Code_Low = 1;
    store.ActiveProfile.FirmwareFileMask = "X*.out";
    dialogs->AnswerPath(QString::fromStdString(PathText(firmware)));
    dialogs->Answer(MsgResult::No);
    form->ButtonOpenClick();
    ASSERT_EQ(dialogs->asked.size(), 2u);
    EXPECT_EQ(dialogs->asked[1].text, "Имя файла 'servo.out' не соответствует маске 'X*.out' в настройках профиля\r\n\t"
                                      "Продолжить?");
    EXPECT_EQ(form->Sections->Count(), 0);
    EXPECT_TRUE(ui().Memo1->toPlainText().isEmpty());
    // A name that fits, in any case, is not asked about.
    store.ActiveProfile.FirmwareFileMask = "SERVO*.OUT";
    Open();
    EXPECT_EQ(dialogs->asked.size(), 3u);
    EXPECT_EQ(form->Sections->Count(), 1);
    SetProfileStore(previous);
}

TEST_F(ProgrammerWindow, TheHeadlessOpenAndGoOfAGroupRun)
{
    form->AutoOpen = 1;
    form->AutoFilePath = PathText(firmware);
    form->ButtonOpenClick();
    EXPECT_TRUE(dialogs->asked.empty()) << "no dialog, no box";
    EXPECT_EQ(form->AutoOpen, 0);
    EXPECT_EQ(form->Sections->TotalWords(), 600);
    ui().CheckBoxRudeInterp->setChecked(true);
    form->ButtonGoClick();
    EXPECT_EQ(form->Machine().State(), ProgrammerV1::GET_ERASE_MASK) << "set before Go returns";
    RunToEnd();
    EXPECT_EQ(form->ProgrammingDone(), 1);
}

TEST_F(ProgrammerWindow, GoWantsAReadyNodeAndTheOtherProgrammerIdle)
{
    Open();
    main.busy[2] = true;
    form->ButtonGoClick();
    EXPECT_TRUE(form->Machine().Idle());
    EXPECT_EQ(Memo().last(), "Ошибка: идет прошивка другим программатором");
    // Nor a manual reboot of the drive the other programmer works on.
    form->Timer1Timer();
    EXPECT_FALSE(ui().ButtonReboot->isEnabled());
    form->ButtonRebootClick();
    EXPECT_TRUE(link->requests.empty());
    EXPECT_EQ(Memo().last(), "Ошибка: идет прошивка другим программатором");
    main.busy[2] = false;
    CurrentNode = -1;
    form->Timer1Timer();
    EXPECT_FALSE(ui().ButtonGo->isEnabled());
    EXPECT_FALSE(ui().ButtonReboot->isEnabled());
    form->ButtonGoClick();
    EXPECT_TRUE(form->Machine().Idle());
    EXPECT_TRUE(link->requests.empty());
}

TEST_F(ProgrammerWindow, TheChoiceDialogAnswersWithItsButtons)
{
    TFormSelectFLP select;
    EXPECT_EQ(select.windowTitle(), "Выберите версию прошивальщика");
    EXPECT_FALSE(select.windowFlags() & Qt::WindowCloseButtonHint);
    for (const auto& [button, result] : {std::pair{1, 1}, std::pair{2, 2}}) {
        OnModal<TFormSelectFLP> act([button = button](TFormSelectFLP* w) {
            // Esc and the close request leave it open; only a button ends it.
            QTest::keyClick(w, Qt::Key_Escape);
            w->close();
            EXPECT_TRUE(w->isVisible());
            (button == 1 ? w->ui()->btnV1 : w->ui()->Button1)->click();
        });
        EXPECT_EQ(select.exec(), result);
    }
}

// ---- in the whole program ----

// The program with node 3 connected and a stand-in converter; the first programmer's window open
// with a file loaded the way a group run loads it, its steps by hand.
struct ProgrammerInTheProgram : ::testing::Test {
    ScopedDialogs dialogs;
    ProgramOnSimNet program;
    SectionList expected;

    void SetUp() override
    {
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
        program.form->ButtonConnectClick();
        ASSERT_TRUE(program.TickUntil([&] { return program.Loaded(3); }, 200));
        program.dir.Write("fw/servo.out", "linker output");
        WriteConverterStandIn(program.dir.path(), expected);
        Form().show();
        Form().AutoOpen = 1;
        Form().AutoFilePath = PathText(program.dir / "fw/servo.out");
        Form().ButtonOpenClick();
    }
    TFormProgrammer& Form() { return *FormProgrammer; }
    QStringList Memo() const { return FormProgrammer->ui()->Memo1->toPlainText().split('\n'); }
    void Go()
    {
        Form().ButtonGoClick();
        Form().Machine().StopTimer();
        ASSERT_FALSE(Form().Machine().Idle());
        Form().Timer1Timer();
    }
    // Steps of 2 ms with the main tick every 250 ms, until `done` or the run is over.
    void Steps(const std::function<bool()>& done = nullptr)
    {
        for (int i = 0; i < 200000 && !Form().Machine().Idle() && !(done && done()); ++i) {
            Form().Machine().Step();
            SimDriver::Advance(2);
            if (i % 125 == 0) program.Tick();
        }
        if (!Form().Machine().Idle()) return;
        Form().Machine().Step();
        ProcessPostedGuiWork();
        Form().Timer1Timer();
    }
};

TEST_F(ProgrammerInTheProgram, TheTabStaysAndANodeThatLeavesEndsTheRun)
{
    const int tab = program.form->ui()->TabControl1->currentIndex();
    ASSERT_GE(program.form->ui()->TabControl1->count(), 2);
    Go();
    EXPECT_TRUE(program.form->ProgrammerBusy.load());
    // The run is on node 3: another tab cannot be chosen meanwhile, nor the program closed.
    program.form->ui()->TabControl1->setCurrentIndex(tab == 0 ? 1 : 0);
    EXPECT_EQ(program.form->ui()->TabControl1->currentIndex(), tab);
    EXPECT_EQ(CurrentNode.load(), 3);
    EXPECT_FALSE(program.form->FormCloseQuery());
    EXPECT_EQ(dialogs->Messages().last(), "Идет прошивка, не буду закрываться.");

    // The drive goes off the bus in the middle of the blocks, past the heartbeat time-out: the run
    // ends saying so, the tab goes and the next one becomes current; node 5 is never programmed.
    Steps([&] { return Form().Machine().PacketsSent() >= 2; });
    SimDriver::Sim("node 3 leave");
    Steps();
    EXPECT_TRUE(Form().Machine().Idle());
    EXPECT_EQ(Form().Machine().ErrorFlag(), 1);
    EXPECT_EQ(Form().ProgrammingDone(), 0);
    EXPECT_EQ(Memo().last(), "Ошибка: устройство (узел 3) пропало из сети");
    EXPECT_FALSE(program.form->ProgrammerBusy.load());
    ASSERT_TRUE(program.TickUntil([] { return CurrentNode.load() == 5; }, 100));
    for (int i = 0; i < 1000; ++i) Form().Machine().Step();
    SimDriver::Sim("node 3 return");
    program.TickUntil([] { return DeviceTabOfNode(3) >= 0; }, 100);
    EXPECT_TRUE(BootDump(program.dir.path(), 5, 1).empty()) << "node 5's flash";
    EXPECT_EQ(SimDriver::Sim("node 5 boot mode"), "application");
}

// A group run's Go names its node: the programmer works on it whatever tab is current, never on the
// current one; the run's state names the node.
TEST_F(ProgrammerInTheProgram, TheGroupsGoProgramsTheNodeItNamesNotTheCurrentOne)
{
    ASSERT_TRUE(program.LoadTab(DeviceTabOfNode(5)));
    ASSERT_EQ(CurrentNode.load(), 5);
    ASSERT_EQ(CO_OD[3].ready, 1) << "node 3's dictionary stays loaded";
    GroupProgramming programming;
    programming.node = 3;
    programming.file = PathText(program.dir / "fw/servo.out");
    program.form->StartProgrammerUnattended(programming);
    Form().Machine().StopTimer();
    ASSERT_FALSE(Form().Machine().Idle()) << Memo().last().toStdString();
    EXPECT_EQ(program.form->ProgrammerState().node, 3);
    Steps();
    EXPECT_EQ(Form().ProgrammingDone(), 1) << Memo().last().toStdString();
    EXPECT_TRUE(BootDump(program.dir.path(), 3, 1) == DumpOf(expected)) << "node 3 holds the image";
    EXPECT_TRUE(BootDump(program.dir.path(), 5, 1).empty()) << "the current node is left alone";
    EXPECT_EQ(program.form->ProgrammerState().node, 3);
    // The restarts of the run's node are the program's own, though it is not the current one.
    for (int t = 0; t < 60; ++t) program.Tick();
    EXPECT_THAT(JournalTexts(), ::testing::Not(::testing::Contains(::testing::HasSubstr("перезапустилось"))));

    // A node whose dictionary is not loaded: refused, nothing started on the current node.
    FreeNodeOd(CO_OD[3]);
    programming.node = 3;
    program.form->StartProgrammerUnattended(programming);
    EXPECT_TRUE(Form().Machine().Idle());
    EXPECT_EQ(Memo().last(), "Подключитесь к устройству!");
    const GroupProgrammerState refused = program.form->ProgrammerState();
    EXPECT_EQ(refused.node, 0);
    EXPECT_FALSE(refused.done);
}

// The manual reboot restarts the current drive as the program's own command: the journal says no
// unexpected restart.
TEST_F(ProgrammerInTheProgram, TheManualRebootIsNoUnexpectedRestart)
{
    // The drive in its bootloader (as a failed run leaves it), the journal then cleared.
    SimDriver::Exchange(3, SimDriver::Find(3, 0x2700, 0), CO_OPERATION_WRITE, 1);
    ASSERT_TRUE(program.TickUntil([] { return SimDriver::Sim("node 3 boot mode") == "bootloader"; }, 100));
    for (int t = 0; t < 20; ++t) program.Tick();
    ErrorsJournal().Clear();
    const uint32_t bootUps = [] {
        uint32_t n = 0;
        dll_CO_get_node_boot_count(3, &n);
        return n;
    }();
    Form().ButtonRebootClick();
    ASSERT_TRUE(program.TickUntil([&] {
        uint32_t n = 0;
        return dll_CO_get_node_boot_count(3, &n) && n > bootUps;
    }, 100)) << "the drive restarted";
    for (int t = 0; t < 60; ++t) program.Tick();
    EXPECT_THAT(JournalTexts(), ::testing::Not(::testing::Contains(::testing::HasSubstr("перезапустилось"))));
}

TEST_F(ProgrammerInTheProgram, AfterTheRunTheNodeIsIdentifiedAgain)
{
    ProgramSettings.ODAutoCheck = true;
    const TDeviceEntry entry = *std::find_if(DeviceList.begin(), DeviceList.end(),
                                             [](const TDeviceEntry& e) { return e.node == 3; });
    ExpectedIdentity = TExpectedIdentity();
    Go();
    Steps();
    EXPECT_EQ(Form().ProgrammingDone(), 1);
    EXPECT_EQ(BootDump(program.dir.path(), 3, 1), DumpOf(expected));
    ProcessPostedGuiWork();
    EXPECT_EQ(ExpectedIdentity.productCode, entry.productCode);
    EXPECT_EQ(ExpectedIdentity.revision, entry.revision);
    EXPECT_TRUE(program.TickUntil([] { return NodeInfoState[3] == NODE_INFO_IDENTIFIED; }, 400));
    EXPECT_EQ(CO_OD[3].identityChanged, 0);
}

}  // namespace
