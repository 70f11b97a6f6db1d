// The non-volatile-memory commands of "Объекты словаря": the three buttons ask and start a command
// on the current device; Timer2 follows it, shows its progress, reports its failure and offers to
// force it when the device's interpreter is busy.
#include "shell/windows/Unit1.h"

#include "canopen/DeviceList.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "shell/NvCommands.h"
#include "ui_Unit1.h"

#include <QTimer>

namespace {

// Milliseconds. Timer2Timer stops the timer and starts it again at its end, so this is the pause
// between two passes, not a fixed beat.
constexpr int kFollowMs = 250;

// One row per button. The texts are kept untranslated and go through TranslateText when a box is
// shown.
struct SysCommand {
    // Must equal the button's object name, by which ButtonSysCmdClick finds the row.
    const char* button;
    int command;
    const char* question;
    const char* caption;
    // Title of the box Timer2Timer shows when the interpreter is busy and the command could be
    // forced.
    const char* forceCaption;
};
// A new command needs a row here and its button in the loop of InitNvArea; a button without a row
// is ignored when clicked.
const SysCommand kSysCommands[] = {
    {"ButtonParamSave", EXPOS_COMMAND_SAVE,
     TRANSLATABLE("Действительно сохранить параметры в энергонезависимую память устройства?"),
     TRANSLATABLE("Сохратить параметры?"), TRANSLATABLE("Выполнить принудительное сохранение параметров?")},
    {"ButtonParamLoad", EXPOS_COMMAND_LOAD,
     TRANSLATABLE("Действительно загрузить параметры из энергонезависимой памяти устройства?"),
     TRANSLATABLE("Загрузить параметры?"), TRANSLATABLE("Выполнить принудительную загрузку параметров?")},
    {"ButtonParamLoadDef", EXPOS_COMMAND_DEFAULT,
     TRANSLATABLE("Действительно загрузить заводские уставки? \n (энергонезависимая память с прошлыми настройками не "
                  "затрагивается)"),
     TRANSLATABLE("Загрузить заводские уставки?"), TRANSLATABLE("Выполнить принудительную загрузку параметров по-умолчанию?")},
};

// The driver's texts of a failed command, so that the dictionary carries their translations.
[[maybe_unused]] const char* const kDriverCommandTexts[] = {
    TRANSLATABLE("Команда не была запущена"),
    TRANSLATABLE("Устройство не отвечает"),
    TRANSLATABLE("Превышено время выполнения команды"),
    TRANSLATABLE("Устройство не поддерживает команды энергонезависимой памяти"),
    TRANSLATABLE("Команда отклонена устройством"),
    TRANSLATABLE("Команда не выполнена"),
    TRANSLATABLE("Ошибка записи в энергонезависимую память"),
    TRANSLATABLE("Ошибка чтения энергонезависимой памяти"),
    TRANSLATABLE("Нарушена контрольная сумма энергонезависимой памяти"),
    TRANSLATABLE("Ошибка выполнения команды"),
};

// Null for a command that has no row here; Timer2Timer then shows its question with an empty
// title.
const SysCommand* CommandOf(int command)
{
    for (const SysCommand& c : kSysCommands)
        if (c.command == command) return &c;
    return nullptr;
}

}  // namespace

void TForm1::InitNvArea()
{
    Timer2 = new QTimer(this);
    Timer2->setObjectName("Timer2");
    Timer2->setInterval(kFollowMs);
    connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    ui_->GroupBoxCOControl->setVisible(true);
    ui_->ProgressBarExpositor->setVisible(false);
    // The lambda hands over the button itself, since ButtonSysCmdClick tells the commands apart by
    // the sender's name.
    for (QPushButton* button : {ui_->ButtonParamSave, ui_->ButtonParamLoad, ui_->ButtonParamLoadDef})
        connect(button, &QPushButton::clicked, this, [this, button] { ButtonSysCmdClick(button); });
    // The timer runs from here on even with no command under way, because it also follows quick
    // saves and refreshes stale access views.
    Timer2->start();
}

