// The bootloader activator's window: its texts, the activation frame every 50 ms as the driver's
// TCP-transfer queue sees it, the ways it stops, a closed driver; then in the whole program on a
// 125 kBit/s network whose node 7 does not start: the menu command opens it, with it sending a
// power-up of node 7 brings up the tab "CAN_prog", and the first programmer, chosen by the
// "Прошить устройство" button, programs that node back into a drive. Last, the README's way to try
// it: the drives in movara-simnet, the power cycle typed on its standard input.
#include "ui_StartLogo.h"
#include "ui_Unit1.h"  // before the program's fixture, which uses the form
#include "canopen/AccessLevels.h"
#include "canopen/DeviceList.h"
#include "canopen/DeviceTabs.h"
#include "common/GuiThread.h"
#include "common/Language.h"
#include "firmware/BootloaderActivation.h"
#include "firmware/windows/UnitBootloaderActivator.h"
#include "firmware/windows/UnitProgrammer.h"
#include "shell/windows/ProgramFixture.h"
#include "support/JournalTexts.h"
#include "support/ScriptedDialogs.h"
#include "support/SimnetProcess.h"
#include "tests/firmware/SimBoot.h"
#include "ui_UnitBootloaderActivator.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Bus time in steps of the window's period; the window's timer step runs at the start of each
// step while its timer runs, as the form timer would run it.
void RunWithWindow(TBootloaderActivatorForm& window, int ms)
{
    for (int t = 0; t < ms; t += kActivationPeriodMs) {
        if (window.Timer1->isActive()) window.Timer1Timer();
        SimDriver::Advance(kActivationPeriodMs);
    }
}

// The activation frames that were on the bus since the last call, from the driver's TCP queue.
std::vector<CO_CAN_MSG> TakeActivationFrames()
{
    std::vector<CO_CAN_MSG> frames;
    CO_CAN_MSG msg;
    while (dll_CO_TCPTransferGetMsg(&msg))
        if (msg.id == kActivationFrameId) frames.push_back(msg);
    return frames;
}

struct ActivatorWindow : ::testing::Test {
    ScopedDialogs dialogs;
    SimDriver drv;
    TBootloaderActivatorForm window;

    void SetUp() override
    {
        ErrorsJournal().Clear();
        ASSERT_TRUE(dll_CO_TCPTransferEnable());
        window.show();
    }
    void TearDown() override
    {
        if (dll_CO_TCPTransferDisable) dll_CO_TCPTransferDisable();
    }
    QPushButton& Button() { return *window.ui()->btnStartStop; }
};

TEST_F(ActivatorWindow, ItsTexts)
{
    EXPECT_EQ(window.windowTitle(), "Активация CAN-загрузчика");
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    for (QLabel* label : {window.ui()->HelpLabel1, window.ui()->HelpLabel2}) EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(window.ui()->HelpLabel2->text().split('\n'),
              QStringList({"Итак, порядок активации CAN-загрузчика:",
                           "1. Проверяем, что в настройках модуля связи задана скорость передачи данных 125 кбит/с.",
                           "2. Убеждаемся, что в CAN-сети, помимо целевого устройства, есть как минимум ещё одно.",
                           "3. Нажимаем ниже кнопку \"Старт\" - в CAN-сеть начнёт транслироваться специальное "
                           "сообщение (с периодом 50 мс).",
                           "4. Перезагружаем целевое устройство (кнопкой сброса или выключением/включением его "
                           "питания).",
                           "5. В случае успешной активации загрузчика в списке доступных узлов должно появиться "
                           "устройство с именем \"CAN_prog\".",
                           "6. Закрываем окно активации.",
                           "7. Подключаемся к узлу \"CAN_prog\" и прошиваем его, как обычно."}));
    const QString help = window.ui()->HelpLabel1->text();
    for (const char* part : {"100 мс", "125 кбит/с", "\"CAN_prog\"", "не подтверждает"})
        EXPECT_TRUE(help.contains(part)) << part;
    EXPECT_EQ(window.Timer1->interval(), 50);
    EXPECT_EQ(window.Timer1->timerType(), Qt::PreciseTimer) << "a coarse timer may come late";
    EXPECT_FALSE(window.Timer1->isActive());
    EXPECT_EQ(Button().text(), "Старт");
}

