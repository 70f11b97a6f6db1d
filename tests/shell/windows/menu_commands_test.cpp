// The main menu's commands in the whole program on the simulated network: which commands are
// offered, the access refusals, the readiness checks, the programmer choice as the tool button runs
// it, the SD-card entry, the sibling programs, the manual, About and identifying a device again.
#include "ui_StartLogo.h"
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "ProgramFixture.h"
#include "canopen/DeviceTabs.h"
#include "common/Language.h"
#include "common/Md5.h"
#include "firmware/windows/UnitGenC.h"
#include "panels/ProfileStore.h"
#include "service/windows/UnitGroupOperations.h"
#include "service/windows/UnitTCPServer.h"
#include "shell/MenuCommands.h"
#include "canopen/AccessLevels.h"
#include "support/ScriptedDialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QTableWidget>
#include <QRegularExpression>
#include <QTest>
#include <map>

namespace {

// Counts how often each window of another subsystem was opened; the entries are emptied after.
// Install() puts the counters in place of windows the program has made meanwhile.
struct FakeWindows {
    // Installs at once, so the counters are already in the table when a program built after this
    // object starts.
    FakeWindows() { Install(); }
    // Replaces just the entries set below, so the C-source generator, the group operations and the
    // relay still open their real windows. The functions stored here hold a pointer to this
    // object, which must therefore stay in place while they are installed.
    void Install()
    {
        TMenuWindows& w = MenuWindows;
        // One entry takes a flag for reading the faults, and two keys keep its two kinds of call
        // apart in the counts.
        w.logs = [this](bool readFaults) { ++opened[readFaults ? "logs+faults" : "logs"]; };
        w.testMode = Counter("testMode");
        w.programmer = Counter("programmer");
        w.programmerV2 = Counter("programmerV2");
        // The chooser also has to return a choice. It reads chooserAnswer when called, so a test
        // may change the answer after Install().
        w.selectProgrammer = [this] {
            ++opened["selectProgrammer"];
            return chooserAnswer;
        };
        w.bootloaderActivator = Counter("bootloaderActivator");
        w.sdRead = Counter("sdRead");
    }
    // Puts an empty table back, not the one found at the start, so no function pointing at this
    // object outlives it.
    ~FakeWindows() { MenuWindows = TMenuWindows(); }
    // The name is copied into the returned function, so the caller's string may go away, while the
    // count is written through the pointer to this object.
    std::function<void()> Counter(const std::string& name)
    {
        return [this, name] { ++opened[name]; };
    }
    // Looks the name up without operator[], which would insert a zero entry and make a later check
    // of opened.empty() fail.
    int Opened(const std::string& name) const
    {
        const auto it = opened.find(name);
        return it == opened.end() ? 0 : it->second;
    }

    // A key appears with the first opening of its window, so an empty map means that nothing was
    // opened.
    std::map<std::string, int> opened;
    int chooserAnswer = PROGRAMMER_NONE;
};

// The program with node 3's dictionary loaded.
class MenuTest : public ::testing::Test {
protected:
    // Brings the program to the state the tests start from: online, node 3 loaded, counters in
    // place. A failed ASSERT in here makes GoogleTest skip the test's body, so the bodies may rely
    // on that state.
    void SetUp() override
    {
        // The counters stand in for the windows of the other subsystems, the program's own included.
        ASSERT_TRUE(program.Start());
        // Must follow Start(), which fills the table with the program's own windows and would
        // overwrite counters installed earlier.
        windows.Install();
        // Runs again because the table has just changed, so that the commands offered are worked
        // out from the counters.
        program.form->ShowMenuCommands();
        ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
        // Connecting starts the load of the dictionary, and the next step waits until node 3 has
        // it. Commands that want a ready device would refuse before that.
        form().ButtonConnectClick();
        ASSERT_TRUE(program.TickUntil([&] { return program.Loaded(3); }, 200));
        // Drops whatever starting and loading reported, so that each test begins with an empty
        // journal.
        ErrorsJournal().Clear();
    }

    TForm1& form() { return *program.form; }
    Ui::TForm1& ui() { return *program.form->ui(); }

    // Steps a running programmer choice on the bus's time (bounded).
    void RunChoice()
    {
        // The timer's handler is called directly and the simulated bus then moved on by one step,
        // so no real time passes. With no choice running the loop does nothing, which lets tests
        // call this after any command.
        for (int i = 0; i < 4 * kChoiceAttempts && form().ProgrammerChoiceTimer->isActive(); ++i) {
            form().ProgrammerChoiceTimerTimer();
            SimDriver::Advance(kChoiceStepMs);
        }
        // Reports a choice that is still running when the bound is reached, instead of letting the
        // test go on with a half-made choice.
        EXPECT_FALSE(form().ProgrammerChoiceTimer->isActive());
    }