void TForm1::ButtonSysCmdClick(const QObject* sender)
{
    // The node is read before the question, so the command goes to the device that was current at
    // the click, even if CurrentNode changes while the box is open.
    const int node = CurrentNode.load();
    if (node < 1 || node >= kNodeCount || CO_OD[node].ready != 1) {
        ShowMessage(TranslateText("Подключитесь к устройству!"));
        return;
    }
    // A running command shows in this same state, which Timer2Timer reads through NvStateCommand,
    // so a second one is refused until the state is normal again.
    if (MUF_CO_State.load() != STATE_NORMAL) {
        MessageBox(TranslateText("Временно невозможно"), TranslateText("Сообщение системы"), MsgButtons::Ok, MsgIcon::None);
        return;
    }
    const std::string name = sender ? sender->objectName().toStdString() : std::string();
    const SysCommand* command = nullptr;
    for (const SysCommand& c : kSysCommands)
        if (name == c.button) command = &c;
    if (!command) return;
    if (MessageBox(TranslateText(command->question), TranslateText(command->caption), MsgButtons::YesNo,
                   MsgIcon::Question) != MsgResult::Yes)
        return;
    LogLineF(5, "TForm1::ButtonSysCmdClick: %s", command->button);
    // Only starts the command; its progress and outcome are picked up by Timer2Timer.
    StartNvCommand(command->command, node);
}

void TForm1::Timer2Timer()
{
    // The boxes below run their own event loop. With the timer still going, a tick could enter
    // this method again and poll the command while its question is open.
    Timer2->stop();
    const bool running = NvStateCommand(MUF_CO_State.load()) != 0;
    // A quick parameter-set save shows its progress here too.
    ui_->ProgressBarExpositor->setVisible(running || QuickSaveRunning());
    if (running) {
        // Polled once per pass, and the branches below all judge this one result. A quiet command
        // reports to the journal without opening a box.
        const NvPoll poll = PollNvCommand();
        ui_->ProgressBarExpositor->setValue(poll.progress);
        if ((poll.kind == NvPoll::Error || poll.kind == NvPoll::Restarted) && poll.quiet) {
            ReportError(TranslateText(poll.errorText), true);
        } else if (poll.kind == NvPoll::Error) {
            ShowExpositorError(poll.errorText);
        } else if (poll.kind == NvPoll::Restarted) {
            ShowSaveOverRestart(poll.errorText);
        } else if (poll.kind == NvPoll::Busy && poll.quiet) {
            // A quiet command asks no question, so being busy ends it at once, as a No does below.
            EndNvCommand(false);
            ReportError(TranslateText("Интерпретатор занят").toStdString(), true);
        } else if (poll.kind == NvPoll::Busy) {
            const SysCommand* command = CommandOf(poll.command);
            if (MessageBox(TranslateText("Операция не выполнилась (интерпретатор занят). Выполнить принудительно?"),
                           TranslateText(command ? command->forceCaption : ""), MsgButtons::YesNo,
                           MsgIcon::Question) == MsgResult::Yes) {
                // The command goes on, and the next pass polls it like any other.
                ForceNvCommand();
            } else {
                EndNvCommand(false);
                ReportError(TranslateText("Интерпретатор занят").toStdString(), true);
            }
        }
        // The state is read again, since it may have changed during the poll or while a box was
        // open. For Running and Busy the bar stays as it is until the next pass, which also hides
        // it after a refused force.
        if (poll.kind != NvPoll::Running && poll.kind != NvPoll::Busy)
            ui_->ProgressBarExpositor->setVisible(NvStateCommand(MUF_CO_State.load()) != 0 || QuickSaveRunning());
    } else if (accessViewsStale_ && MUF_CO_State.load() == STATE_NORMAL) {
        // Put off until no command runs and the state is normal; until then accessViewsStale_
        // keeps the request.
        RefreshAccessViews();
    }
    // The crash handler stops this timer for good.
    if (!crashed_) Timer2->start();
}

void TForm1::ShowSaveOverRestart(const std::string& text)
{
    // The text arrives untranslated and is translated once, so the journal and the box show the
    // same words.
    const std::string translated = TranslateText(text);
    ReportError(translated, true);
    // The box replaces the blinking of the journal's indicator.
    StopErrorsBlinking();
    ShowError(QString::fromStdString(translated), TranslateText("Операция не выполнена"));
}

// The journal gets the bare error, while the box also tells the user to reconnect and try again.
// ShowSaveOverRestart shows its text without that advice.
void TForm1::ShowExpositorError(const std::string& errorText)
{
    const std::string translated = TranslateText(errorText);
    ReportError(translated, true);
    // The box replaces the blinking of the journal's indicator.
    StopErrorsBlinking();
    ShowError(QString::fromStdString(
                  FormatTranslated("Ошибка: %s\r\nПереподключитесь к устройству и попробуйте повторить операцию",
                          translated.c_str())),
              TranslateText("Операция не выполнена"));
}
