// The non-volatile-memory commands of the main window against the simulated drive: save, load and
// factory defaults change the drive's values as they should; a refused start, an error of the
// drive, a busy interpreter (given up or forced) and a drive lost mid-command each end the command
// with the core idle again and, for a save, a failure every waiter sees; a save, by the button or a
// group run, never says done over a restart of the drive since the values it was to keep were
// written (factory defaults asked for count as such values), nor before a heartbeat of the drive
// after its answer has confirmed the drive's life.
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "ui_UnitGroupOperations.h"
#include "ProgramFixture.h"
#include "canopen/AccessLevels.h"
#include "canopen/SdoSteps.h"
#include "canopen/ValueEntry.h"
#include "firmware/ProgrammerChoice.h"
#include "service/windows/UnitGroupOperations.h"
#include "shell/NvCommands.h"
#include "shell/windows/UnitAccessLevel.h"
#include "support/FaultSweep.h"
#include "support/ScriptedDialogs.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <gmock/gmock.h>

namespace {

class NvCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
        program.form->ButtonConnectClick();
        ASSERT_TRUE(program.TickUntil([&] { return program.Loaded(3); }, 200));
        program.Tick();  // the buttons follow the state
        ErrorsJournal().Clear();
        NvSaveDone = NV_SAVE_WAITING;
    }

    Ui::TForm1& ui() { return *program.form->ui(); }

    // Answers the question of the button with "Yes" and presses it.
    void Press(QPushButton* button)
    {
        dialogs->Answer(MsgResult::Yes);
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        button->click();
    }

    // Runs the follow-up timer and the main loop until the command is over.
    bool Follow(int maxTicks = 80)
    {
        for (int t = 0; t < maxTicks; ++t) {
            program.form->Timer2Timer();
            if (MUF_CO_State.load() == STATE_NORMAL) return true;
            program.Tick();
        }
        return false;
    }

    uint32_t DriveValue() { return std::stoul(SimDriver::Sim("node 3 get 0x2002 2"), nullptr, 0); }
    void SetDriveValue(int value) { SimDriver::Sim("node 3 set 0x2002 2 " + std::to_string(value)); }

    std::vector<QString> Boxes(MsgIcon icon) const
    {
        std::vector<QString> out;
        for (const DialogRequest& r : dialogs.dialogs->asked)
            if (r.icon == icon) out.push_back(r.text);
        return out;
    }

    ScopedDialogs dialogs;
    ProgramOnSimNet program;
};

TEST_F(NvCommandsTest, SaveLoadAndDefaultsChangeTheDrivesValues)
{
    SetDriveValue(400);
    Press(ui().ButtonParamSave);
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_EQ(dialogs->asked[0].text, "Действительно сохранить параметры в энергонезависимую память устройства?");
    EXPECT_EQ(dialogs->asked[0].caption, "Сохратить параметры?");
    EXPECT_EQ(dialogs->asked[0].icon, MsgIcon::Question);
    EXPECT_EQ(MUF_CO_State.load(), STATE_NV_SAVE);
    program.form->Timer2Timer();
    EXPECT_TRUE(ui().ProgressBarExpositor->isVisibleTo(program.form));
    ASSERT_TRUE(Follow());
    EXPECT_EQ(NvSaveDone.load(), NV_SAVE_DONE);
    EXPECT_FALSE(ui().ProgressBarExpositor->isVisibleTo(program.form));
    EXPECT_EQ(ui().ProgressBarExpositor->value(), 100);

    SetDriveValue(410);
    program.Tick();
    Press(ui().ButtonParamLoad);
    EXPECT_EQ(MUF_CO_State.load(), STATE_NV_LOAD);
    ASSERT_TRUE(Follow());
    EXPECT_EQ(DriveValue(), 400u) << "loaded from the drive's memory";

    program.Tick();
    Press(ui().ButtonParamLoadDef);
    EXPECT_EQ(MUF_CO_State.load(), STATE_NV_DEFAULT);
    ASSERT_TRUE(Follow());
    EXPECT_EQ(DriveValue(), 380u) << "the factory value";
    EXPECT_EQ(NvSaveDone.load(), NV_SAVE_DONE) << "only a save sets it";
    EXPECT_TRUE(JournalTexts().empty());
    EXPECT_EQ(Boxes(MsgIcon::Error).size(), 0u);
}