    // The order of these three members matters. They are destroyed from the last to the first, so
    // the program closes while the counters and the scripted dialogs are still in place.
    ScopedDialogs dialogs;
    FakeWindows windows;
    ProgramOnSimNet program;
};

// Looks at the offers twice: first with the windows the program made itself, then with the
// counters in their place. It uses no fixture because the fixture would have replaced the windows
// before the first look.
TEST(MenuOffers, OnlyCommandsWhoseWindowsExist)
{
    ProgramOnSimNet program;
    ASSERT_TRUE(program.Start());
    Ui::TForm1& u = *program.form->ui();
    // Every subsystem's window exists: both programmers, the C-source generator, the activator's, the
    // relay's, the SD card's, the banks', the test modes' and the group operations' windows.
    EXPECT_TRUE(u.N23->isVisible()) << "the test modes' window exists";
    EXPECT_TRUE(u.N26->isVisible()) << "the group operations' window exists";
    EXPECT_TRUE(u.menuActivateBootloader->isVisible()) << "the activator's window exists";
    EXPECT_TRUE(u.TCP1->isVisible()) << "the relay's window exists";
    EXPECT_TRUE(u.ItemSDRead->isVisible()) << "the SD card's window exists";
    EXPECT_TRUE(u.N7->isVisible()) << "the banks' window exists";
    // A widget's isVisible() also depends on its window being shown. isVisibleTo() asks only
    // whether the button would appear along with the form. Actions carry a flag of their own and
    // need no such care.
    EXPECT_TRUE(u.sbFaultsLog->isVisibleTo(program.form));
    for (QAction* a : {u.Programmer, u.menuProgV2, u.menuGenC, u.MenuProgramming->menuAction()})
        EXPECT_TRUE(a->isVisible()) << a->objectName().toStdString();
    EXPECT_TRUE(u.sbProgram->isVisibleTo(program.form));
    for (QAction* a : {u.UpdateTexts, u.miTarnixViewer, u.miDravik, u.N21, u.N19, u.MenuUtils->menuAction(),
                       u.MenuHelp->menuAction()})
        EXPECT_TRUE(a->isVisible()) << a->objectName().toStdString();
    EXPECT_TRUE(u.SpeedButtonUpdateInfo->isVisibleTo(program.form));

    // Once the windows are there, so are their commands.
    FakeWindows windows;
    // The table changed after the program had set up its menu, so the offers have to be worked out
    // again before they are checked.
    program.form->ShowMenuCommands();
    for (QAction* a : {u.N7, u.N23, u.Programmer, u.menuProgV2, u.menuGenC, u.menuActivateBootloader, u.N26, u.TCP1,
                       u.ItemSDRead, u.MenuProgramming->menuAction()})
        EXPECT_TRUE(a->isVisible()) << a->objectName().toStdString();
    EXPECT_TRUE(u.sbFaultsLog->isVisibleTo(program.form));
    EXPECT_TRUE(u.sbProgram->isVisibleTo(program.form));
    // A tool button shown beside the device name carries a picture: it has no caption, and without
    // one it would be an empty square that nobody finds.
    for (QToolButton* b : program.form->findChildren<QToolButton*>()) {
        // Leaves out hidden buttons, buttons with a caption and buttons without a tooltip. What
        // remains is meant for the user but has no text to show.
        if (!b->isVisibleTo(program.form) || !b->text().isEmpty() || !b->toolTip().size()) continue;
        // A button with a default action takes its looks from that action, and names starting with
        // "qt_" belong to Qt's own inner widgets, so neither is judged here.
        if (b->defaultAction() || b->parentWidget() == nullptr || b->objectName().startsWith("qt_")) continue;
        EXPECT_FALSE(b->icon().isNull()) << b->objectName().toStdString() << " shows neither a text nor a picture";
    }
}

// Runs each command twice, as a user and as an adjuster. The first run must ask once and open
// nothing, the second must open the window without asking.
TEST_F(MenuTest, EveryCommandThatNeedsTheServiceLevelSaysWhyItRefuses)
{
    struct Case {
        const char* command;
        // A pointer to a member function fits here: std::function calls it on the form passed as
        // its argument.
        std::function<void(TForm1&)> run;
        const char* refusal;
        const char* window;
    };
    const Case cases[] = {
        {"N23", &TForm1::N23Click, "Для тестирования нужен уровень доступа Наладчик или Мастер.", "testMode"},
        {"Programmer", &TForm1::ProgrammerClick, "Для прошивки нужен уровень доступа Наладчик или Мастер.", "programmer"},
        {"menuProgV2", &TForm1::menuProgV2Click, "Для прошивки нужен уровень доступа Наладчик или Мастер.",
         "programmerV2"},
        {"sbProgram", &TForm1::sbProgramClick, "Для прошивки нужен уровень доступа Наладчик или Мастер.", "programmer"},
        {"menuActivateBootloader", &TForm1::menuActivateBootloaderClick, "Необходим уровень доступа Наладчик или Мастер.",
         "bootloaderActivator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        dialogs->asked.clear();
        CurrentAccess.Level = ACCESS_USER;
        c.run(form());
        // sbProgram opens its window at the end of a timed choice, so the choice has to run out
        // before the counts mean anything.
        RunChoice();
        // Compares the whole list, so a second message would fail as surely as a wrong text.
        ASSERT_EQ(dialogs->Messages(), QStringList{QString(c.refusal) + "\nХотите сменить уровень доступа?"});
        EXPECT_EQ(windows.Opened(c.window), 0);

        CurrentAccess.Level = ACCESS_ADJUSTER;
        c.run(form());
        RunChoice();
        // The list was not cleared since the refusal, so a size of 1 means that the adjuster's run
        // added no message.
        EXPECT_EQ(dialogs->Messages().size(), 1);
        EXPECT_EQ(windows.Opened(c.window), 1);
        // Two cases share the key "programmer". Without this, sbProgram's check for 0 would find
        // the 1 left by the Programmer case.
        windows.opened.clear();
    }
}

TEST_F(MenuTest, ProgrammingAndDeviceCommandsWantAReadyDevice)
{
    // The highest level used here takes the access refusal out of the way, so that the missing
    // device is what stops the commands.
    CurrentAccess.Level = ACCESS_MASTER;
    // Takes node 3's dictionary away again, which leaves the program running with a device that is
    // not ready.
    FreeNodeOd(CO_OD[3]);
    form().ProgrammerClick();
    form().menuProgV2Click();
    form().ItemSDReadClick();
    // Three commands, three equal messages: each one refuses by itself and asks nothing else.
    EXPECT_EQ(dialogs->Messages(), QStringList(3, "Подключитесь к устройству!"));
    dialogs->asked.clear();
    // The tool buttons stay silent.
    form().sbProgramClick();
    form().sbFaultsLogClick();
    // N7 is a menu command, yet it refuses without a message just as the tool buttons do.
    form().N7Click();
    EXPECT_FALSE(form().ProgrammerChoiceTimer->isActive());
    EXPECT_TRUE(dialogs->asked.empty());
    // The map also counts the programmer chooser, so this shows that the user was not asked to
    // choose either.
    EXPECT_TRUE(windows.opened.empty());
}

TEST_F(MenuTest, TheFaultBanksOpenForAReadyDeviceWithTheCoreIdle)
{
    // The device is ready here. The busy core alone must keep both commands from opening the
    // banks.
    MUF_CO_State = STATE_SAVE_OD;
    form().N7Click();
    form().sbFaultsLogClick();
    EXPECT_TRUE(windows.opened.empty());
    MUF_CO_State = STATE_NORMAL;
    // Now through the action and the button themselves, which also proves that they are connected
    // to their handlers and enabled.
    ui().N7->trigger();
    ui().sbFaultsLog->click();
    // One opening under each key shows that the two commands pass different values of the flag.
    EXPECT_EQ(windows.Opened("logs"), 1);
    EXPECT_EQ(windows.Opened("logs+faults"), 1);
}

TEST_F(MenuTest, WindowsWithoutChecks)
{
    // The lowest level used in these tests, to show that the three commands ask for no higher one.
    CurrentAccess.Level = ACCESS_USER;
    ui().menuGenC->trigger();
    ui().N26->trigger();
    ui().TCP1->trigger();
    EXPECT_TRUE(FormTCPServer->isVisible());
    // Hidden again so that the check after the double click cannot pass on the window opened from
    // the menu.
    FormTCPServer->hide();
    // The status panel shows once the relay has ticked; a double click on it opens the window.
    FormTCPServer->TimerTCPServerTimer();
    ASSERT_TRUE(ui().PanelTCPStatus->isVisibleTo(program.form));
    QTest::mouseDClick(ui().LabelTCPTransmit, Qt::LeftButton);
    EXPECT_TRUE(FormTCPServer->isVisible());
    ASSERT_TRUE(FormGenC);
    EXPECT_TRUE(FormGenC->isVisible());
    ASSERT_TRUE(FormGroupOperations);
    EXPECT_TRUE(FormGroupOperations->isVisible());
    EXPECT_TRUE(dialogs->asked.empty());
}

TEST(MenuTcpRelay, TheStatusPanelFollowsTheRelay)
{
    ScopedDialogs dialogs;
    ProgramOnSimNet program;
    ASSERT_TRUE(program.Start());
    ASSERT_NE(FormTCPServer, nullptr);
    Ui::TForm1& u = *program.form->ui();
    EXPECT_FALSE(u.PanelTCPStatus->isVisibleTo(program.form)) << "hidden until the relay's first tick";
    FormTCPServer->Relay().address = "127.0.0.1";
    // Port 0 lets the system pick a free port, so the test does not depend on a particular one
    // being unused.
    FormTCPServer->Relay().port = 0;
    FormTCPServer->TimerTCPServerTimer();
    FormTCPServer->TimerTCPServerTimer();
    EXPECT_FALSE(FormTCPServer->Relay().Active()) << "no listener without the setting";
    EXPECT_TRUE(u.PanelTCPStatus->isVisibleTo(program.form));
    EXPECT_EQ(u.PanelTCPStatus->toolTip(), "TCP сервер остановлен");
    // The idle colour is read from the label instead of being written down, and the later checks
    // compare with it.
    const QColor shadow = u.LabelServerEna->palette().color(QPalette::WindowText);
    // Were the idle colour already this green, the check after the relay starts would prove
    // nothing.
    EXPECT_NE(shadow, QColor(0, 255, 0));
    EXPECT_TRUE(u.LabelServerEna->font().bold());

    ProgramSettings.TCPTransferEnable = true;
    FormTCPServer->TimerTCPServerTimer();
    // A single tick after the setting changes is enough to start the listener, and below a single
    // tick stops it again.
    EXPECT_TRUE(FormTCPServer->Relay().Active());
    EXPECT_EQ(u.LabelServerEna->palette().color(QPalette::WindowText), QColor(0, 255, 0));
    // The relay runs but no client is connected, so the receive label keeps its idle colour.
    EXPECT_EQ(u.LabelTCPReceive->palette().color(QPalette::WindowText), shadow);
    // Only the end of the tooltip is fixed; text in front of it is allowed.
    EXPECT_TRUE(u.PanelTCPStatus->toolTip().endsWith("TCP сервер запущен\nКлиентов подключено: 0"));
    ProgramSettings.TCPTransferEnable = false;
    FormTCPServer->TimerTCPServerTimer();
    EXPECT_FALSE(FormTCPServer->Relay().Active());
    EXPECT_EQ(u.LabelServerEna->palette().color(QPalette::WindowText), shadow);
}

// The cases walk down the sources of the choice in order: the profile's CPU type, the device's
// 0x2701 sub 14, its sub 12, and last the user. In the first case the profile says 3 while sub 14
// holds 1, and the profile decides. In the third, sub 14 holds 9, which settles nothing, and 250
// in sub 12 opens "programmer".
TEST_F(MenuTest, TheFlashButtonOpensTheProgrammerItChooses)
{
    struct Case {
        const char* what;
        // Without a value the case runs with no active profile, so that the device's own objects
        // are consulted.
        std::optional<int32_t> cpuType;
        std::vector<std::string> sim;
        int chooserAnswer;
        // How often the user may be asked: 0 wherever the profile or the device already settles
        // the choice.
        int chooserRuns;
        const char* opened;  // nullptr: none
    };
    const Case cases[] = {
        {"profile CPU type 3", 3, {"node 3 set 0x2701 14 1"}, PROGRAMMER_NONE, 0, "programmerV2"},
        {"the device's version", std::nullopt, {"node 3 set 0x2701 14 2"}, PROGRAMMER_NONE, 0, "programmerV2"},
        {"the device's CPU", std::nullopt, {"node 3 set 0x2701 14 9", "node 3 set 0x2701 12 250"}, PROGRAMMER_NONE, 0,
         "programmer"},
        {"the user chooses", std::nullopt, {"node 3 set 0x2701 14 9", "node 3 set 0x2701 12 9"}, PROGRAMMER_V2, 1,
         "programmerV2"},
        {"the user cancels", std::nullopt, {"node 3 set 0x2701 14 9", "node 3 set 0x2701 12 9"}, PROGRAMMER_NONE, 1,
         nullptr},
    };
    CurrentAccess.Level = ACCESS_ADJUSTER;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        windows.opened.clear();
        // The active device profile, with the CPU type of the case, or none.
        ProfileStore()->ClearActiveProfile();
        if (c.cpuType) {
            ProfileStore()->ActiveProfile.FileName = "drive.xml";
            ProfileStore()->ActiveProfile.CpuType = *c.cpuType;
        }
        windows.chooserAnswer = c.chooserAnswer;
        for (const std::string& command : c.sim) SimDriver::Sim(command);
        ui().sbProgram->click();
        // A second press while the device is read starts nothing more.
        if (form().ProgrammerChoiceTimer->isActive()) ui().sbProgram->click();
        RunChoice();
        EXPECT_EQ(windows.Opened("selectProgrammer"), c.chooserRuns);
        // The sum catches both programmers opening for one press, and also a second press that
        // started another choice, which would make it 2.
        EXPECT_EQ(windows.Opened("programmer") + windows.Opened("programmerV2"), c.opened ? 1 : 0);
        if (c.opened) {
            EXPECT_EQ(windows.Opened(c.opened), 1);
        }
    }
}

TEST_F(MenuTest, TheFlashButtonOpensNothingWhenTheDeviceGoesDuringTheChoice)
{
    CurrentAccess.Level = ACCESS_ADJUSTER;
    // The slow answer keeps the choice open past its first step, so that the node can be removed
    // in the middle of it.
    SimDriver::Sim("node 3 delay 400");
    form().sbProgramClick();
    ASSERT_TRUE(form().ProgrammerChoiceTimer->isActive());
    form().ProgrammerChoiceTimerTimer();
    MUF_DELETE_NODE_BY_NODE_NUM(3);
    // Also checks that the choice ends by itself once its device is gone, since RunChoice() fails
    // if the timer is still active.
    RunChoice();
    EXPECT_TRUE(windows.opened.empty());
}

TEST_F(MenuTest, TheSdCardEntryNeedsItsObject)
{
    // The servo drive on node 3 has an SD card.
    ui().ItemSDRead->trigger();
    EXPECT_EQ(windows.Opened("sdRead"), 1);
    EXPECT_TRUE(dialogs->asked.empty());

    // The frequency converter on node 9 has none.
    ASSERT_TRUE(program.LoadTab(2));
    // Makes sure that the third tab really is node 9. On another node the refusal below would say
    // nothing about this device.
    ASSERT_EQ(CurrentNode.load(), 9);
    ui().ItemSDRead->trigger();
    // Still the 1 from node 3, so the second trigger opened nothing.
    EXPECT_EQ(windows.Opened("sdRead"), 1);
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_EQ(dialogs->asked[0].text, "Данное устройство не поддерживает работу с SD-картами.");
    EXPECT_EQ(dialogs->asked[0].caption, "SD-карта не поддерживается");
    EXPECT_EQ(dialogs->asked[0].icon, MsgIcon::Warning);
}

TEST_F(MenuTest, UpdatingTheDeviceInformationIdentifiesItAgain)
{
    // Set by hand so that the check below can see the command clear it.
    CO_OD[3].identityChanged = 1;
    ui().SpeedButtonUpdateInfo->click();
    // No tick has run since the click: the tab goes, the dictionary stops being ready and the
    // request is noted at once. The device comes back only through the ticks that follow.
    EXPECT_EQ(program.TabCount(), 2);
    EXPECT_EQ(DeviceTabOfNode(3), -1);
    EXPECT_EQ(CO_OD[3].ready, 0);
    EXPECT_EQ(CO_OD[3].identityChanged, 0);
    EXPECT_EQ(NodeInfoState[3], NODE_INFO_REQUESTED);
    ASSERT_TRUE(program.TickUntil([] { return DeviceTabOfNode(3) >= 0; }, 40));
    EXPECT_EQ(program.TabCount(), 3);
    EXPECT_EQ(NodeInfoState[3], NODE_INFO_IDENTIFIED);
}

TEST_F(MenuTest, UpdatingTheDeviceInformationWaitsForANonVolatileCommand)
{
    // With this state set the handler must leave the node alone, so its tab and its loaded
    // dictionary are both still there afterwards.
    MUF_CO_State = STATE_NV_SAVE;
    form().SpeedButtonUpdateInfoClick();
    MUF_CO_State = STATE_NORMAL;
    EXPECT_EQ(program.TabCount(), 3);
    EXPECT_EQ(CO_OD[3].ready, 1);
}

TEST_F(MenuTest, TheTextsUpdateRunsFromTheMenu)
{
    // With no address set the command ends in a message, so the test needs no network.
    ProgramSettings.TextsUpdateURL.clear();
    ui().UpdateTexts->trigger();
    ASSERT_FALSE(dialogs->Messages().isEmpty());
    EXPECT_EQ(dialogs->Messages()[0], "В настройках не задан URL для обновления текстов");
}

// ---- sibling programs, manual, About ----

struct StartedPrograms {
    // StartProgram is a replaceable function. While this object lives, a launch is written down
    // and no process starts.
    StartedPrograms() : previous(StartProgram)
    {
        StartProgram = [this](const QString& program, const QString& folder) {
            started.push_back(program);
            folders.push_back(folder);
            // Read at each call, so a test can make launches fail after this object is built.
            return succeed;
        };
    }
    ~StartedPrograms() { StartProgram = previous; }
    std::function<bool(const QString&, const QString&)> previous;
    // Parallel lists: folders[i] is the working folder given with started[i].
    QStringList started, folders;
    bool succeed = true;
};

TEST(SiblingPrograms, TheInstalledNameFirstThenTheGivenOne)
{
    struct Case {
        const char* what;
        std::vector<std::string> files;
        bool starts;
        const char* started;  // file started; nullptr: none
        const char* journal;  // nullptr: nothing reported
    };
    const Case cases[] = {
        {"without the extension", {"TarnixViewer"}, true, "TarnixViewer", nullptr},
        {"both: the one without", {"TarnixViewer", "TarnixViewer.exe"}, true, "TarnixViewer", nullptr},
        {"only with the extension", {"TarnixViewer.exe"}, true, "TarnixViewer.exe", nullptr},
        {"another letter case", {"tarnixviewer"}, true, "tarnixviewer", nullptr},
        {"missing", {}, true, nullptr, "Не найдена вспомогательная программа 'TarnixViewer.exe'"},
        {"a folder of that name is no program", {"TarnixViewer/readme"}, true, nullptr,
         "Не найдена вспомогательная программа 'TarnixViewer.exe'"},
        {"does not start", {"TarnixViewer"}, false, "TarnixViewer",
         "Не удалось запустить вспомогательную программу 'TarnixViewer.exe'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, so that the files of one case cannot be found by the
        // next.
        ScratchExeDir dir;
        ErrorsJournal().Clear();
        for (const std::string& file : c.files) dir.Write(file, "#!/bin/sh\n");
        StartedPrograms programs;
        programs.succeed = c.starts;
        // True needs both a file to start and a start that succeeds. "missing" has no file; "does
        // not start" has one, but its launch fails, so the attempt is recorded and the result is
        // still false.
        EXPECT_EQ(LaunchHelperProgram(kTarnixViewerProgram), c.starts && c.started);
        if (c.started) {
            ASSERT_EQ(programs.started.size(), 1);
            EXPECT_EQ(programs.started[0].toStdString(), PathText(dir / c.started));
            EXPECT_EQ(programs.folders[0].toStdString(), PathText(dir.path()));
        } else {
            EXPECT_TRUE(programs.started.isEmpty());
        }
        // The message names the program with its extension even when the file found had none.
        EXPECT_EQ(JournalTexts(), c.journal ? std::vector<std::string>{c.journal} : std::vector<std::string>{});
        if (c.journal) {
            EXPECT_TRUE(ErrorsJournal().Blinking());
        }
    }
    // The last case leaves an error behind, which would otherwise still be in the journal for the
    // next test.
    ErrorsJournal().Clear();
}

TEST(SiblingPrograms, TheUtilitiesMenuStartsThem)
{
    ProgramOnSimNet program;
    ASSERT_TRUE(program.Start());
    // Only one of the two programs is put there, so a single run shows both a start and a report
    // of a missing program.
    program.dir.Write("Dravik", "#!/bin/sh\n");
    StartedPrograms programs;
    program.form->ui()->miDravik->trigger();
    program.form->ui()->miTarnixViewer->trigger();
    ASSERT_EQ(programs.started.size(), 1);
    EXPECT_EQ(programs.started[0].toStdString(), PathText(program.dir / "Dravik"));
    EXPECT_EQ(JournalTexts(), std::vector<std::string>{"Не найдена вспомогательная программа 'TarnixViewer.exe'"});
}

TEST(UserManual, OpenedWhenThereInTheInterfaceLanguage)
{
    struct Case {
        int language;
        const char* file;
        bool present;
    };
    const Case cases[] = {
        {0, "Movara руководство пользователя.pdf", true},
        {1, "Movara user manual.pdf", true},
        {0, "Movara руководство пользователя.pdf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScopedDialogs dialogs;
        ProgramOnSimNet program(c.language);
        ASSERT_TRUE(program.Start());
        // The file names in the cases contain the product name. With another one the manual would
        // not be found, and this line tells why.
        ASSERT_EQ(BrandAttributes.ProductName, "Movara");
        if (c.present) program.dir.Write(c.file, "%PDF-1.4\n");
        std::vector<QUrl> opened;
        const auto previous = OpenDocument;
        // The replacement writes to a local variable, so the previous function has to be back
        // before this pass of the loop ends.
        OpenDocument = [&](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        program.form->ui()->N21->trigger();
        OpenDocument = previous;
        if (c.present) {
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened[0].toLocalFile().toStdString(), PathText(program.dir / c.file));
        } else {
            EXPECT_TRUE(opened.empty());
        }
        // A missing manual is no error.
        EXPECT_TRUE(dialogs->asked.empty());
        EXPECT_TRUE(JournalTexts().empty());
    }
}

TEST(About, TheDigestOfTheProgramFile)
{
    ScratchExeDir dir;
    dir.Write("abc", "abc");
    EXPECT_EQ(ProgramFileDigestText(dir / "abc"), "900150983CD24FB0D6963F7D28E17F72");
    // Longer than one read of the file.
    dir.Write("big", std::string(3 * 1024 * 1024 + 5, 'a'));
    uint8_t digest[16];
    const std::string big(3 * 1024 * 1024 + 5, 'a');
    // The same bytes digested in one call from memory, to compare with the digest read from the
    // file.
    MD5Digest(big.data(), static_cast<uint32_t>(big.size()), digest);
    EXPECT_EQ(ProgramFileDigestText(dir / "big"), MD5DigestText(digest));
    // A file that cannot be found gives an empty text, and the line built from it below keeps its
    // wording with nothing after the colon.
    EXPECT_EQ(ProgramFileDigestText(dir / "missing"), "");
    EXPECT_EQ(AboutHashText("movara", "900150983CD24FB0D6963F7D28E17F72", "Mar  5 2025", "09:07:03"),
              "movara     MD5 hash: 900150983CD24FB0D6963F7D28E17F72\r\nCompiled: Mar  5 2025, 09:07:03");
    EXPECT_EQ(AboutHashText("movara", "", "Mar  5 2025", "09:07:03"), "movara     MD5 hash: \r\nCompiled: Mar  5 2025, 09:07:03");
}

TEST(About, TheMenuShowsTheLogoWithTheProgramsDigestAndBuild)
{
    ProgramOnSimNet program;
    ASSERT_TRUE(program.Start());
    // The box must not be open yet, or the check after the command would pass without it.
    ASSERT_FALSE(FormStartLogo->isVisible());
    program.form->ui()->N19->trigger();
    EXPECT_TRUE(FormStartLogo->isVisible());
    QLabel* label = FormStartLogo->ui()->labelHash;
    EXPECT_TRUE(label->isVisible());
    const QString exe = QCoreApplication::applicationFilePath();
    const QString expected = QString::fromStdString(
        fs::path(exe.toStdString()).filename().string() + "     MD5 hash: " + ProgramFileDigestText(exe.toStdString()));
    const QStringList lines = label->text().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], expected);
    EXPECT_EQ(lines[0].size(), expected.size());
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{32}$").match(lines[0].right(32)).hasMatch()) << lines[0].toStdString();
    // The compiler's date pads a one-digit day with a blank, so "Mar  5 2025" has to match as well
    // as "Mar 15 2025".
    EXPECT_TRUE(QRegularExpression(R"(^Compiled: [A-Z][a-z]{2} [ 1-3]\d \d{4}, \d\d:\d\d:\d\d$)").match(lines[1]).hasMatch())
        << lines[1].toStdString();
    // A click closes it.
    QTest::mouseClick(FormStartLogo, Qt::LeftButton);
    EXPECT_FALSE(FormStartLogo->isVisible());
}

// The About box speaks the interface language in its subtitle as in the rest, as does the maker's
// line under the parameter grid, and Escape closes the box as a click does.
TEST(About, TheSubtitleFollowsTheLanguageAndEscapeCloses)
{
    const struct {
        int language;
        const char* subtitle;
        const char* requisites;
    } cases[] = {{0, "Программа обслуживания и наладки приводов CANopen", "Проект Movara · открытая программа наладки приводов"},
                 {1, "Service and commissioning tool for CANopen motor drives", "Movara project · open-source commissioning tool"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        ProgramOnSimNet program(c.language);
        ASSERT_TRUE(program.Start());
        // The maker's line is on the main form, so it is checked before the box is opened.
        EXPECT_EQ(program.form->ui()->RequisitesLabel->text(), c.requisites);
        program.form->ui()->N19->trigger();
        ASSERT_TRUE(FormStartLogo->isVisible());
        EXPECT_EQ(FormStartLogo->ui()->NameExLabel->text(), c.subtitle);
        QTest::keyClick(FormStartLogo, Qt::Key_Escape);
        EXPECT_FALSE(FormStartLogo->isVisible());
    }
}

}  // namespace

namespace {

// The texts of a menu's items, its submenus' included, as "menu: item".
void MenuTexts(const QMenu* menu, QStringList& out)
{
    // Goes down the submenus by recursion. A submenu's own entry is listed under its parent's
    // name, its items under the submenu's.
    for (const QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        out << menu->objectName() + ": " + a->text();
        if (const QMenu* sub = a->menu()) MenuTexts(sub, out);
    }
}

// The English interface in every menu of the program, the ones the windows build in code with them
// (the grids' popups, the tray's, the oscilloscope grid's), each opened as the user opens it: no item
// reads in Russian, and the program has no text to append with an empty English text to its
// dictionary when it closes.
TEST(EnglishInterface, EveryMenuSpeaksEnglish)
{
    ScopedDialogs dialogs;
    ProgramOnSimNet program(1);
    ASSERT_TRUE(program.Start());
    TForm1& form = *program.form;
    ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
    ASSERT_TRUE(program.LoadTab(0));
    // An object on the parameter page and, below, an element on the monitor give both grids a row
    // to open a popup on.
    ASSERT_TRUE(program.ChooseObject(0x2002));
    MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(3, program.Abs(0x2002, 1));
    program.Tick();
    for (QTableWidget* grid : {form.ui()->StringGridParam, form.ui()->StringGridMonitor}) {
        // Without a row there is no cell at (0, 1), and the point computed from it would be
        // meaningless.
        ASSERT_GT(grid->rowCount(), 0);
        form.OpenGridPopup(grid, grid->visualRect(grid->model()->index(0, 1)).center());
        QCoreApplication::processEvents();
    }
    QStringList texts;
    // Goes through every widget of the application, as a popup need not be a child of the main
    // form. Menus whose parent is a menu are skipped, because MenuTexts() reaches submenus from
    // above.
    for (QWidget* w : QApplication::allWidgets())
        if (auto* menu = qobject_cast<QMenu*>(w); menu && !qobject_cast<QMenu*>(menu->parentWidget())) {
            // Runs what a menu does just before it opens, so that items filled in or renamed at
            // that moment are read as the user would see them.
            emit menu->aboutToShow();
            MenuTexts(menu, texts);
            menu->hide();
        }
    // A menu that was never built would pass the language check unseen, so these four, which are
    // made in different places, must have given at least one text.
    for (const char* menu : {"PopupMenuTray", "miAddControlPanel", "pmScopeVars", "PopupMenuCreate"})
        ASSERT_FALSE(texts.filter(QString(menu) + ": ").isEmpty()) << menu << " among\n" << texts.join("\n").toStdString();
    QStringList russian;
    for (const QString& text : texts)
        if (NeedsTranslation(text.toStdString())) russian << text;
    EXPECT_TRUE(russian.isEmpty()) << russian.join("\n").toStdString();
    std::string missing;
    // Gathers the texts looked up without finding an English one, so that a failure lists them all
    // at once.
    for (const MissingTranslation& m : MissingTranslations()) missing += m.entry + " " + m.russian + "\n";
    EXPECT_TRUE(missing.empty()) << missing;
}

}  // namespace
