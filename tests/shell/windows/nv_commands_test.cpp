// The non-volatile-memory commands of the main window against the simulated drive: save, load and
// factory defaults change the drive's values as they should; a refused start, an error of the
// drive, a busy interpreter (given up or forced) and a drive lost mid-command each end the command
// with the core idle again and, for a save, a failure every waiter sees.
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "ProgramFixture.h"
#include "shell/NvCommands.h"
#include "shell/windows/UnitAccessLevel.h"
#include "support/ScriptedDialogs.h"

#include <QApplication>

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

}  // namespace