TEST_F(NvCommandsTest, NothingIsSentWithoutADeviceWhileBusyOrWhenNotConfirmed)
{
    // "No": nothing.
    program.form->ButtonSysCmdClick(ui().ButtonParamSave);
    EXPECT_EQ(MUF_CO_State.load(), STATE_NORMAL);

    // A second command while one runs.
    Press(ui().ButtonParamSave);
    ASSERT_EQ(MUF_CO_State.load(), STATE_NV_SAVE);
    const size_t asked = dialogs->asked.size();
    program.form->ButtonSysCmdClick(ui().ButtonParamLoad);
    ASSERT_EQ(dialogs->asked.size(), asked + 1);
    EXPECT_EQ(dialogs->asked.back().text, "Временно невозможно");
    EXPECT_EQ(dialogs->asked.back().caption, "Сообщение системы");
    EXPECT_EQ(dialogs->asked.back().buttons, MsgButtons::Ok);
    EXPECT_EQ(MUF_CO_State.load(), STATE_NV_SAVE);
    ASSERT_TRUE(Follow());

    // A device whose dictionary is not loaded.
    ui().TabControl1->setCurrentIndex(1);
    ASSERT_EQ(CurrentNode.load(), 5);
    program.form->ButtonSysCmdClick(ui().ButtonParamLoadDef);
    EXPECT_EQ(dialogs->asked.back().text, "Подключитесь к устройству!");
    EXPECT_EQ(MUF_CO_State.load(), STATE_NORMAL);
    EXPECT_TRUE(JournalTexts().empty());
}

TEST_F(NvCommandsTest, ARefusedStartIsReportedAndFreesTheCore)
{
    // A command the firmware programmer left running in the driver: the driver refuses another.
    ASSERT_TRUE(dll_CO_init_expositor_command(EXPOS_COMMAND_LOAD, 3, 0));
    Press(ui().ButtonParamSave);
    EXPECT_EQ(MUF_CO_State.load(), STATE_NORMAL);
    EXPECT_EQ(NvSaveDone.load(), NV_SAVE_FAILED);
    EXPECT_EQ(JournalTexts(), std::vector<std::string>{"dll_CO_init_expositor_command(EXPOS_COMMAND_SAVE)"});
    EXPECT_TRUE(ErrorsJournal().Blinking());
    EXPECT_TRUE(program.form->NewErrorsTimer->isActive());
}