TEST_F(ActivatorWindow, SendsTheFrameEveryFiftyMillisecondsUntilTheSecondClick)
{
    Button().click();
    EXPECT_EQ(Button().text(), "Стоп");
    RunWithWindow(window, 500);
    const std::vector<CO_CAN_MSG> frames = TakeActivationFrames();
    ASSERT_EQ(frames.size(), 10u);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].format, 1);
        EXPECT_EQ(frames[i].length, 8);
        EXPECT_EQ(std::vector<uint8_t>(frames[i].data, frames[i].data + 8),
                  std::vector<uint8_t>(kActivationFrameData.begin(), kActivationFrameData.end()));
        if (i > 0) {
            EXPECT_EQ(frames[i].time_stamp - frames[i - 1].time_stamp, 50u);
        }
    }
    Button().click();
    EXPECT_EQ(Button().text(), "Старт");
    EXPECT_FALSE(window.Timer1->isActive());
    RunWithWindow(window, 500);
    EXPECT_TRUE(TakeActivationFrames().empty());
}

TEST_F(ActivatorWindow, ClosingOrHidingStopsIt)
{
    const struct {
        const char* name;
        std::function<void(TBootloaderActivatorForm&)> leave;
    } cases[] = {
        {"close", [](TBootloaderActivatorForm& w) { w.close(); }},
        {"hide", [](TBootloaderActivatorForm& w) { w.hide(); }},
        {"Esc", [](TBootloaderActivatorForm& w) { w.reject(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.show();
        EXPECT_EQ(Button().text(), "Старт");
        Button().click();
        RunWithWindow(window, 100);
        EXPECT_EQ(TakeActivationFrames().size(), 2u);
        c.leave(window);
        EXPECT_FALSE(window.Timer1->isActive());
        RunWithWindow(window, 500);
        EXPECT_TRUE(TakeActivationFrames().empty());
    }
}

TEST_F(ActivatorWindow, WithTheDriverClosedNothingGoesOutAndNothingIsSaid)
{
    Button().click();
    dll_CO_drv_close();
    for (int i = 0; i < 5; ++i) window.Timer1Timer();
    EXPECT_TRUE(window.Timer1->isActive());
    EXPECT_TRUE(JournalTexts().empty());
    EXPECT_TRUE(dialogs->asked.empty());
}

// ---- in the program ----

// The program on a 125 kBit/s network: an SD-4 on node 3 and one on node 7 whose firmware does not
// start.
struct ActivatorInTheProgram : ::testing::Test {
    ScopedDialogs dialogs;
    ProgramOnSimNet program;

    void SetUp() override
    {
        // The simulated adapter set to 125 kBit/s, as the window's help asks.
        std::string params = program.dir.Read("settings/coDrvParams.xml");
        const std::string rate1000 = "<baudrate value=\"9\"/>";
        ASSERT_NE(params.find(rate1000), std::string::npos);
        for (size_t at; (at = params.find(rate1000)) != std::string::npos;) params.replace(at, rate1000.size(), "<baudrate value=\"5\"/>");
        program.dir.Write("settings/coDrvParams.xml", params);
        ASSERT_TRUE(program.Start());
        program.dir.Write("simnet/dead.xml", "<network name=\"Dead drive\" baudrate=\"125\" frame29=\"1\">\n"
                                             "  <drive node=\"3\" model=\"sd4.xml\" serial=\"100234\"/>\n"
                                             "  <drive node=\"7\" model=\"sd4.xml\" serial=\"100777\" firmware=\"dead\"/>\n"
                                             "</network>\n");
        SimDriver::Sim("network load " + (program.dir / "simnet" / "dead.xml").string());
        ASSERT_TRUE(program.TickUntil([&] { return program.Connected() && program.TabCount() == 1; }, 60));
        CurrentAccess.Level = ACCESS_ADJUSTER;
    }
    void TearDown() override { CurrentAccess.Level = ACCESS_USER; }

    TBootloaderActivatorForm& Window() { return *BootloaderActivatorForm; }
    // Main-timer ticks for `ms` of bus time, with the activator's timer steps in between.
    void Run(int ms)
    {
        const int interval = program.form->TimerMain->interval();
        for (int t = 0; t < ms; t += interval) {
            program.form->TimerMainTimer();
            RunWithWindow(Window(), interval);
        }
    }
    int TabOfNode(int node) const { return DeviceTabOfNode(node); }
};

TEST_F(ActivatorInTheProgram, TheMenuCommandOpensTheWindow)
{
    ASSERT_NE(BootloaderActivatorForm, nullptr);
    EXPECT_EQ(Window().parentWidget(), program.form);
    EXPECT_FALSE(Window().isVisible());
    program.form->ui()->menuActivateBootloader->trigger();
    EXPECT_TRUE(Window().isVisible());
    EXPECT_TRUE(dialogs->asked.empty());
}

TEST_F(ActivatorInTheProgram, ARevivedDriveComesUpAsCanProg)
{
    program.form->menuActivateBootloaderClick();
    Window().ui()->btnStartStop->click();
    SimDriver::Sim("node 7 reboot");
    Run(1500);
    const int tab = TabOfNode(7);
    ASSERT_GE(tab, 0);
    EXPECT_EQ(DeviceList[static_cast<size_t>(tab)].typeName.str(), "CAN_prog");
    EXPECT_EQ(program.TabCount(), 2);
}

TEST_F(ActivatorInTheProgram, WithoutTheActivatorTheDriveStaysAbsent)
{
    program.form->menuActivateBootloaderClick();
    SimDriver::Sim("node 7 reboot");
    Run(10000);
    EXPECT_LT(TabOfNode(7), 0);
    EXPECT_EQ(program.TabCount(), 1);
}

TEST_F(ActivatorInTheProgram, TheRevivedNodeIsProgrammedBackIntoADrive)
{
    SectionList expected;
    program.dir.Write("fw/servo.out", "linker output");
    WriteConverterStandIn(program.dir.path(), expected);
    program.form->menuActivateBootloaderClick();
    Window().ui()->btnStartStop->click();
    SimDriver::Sim("node 7 reboot");
    Run(1500);
    Window().close();
    const int tab = TabOfNode(7);
    ASSERT_GE(tab, 0);

    // The node's dictionary read, the programmer chosen from its bootloader's protocol.
    ASSERT_TRUE(program.LoadTab(tab, 400));
    ASSERT_EQ(DeviceList[static_cast<size_t>(tab)].typeName.str(), "CAN_prog");
    program.form->sbProgramClick();
    for (int i = 0; i < 200 && program.form->ProgrammerChoiceTimer->isActive(); ++i) {
        program.form->ProgrammerChoiceTimerTimer();
        SimDriver::Advance(10);
    }
    ASSERT_NE(FormProgrammer, nullptr);
    ASSERT_TRUE(FormProgrammer->isVisible()) << "the first programmer";
    EXPECT_TRUE(dialogs->asked.empty()) << "no choice left to the user";

    FormProgrammer->AutoOpen = 1;
    FormProgrammer->AutoFilePath = PathText(program.dir / "fw/servo.out");
    FormProgrammer->ButtonOpenClick();
    FormProgrammer->ButtonGoClick();
    ProgrammerV1& machine = FormProgrammer->Machine();
    machine.StopTimer();
    for (int i = 0; i < 200000 && !machine.Idle(); ++i) {
        machine.Step();
        SimDriver::Advance(2);
        if (i % 125 == 0) program.Tick();
    }
    machine.Step();
    ProcessPostedGuiWork();
    FormProgrammer->Timer1Timer();
    ASSERT_EQ(FormProgrammer->ProgrammingDone(), 1);
    EXPECT_EQ(BootDump(program.dir.path(), 7, 1), DumpOf(expected));

    // Rebooted into its application: the drive is itself again, and the program, examining the
    // node after the run, finds another device than the programmer node it programmed.
    EXPECT_TRUE(program.TickUntil([] { return SimDriver::Sim("node 7 boot mode") == "application"; }, 100));
    EXPECT_TRUE(program.TickUntil([] { return CO_OD[7].identityChanged == 1; }, 400));
    FormProgrammer->close();

    // "Обновить информацию об устройстве" on its tab, as the README's steps end: the tab goes while
    // the node is identified again, the one beside it is selected, and it comes back unselected,
    // named after the drive; selected again, the header names the drive.
    ASSERT_EQ(CurrentNode.load(), 7);
    program.form->SpeedButtonUpdateInfoClick();
    ASSERT_TRUE(program.TickUntil([&] { return TabOfNode(7) >= 0; }, 100));
    EXPECT_EQ(CurrentNode.load(), 3);
    const TDeviceEntry& revived = DeviceList[static_cast<size_t>(TabOfNode(7))];
    EXPECT_NE(revived.typeName.str(), "CAN_prog");
    program.form->SelectDeviceTab(TabOfNode(7));
    EXPECT_EQ(CurrentNode.load(), 7);
    EXPECT_EQ(program.form->ui()->LabelDeviceName->text().toStdString(), revived.tabCaption.str());
}

// ---- the README's steps, with the drives in another process ----

// movara-simnet at 125 kBit/s on a virtualcan bus of its own, the driver on it at 125 kBit/s and the
// window sending in real time. Drive 5 is made one whose firmware does not start and power-cycled
// by lines typed on movara-simnet's standard input: silent without the activator, "CAN_prog" with it.
TEST(ActivatorWithSimnet, TheReadmeStepsReviveADriveOfAnotherProcess)
{
    const quint16 port = FreePort();
    Simnet simnet(port, {"--baudrate", "125"});
    ASSERT_TRUE(simnet.Ready()) << simnet.Output();
    qputenv("CAN_OPEN_DLL_VIRTUALCAN", QByteArray::number(port));
    CO_DRV_PARAMS params = DefaultDriverParams(CO_ADAPTER_VIRTUALCAN);
    params.baudrate = 5;  // 125 kBit/s
    SimDriver drv(params, true, SimClock::Real);
    const auto bootUps = [] {
        uint32_t count = 0;
        dll_CO_get_node_boot_count(5, &count);
        return count;
    };
    ASSERT_TRUE(QTest::qWaitFor([] { return SimDriver::Present(5); }, 5000));

    ASSERT_TRUE(simnet.Command("node 5 boot dead on")) << simnet.Output();
    ASSERT_TRUE(simnet.Command("node 5 reboot")) << simnet.Output();
    const uint32_t silent = bootUps();
    QTest::qWait(500);  // five times the time its bootloader listens
    EXPECT_EQ(bootUps(), silent) << "no boot-up without the activator";

    TBootloaderActivatorForm window;
    window.show();
    window.ui()->btnStartStop->click();
    // The bootloader listens for a tenth of a second after power-up; a machine loaded enough to hold
    // up both processes for longer than that is power-cycled again, as the engineer would do.
    bool revived = false;
    for (int cycle = 0; cycle < 5 && !revived; ++cycle) {
        ASSERT_TRUE(simnet.Command("node 5 reboot")) << simnet.Output();
        revived = QTest::qWaitFor([&] { return bootUps() > silent; }, 3000);
    }
    ASSERT_TRUE(revived) << simnet.Output();
    window.ui()->btnStartStop->click();
    EXPECT_FALSE(window.Timer1->isActive());

    // Identified as the programmer node, over frames of eight bytes at 125 kBit/s.
    CO_NODE_INFO info{};
    ASSERT_TRUE(dll_CO_init_load_node_info(5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dll_CO_get_node_info(5, &info) != 0; }, 10000));
    EXPECT_EQ(info.status, uint32_t(CO_NODE_INFO_IDENTIFIED));
    EXPECT_EQ(info.product_code, 0x1D0B0003u) << "the programmer node, \"CAN_prog\"";
    EXPECT_TRUE(simnet.Terminate()) << simnet.Output();
}

}  // namespace