TEST_F(NvCommandsTest, AnErrorOfTheDriveIsShownAndFailsTheSave)
{
    SimDriver::Sim("node 3 nvfail 1");
    Press(ui().ButtonParamSave);
    ASSERT_TRUE(Follow());
    EXPECT_EQ(NvSaveDone.load(), NV_SAVE_FAILED);
    EXPECT_EQ(JournalTexts(), std::vector<std::string>{"Ошибка записи в энергонезависимую память"});
    // The box replaces the blinking of the journal's indicator.
    EXPECT_FALSE(ErrorsJournal().Blinking());
    EXPECT_FALSE(program.form->NewErrorsTimer->isActive());
    EXPECT_EQ(ui().lbErrors->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
    const auto errors = Boxes(MsgIcon::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Ошибка: Ошибка записи в энергонезависимую память\r\n"
                         "Переподключитесь к устройству и попробуйте повторить операцию");
    EXPECT_EQ(dialogs->asked.back().caption, "Операция не выполнена");
}

TEST_F(NvCommandsTest, ABusyInterpreterIsGivenUpOrForced)
{
    // "No": given up; the waiters of a save see the failure.
    SimDriver::Sim("node 3 nvbusy 60000");
    Press(ui().ButtonParamSave);
    ASSERT_TRUE(Follow());
    ASSERT_EQ(dialogs->asked.size(), 2u);
    EXPECT_EQ(dialogs->asked[1].text, "Операция не выполнилась (интерпретатор занят). Выполнить принудительно?");
    EXPECT_EQ(dialogs->asked[1].caption, "Выполнить принудительное сохранение параметров?");
    EXPECT_EQ(NvSaveDone.load(), NV_SAVE_FAILED);
    EXPECT_EQ(JournalTexts(), std::vector<std::string>{"Интерпретатор занят"});

    // "Yes": forced over the busy interpreter, it runs to its end.
    SetDriveValue(333);
    SimDriver::Sim("node 3 nvbusy 60000");
    program.Tick();
    Press(ui().ButtonParamSave);
    dialogs->Answer(MsgResult::Yes);
    ASSERT_TRUE(Follow());
    EXPECT_EQ(dialogs->asked.back().caption, "Выполнить принудительное сохранение параметров?");
    EXPECT_EQ(NvSaveDone.load(), NV_SAVE_DONE);
    SetDriveValue(334);
    SimDriver::Sim("node 3 reboot");
    EXPECT_EQ(DriveValue(), 333u) << "the forced save reached the drive's memory";
    EXPECT_EQ(JournalTexts().size(), 1u);

    // A forced load the driver refuses is named as such and frees the core.
    SimDriver::Sim("node 3 nvbusy 60000");
    program.Tick();
    Press(ui().ButtonParamLoad);
    dialogs->responder = [](const DialogRequest& r) {
        DialogAnswer a;
        a.result = MsgResult::Yes;
        if (r.caption == "Выполнить принудительную загрузку параметров?")
            dll_CO_init_expositor_command(EXPOS_COMMAND_SAVE, 3, 0);  // something else runs now
        return a;
    };
    ASSERT_TRUE(Follow());
    EXPECT_EQ(JournalTexts().back(), "dll_CO_init_expositor_command(STATE_LOAD_PARAMS)");
}

TEST_F(NvCommandsTest, ACommandEndsWhenTheConnectionDrops)
{
    Press(ui().ButtonParamSave);
    program.form->Timer2Timer();
    ASSERT_EQ(MUF_CO_State.load(), STATE_NV_SAVE);
    program.form->ForceReconnect();
    program.Tick();
    ASSERT_EQ(program.TabCount(), 0);
    program.form->Timer2Timer();
    EXPECT_EQ(MUF_CO_State.load(), STATE_NORMAL);
    EXPECT_EQ(NvSaveDone.load(), NV_SAVE_FAILED);
    EXPECT_EQ(JournalTexts(),
              std::vector<std::string>{"Связь с устройством потеряна, команда энергонезависимой памяти не завершена"});
    EXPECT_FALSE(ui().ProgressBarExpositor->isVisibleTo(program.form));
    // The connection comes back and the core goes on.
    EXPECT_TRUE(program.TickUntil([&] { return program.Online(); }, 60));
}

TEST_F(NvCommandsTest, ACommandEndsWhenItsDriveStopsAnswering)
{
    Press(ui().ButtonParamSave);
    SimDriver::Sim("node 3 silent on");
    ASSERT_TRUE(Follow(200));
    EXPECT_EQ(NvSaveDone.load(), NV_SAVE_FAILED);
    ASSERT_EQ(Boxes(MsgIcon::Error).size(), 1u);
    ASSERT_EQ(JournalTexts().size(), 1u);
    EXPECT_TRUE(JournalTexts()[0] == "Устройство не отвечает" ||
                JournalTexts()[0] == "Превышено время выполнения команды")
        << JournalTexts()[0];
}

TEST_F(NvCommandsTest, ASaveWhoseDriveFallsSilentAfterItsAnswerIsNotSaidDone)
{
    // The drive answers the save done and leaves the bus before its next heartbeat: nothing confirms
    // that the answer came from the life the values were written in.
    Press(ui().ButtonParamSave);
    CO_EXPOSITOR_STATUS status{};
    for (int t = 0; t < 40; ++t) {
        status = CO_EXPOSITOR_STATUS{};
        status.node = 3;
        ASSERT_TRUE(dll_CO_expositor_command_status(&status));
        if (status.status == NvCommandDoneStatus(EXPOS_COMMAND_SAVE)) break;
        program.form->Timer2Timer();
        program.Tick();
    }
    ASSERT_EQ(status.status, NvCommandDoneStatus(EXPOS_COMMAND_SAVE));
    SimDriver::Sim("node 3 leave");
    ASSERT_TRUE(Follow(20));
    EXPECT_EQ(NvSaveDone.load(), NV_SAVE_FAILED);
    EXPECT_EQ(JournalTexts(),
              std::vector<std::string>{"Связь с устройством потеряна, команда энергонезависимой памяти не завершена"});
    EXPECT_TRUE(Boxes(MsgIcon::Error).empty());
    SimDriver::Sim("node 3 return");
}

TEST_F(NvCommandsTest, ASaveStartedElsewhereIsFollowedToo)
{
    // The firmware programmers start their saves themselves and wait for NvSaveDone.
    NvSaveDone = NV_SAVE_WAITING;
    ASSERT_TRUE(RequestCoreState(STATE_NV_SAVE));
    ASSERT_TRUE(dll_CO_init_expositor_command(EXPOS_COMMAND_SAVE, 3, 0));
    ASSERT_TRUE(Follow());
    EXPECT_EQ(NvSaveDone.load(), NV_SAVE_DONE);

    ASSERT_TRUE(StartNvCommand(EXPOS_COMMAND_SAVE, 3));
    EXPECT_EQ(NvSaveDone.load(), NV_SAVE_WAITING);
    EXPECT_FALSE(StartNvCommand(EXPOS_COMMAND_LOAD, 3)) << "the core is busy";
    ASSERT_TRUE(Follow());
    EXPECT_EQ(NvSaveDone.load(), NV_SAVE_DONE);
}

TEST_F(NvCommandsTest, ClosingTheLevelWindowDuringACommandDoesNotAbandonIt)
{
    Press(ui().ButtonParamSave);
    ui().TreeView1->clear();
    FormAccessLevel->show();
    FormAccessLevel->reject();
    EXPECT_EQ(MUF_CO_State.load(), STATE_NV_SAVE) << "the command is still followed";
    EXPECT_EQ(ui().TreeView1->topLevelItemCount(), 0) << "the tree waits for the command";
    ASSERT_TRUE(Follow());
    EXPECT_EQ(NvSaveDone.load(), NV_SAVE_DONE);
    program.form->Timer2Timer();
    EXPECT_GT(ui().TreeView1->topLevelItemCount(), 0);
}

// ---- a restart of the drive between the user's edits and the save ----

const char* const kValuesLost =
    "Устройство перезапустилось: значения, изменённые до перезапуска, потеряны; проверьте параметры и сохраните снова";
const char* const kValuesMaybeLost =
    "Устройство перезапустилось: значения, изменённые до перезапуска, могли быть потеряны; проверьте параметры и "
    "сохраните снова";

enum class SaveBy { Button, GroupRun };
enum class RestartAt {
    None,
    BeforeEdits,    // the drive restarted and was back before the user's value was written
    BeforeClick,    // still starting up (3 s) when the save is asked for; a loose cable's drive is back at once
    AtClick,        // while the question is open
    AtSaveStart,    // the group run's tick that starts the save (its connection steps are behind)
    MidCommand,     // while the drive saves
    AfterDone,      // after the save said done
    Commanded,      // a programmer's run restarted it
    AfterDefaults,  // the value saved, then "По умолчанию" done, then the restart
    AdapterLost,    // the adapter lost and back, every drive powered up afresh meanwhile
    AfterProgrammerRun,  // a programmer's run ended with its own restart; another restart `afterMs` later
};
enum class How {
    Reboot,      // a power cycle, its boot-up seen
    BootUpLost,  // a power cycle whose boot-up is lost: the drive's heartbeat shows it
    LooseCable,  // a brown-out off the bus: the drive answers in its new life a second before anything shows it
};

struct NvRestartCase {
    const char* name;
    SaveBy by;
    RestartAt at;
    How how;
    const char* said;  // the save's failure in the journal; nullptr: the save is done
    bool editByOperation = false;  // the value written by a long operation (a parameter-set load)
    int afterMs = 0;               // AfterProgrammerRun: the restart this long after the run's end
};

const NvRestartCase kNvRestartCases[] = {
    {"undisturbed", SaveBy::Button, RestartAt::None, How::Reboot, nullptr},
    {"restart before the edit", SaveBy::Button, RestartAt::BeforeEdits, How::Reboot, nullptr},
    {"restart before the click", SaveBy::Button, RestartAt::BeforeClick, How::Reboot, kValuesLost},
    {"restart before the click, boot-up lost", SaveBy::Button, RestartAt::BeforeClick, How::BootUpLost, kValuesMaybeLost},
    {"restart before the click, loose cable", SaveBy::Button, RestartAt::BeforeClick, How::LooseCable, kValuesMaybeLost},
    {"restart before the click, value of a set load", SaveBy::Button, RestartAt::BeforeClick, How::Reboot, kValuesLost,
     true},
    {"restart at the click", SaveBy::Button, RestartAt::AtClick, How::Reboot, kValuesLost},
    {"restart at the click, boot-up lost", SaveBy::Button, RestartAt::AtClick, How::BootUpLost, kValuesMaybeLost},
    {"restart at the click, loose cable", SaveBy::Button, RestartAt::AtClick, How::LooseCable, kValuesMaybeLost},
    {"restart mid-command", SaveBy::Button, RestartAt::MidCommand, How::Reboot, kValuesLost},
    {"restart mid-command, boot-up lost", SaveBy::Button, RestartAt::MidCommand, How::BootUpLost, kValuesMaybeLost},
    {"restart mid-command, loose cable", SaveBy::Button, RestartAt::MidCommand, How::LooseCable, kValuesMaybeLost},
    {"restart after done", SaveBy::Button, RestartAt::AfterDone, How::Reboot, nullptr},
    {"restart by a programmer's run", SaveBy::Button, RestartAt::Commanded, How::Reboot, nullptr},
    {"defaults, then a restart", SaveBy::Button, RestartAt::AfterDefaults, How::Reboot, kValuesLost},
    {"adapter lost and back", SaveBy::Button, RestartAt::AdapterLost, How::Reboot, kValuesMaybeLost},
    {"restart 1 s after a programmer's run", SaveBy::Button, RestartAt::AfterProgrammerRun, How::Reboot, kValuesLost,
     false, 1000},
    {"restart 6 s after a programmer's run", SaveBy::Button, RestartAt::AfterProgrammerRun, How::Reboot, kValuesLost,
     false, 6000},
    {"group run, undisturbed", SaveBy::GroupRun, RestartAt::None, How::Reboot, nullptr},
    {"group run, restart before its start", SaveBy::GroupRun, RestartAt::BeforeClick, How::Reboot, kValuesLost},
    {"group run, restart before its start, boot-up lost", SaveBy::GroupRun, RestartAt::BeforeClick, How::BootUpLost,
     kValuesMaybeLost},
    {"group run, restart at its start", SaveBy::GroupRun, RestartAt::AtClick, How::Reboot, kValuesLost},
    {"group run, restart as its save starts, loose cable", SaveBy::GroupRun, RestartAt::AtSaveStart, How::LooseCable,
     kValuesMaybeLost},
};

TEST_F(NvCommandsTest, ASaveIsNeverDoneOverARestartSinceTheEdits)
{
    CurrentAccess.Level = ACCESS_MASTER;  // the group run's level
    TFormGroupOperations* group = FormGroupOperations;
    group->ApplicationActive = [] { return true; };
    group->show();
    group->Timer1->stop();  // ticked here
    const int32_t abs = program.Abs(0x2002, 2);
    ASSERT_GE(abs, 0);
    const AbsIndexEntry where = *CO_OD[3].AbsEntry(abs);
    const auto restart = [](const NvRestartCase& c) {
        switch (c.how) {
        case How::Reboot: DriveFaults::Reboot(3).fire(); break;
        case How::BootUpLost: DriveFaults::RebootBootUpLost(3).fire(); break;
        case How::LooseCable: DriveFaults::LooseCable(3).fire(); break;
        }
    };
    const NvRestartCase* now = nullptr;
    bool firedAtSaveStart = false;
    // One period of every timer a save runs on.
    const auto period = [&] {
        program.form->TimerMainTimer();
        program.form->Timer2Timer();
        if (now && now->at == RestartAt::AtSaveStart && !firedAtSaveStart && group->Run().OpState == 22) {
            firedAtSaveStart = true;
            restart(*now);
        }
        group->Timer1Timer();
        SimDriver::Advance(250);
    };
    const auto settle = [&] {
        for (int t = 0; t < 8; ++t) period();  // the drive started again, its heartbeat seen
    };

    for (const NvRestartCase& c : kNvRestartCases) {
        SCOPED_TRACE(c.name);
        now = &c;
        firedAtSaveStart = false;
        // Fresh drives: the memory holds 380.
        SimDriver::Sim("network reset");
        DriveFaults::UnstartedNodes().clear();
        settle();
        ASSERT_EQ(DriveValue(), 380u);
        ASSERT_TRUE(CO_OD[3].ready == 1 && CurrentNode.load() == 3);
        SimDriver::Sim("node 3 boot startup 300");
        if (c.at == RestartAt::BeforeEdits) {
            restart(c);
            settle();
        }
        ErrorsJournal().Clear();
        dialogs->asked.clear();
        dialogs->answers.clear();
        dialogs->responder = nullptr;  // the last row's responder refers to that row's locals
        if (c.editByOperation) ASSERT_TRUE(OfferSdoWrite(3, abs, 401));
        else ASSERT_EQ(WriteElementText(3, where.slot, where.position, "401"), 0);
        period();
        period();
        ASSERT_EQ(DriveValue(), 401u);
        if (c.at == RestartAt::BeforeClick) {
            if (c.how != How::LooseCable) SimDriver::Sim("node 3 boot startup 3000");
            restart(c);
        }
        if (c.at == RestartAt::Commanded) {
            program.form->SetProgrammerBusy(PROGRAMMER_V1, true, 3);
            restart(c);
            settle();
            program.form->SetProgrammerBusy(PROGRAMMER_V1, false, 3);
            // The run writes the values back (its smart run does) before the save.
            ASSERT_EQ(WriteElementText(3, where.slot, where.position, "401"), 0);
            period();
            period();
        }
        if (c.at == RestartAt::AfterDefaults) {
            // Saved; then the factory values asked for, which the restart takes back to the saved ones.
            dialogs->Answer(MsgResult::Yes);
            ui().ButtonParamSave->click();
            for (int t = 0; t < 40 && MUF_CO_State.load() != STATE_NORMAL; ++t) period();
            ASSERT_EQ(NvSaveDone.load(), NV_SAVE_DONE);
            period();
            dialogs->Answer(MsgResult::Yes);
            ui().ButtonParamLoadDef->click();
            for (int t = 0; t < 40 && MUF_CO_State.load() != STATE_NORMAL; ++t) period();
            ASSERT_EQ(DriveValue(), 380u) << "the factory value";
            restart(c);
            settle();
            ASSERT_EQ(DriveValue(), 401u) << "the saved value is back";
        }
        if (c.at == RestartAt::AdapterLost) {
            SimDriver::Sim("adapter farside down");
            for (int t = 0; t < 8; ++t) period();
            ASSERT_EQ(program.TabCount(), 0);
            SimDriver::Sim("adapter farside up");  // every drive powered up afresh
            for (int t = 0; t < 40 && !program.Online(); ++t) period();
            ASSERT_TRUE(program.Online());
            program.form->ButtonConnectClick();
            for (int t = 0; t < 40 && !program.Loaded(3); ++t) period();
            ASSERT_TRUE(program.Loaded(3) && CurrentNode.load() == 3);
            period();  // the buttons follow the state
            ASSERT_EQ(DriveValue(), 380u) << "the value went with the drive's RAM";
        }
        if (c.at == RestartAt::AfterProgrammerRun) {
            // The run's last act restarts the drive; its boot-up comes after the run has ended.
            program.form->SetProgrammerBusy(PROGRAMMER_V1, true, 3);
            DriveFaults::Reboot(3).fire();
            program.form->SetProgrammerBusy(PROGRAMMER_V1, false, 3);
            period();
            period();
            ASSERT_EQ(WriteElementText(3, where.slot, where.position, "401"), 0);
            for (int ms = 500; ms < c.afterMs; ms += 250) period();
            ASSERT_EQ(DriveValue(), 401u);
            restart(c);
            settle();
        }
        NvSaveDone = NV_SAVE_WAITING;
        const auto atClick = [&] {
            if (c.at == RestartAt::AtClick) restart(c);
        };
        if (c.by == SaveBy::Button) {
            dialogs->responder = [&](const DialogRequest& r) {
                DialogAnswer a;
                a.result = MsgResult::Yes;
                if (r.icon == MsgIcon::Question) atClick();
                return a;
            };
            ASSERT_TRUE(ui().ButtonParamSave->isEnabled());
            ui().ButtonParamSave->click();
            ASSERT_EQ(MUF_CO_State.load(), STATE_NV_SAVE);
        } else {
            for (GroupNode& n : group->Run().Nodes) n.checked = n.data.NodeId == 3;
            group->ui()->PageControlOperations->setCurrentIndex(PAGE_SAVE_TO_FLASH);
            group->ui()->RichEditLog->clear();
            group->ui()->ButtonStart->click();
            atClick();
        }
        if (c.at == RestartAt::MidCommand) {
            SimDriver::Advance(100);
            restart(c);
        }
        for (int t = 0; t < 200 && NvSaveDone.load() == NV_SAVE_WAITING; ++t) period();
        ASSERT_NE(NvSaveDone.load(), NV_SAVE_WAITING) << "the save never ended";
        dialogs->responder = nullptr;
        ASSERT_TRUE(c.at != RestartAt::AtSaveStart || firedAtSaveStart);
        for (int t = 0; t < 200 && !group->Run().Idle(); ++t) period();
        if (c.at == RestartAt::AfterDone) {
            restart(c);
            settle();
        }
        settle();

        const std::vector<std::string> journal = JournalTexts();
        const std::vector<QString> boxes = Boxes(MsgIcon::Error);
        const QString log = group->ui()->RichEditLog->toPlainText();
        if (!c.said) {
            EXPECT_EQ(NvSaveDone.load(), NV_SAVE_DONE);
            EXPECT_THAT(journal, ::testing::Not(::testing::Contains(::testing::HasSubstr("сохраните снова"))));
            EXPECT_TRUE(boxes.empty());
            if (c.by == SaveBy::GroupRun) {
                EXPECT_TRUE(log.contains(" сохранен.")) << log.toStdString();
            }
            // What the save kept outlives the restart.
            SimDriver::Sim("node 3 reboot");
            EXPECT_EQ(DriveValue(), 401u);
            continue;
        }
        EXPECT_EQ(NvSaveDone.load(), NV_SAVE_FAILED);
        EXPECT_THAT(journal, ::testing::Contains(c.said));
        if (c.by == SaveBy::Button) {
            EXPECT_THAT(boxes, ::testing::ElementsAre(QString::fromUtf8(c.said)));
        } else {
            EXPECT_TRUE(boxes.empty()) << "a group run shows no box";
            EXPECT_TRUE(log.contains("Узел 3") && log.contains(" ошибка!")) << log.toStdString();
            EXPECT_FALSE(log.contains(" сохранен.")) << log.toStdString();
        }
    }
}


// A restart of the drive (its boot-up seen, or lost on the bus) before any step of a save by the
// button, from the write of the user's value to the save's end: the save never stays waiting, and it
// is said done only when the drive keeps the value over a power cycle.
TEST_F(NvCommandsTest, SweepARestartBeforeEveryStepOfASave)
{
    const int32_t abs = program.Abs(0x2002, 2);
    ASSERT_GE(abs, 0);
    const AbsIndexEntry where = *CO_OD[3].AbsEntry(abs);
    int steps = 0;
    bool started = false;  // the save's command was taken
    SweepRun run;
    run.start = [&] {
        // Fresh drives: the memory holds 380; the user's value written.
        SimDriver::Sim("network reset");
        DriveFaults::UnstartedNodes().clear();
        for (int t = 0; t < 8; ++t) {
            program.form->Timer2Timer();
            program.Tick();
        }
        ASSERT_TRUE(DriveFaults::WaitStarted(3));
        ASSERT_EQ(DriveValue(), 380u);
        ASSERT_TRUE(CO_OD[3].ready == 1 && CurrentNode.load() == 3);
        ErrorsJournal().Clear();
        dialogs->asked.clear();
        NvSaveDone = NV_SAVE_WAITING;
        steps = 0;
        started = false;
        ASSERT_EQ(WriteElementText(3, where.slot, where.position, "401"), 0);
    };
    run.step = [&] {
        // Two ticks for the write, then the click.
        if (steps++ == 2 && ui().ButtonParamSave->isEnabled()) {
            dialogs->Answer(MsgResult::Yes);
            ui().ButtonParamSave->click();
            started = MUF_CO_State.load() == STATE_NV_SAVE;
        }
        program.form->Timer2Timer();
        program.Tick();
        return steps <= 2 || (started && NvSaveDone.load() == NV_SAVE_WAITING);
    };
    run.progress = [&] { return uint64_t(steps <= 3 ? steps : 3) << 8 | uint64_t(MUF_CO_State.load() & 0xff); };
    run.check = [&](const std::string& where) {
        EXPECT_TRUE(!started || NvSaveDone.load() != NV_SAVE_WAITING) << where << ": the save never ended";
        if (NvSaveDone.load() != NV_SAVE_DONE) return;
        SimDriver::Sim("node 3 reboot");
        EXPECT_EQ(DriveValue(), 401u) << where << ": said done, not kept";
    };
    run.maxSteps = 400;
    SweepFaults(run, {DriveFaults::Reboot(3), DriveFaults::RebootBootUpLost(3), DriveFaults::LooseCable(3)});
    DriveFaults::StartUnstartedNodes();
}

}  // namespace
