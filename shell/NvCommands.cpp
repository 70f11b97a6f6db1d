#include "shell/NvCommands.h"

#include "canopen/DeviceList.h"
#include "canopen/DriveLife.h"
#include "canopen/DriveRestarts.h"
#include "canopen/DriverBinding.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"
#include "common/Language.h"
#include "common/Logger.h"

#include <cstring>

std::atomic<int32_t> NvSaveDone{NV_SAVE_WAITING};
TNvCommand NvCommand;

namespace {

// The drive's life from the start of the save: its answer (done or an error) is judged only once a
// heartbeat of the drive received after it shows that no restart came meanwhile, since a restart
// whose boot-up was lost shows only in the drive's next heartbeat, and the drive may have answered
// the save in its new life, with the values it was to keep gone.
DriveLife g_saveLife;

// The save's answer while its life is confirmed.
struct SaveAnswer {
    bool pending = false;
    bool done = false;
    int progress = 0;
    std::string errorText;
};
SaveAnswer g_saveAnswer;

// A refused start or force: reported, and the command ends as failed.
void Refused(int command, bool forced)
{
    ReportError(std::string("dll_CO_init_expositor_command(") + NvCommandName(command, forced) + ")", true);
    EndNvCommand(false);
}

// A save that ended: Restarted instead of its own end when the drive restarted since the values it
// was to keep were written.
void CheckSaveOverRestart(int node, bool done, NvPoll& poll)
{
    switch (DriveRestarts::SaveEnded(static_cast<uint8_t>(node), done)) {
    case DriveRestarts::SaveCheck::Kept: return;
    case DriveRestarts::SaveCheck::Lost:
        poll.errorText = TRANSLATABLE("Устройство перезапустилось: значения, изменённые до перезапуска, потеряны; "
                                      "проверьте параметры и сохраните снова");
        break;
    case DriveRestarts::SaveCheck::MaybeLost:
        poll.errorText = TRANSLATABLE("Устройство перезапустилось: значения, изменённые до перезапуска, могли быть "
                                      "потеряны; проверьте параметры и сохраните снова");
        break;
    }
    LogLineF(3, "PollNvCommand: node %d restarted since the values to save were written; the save fails", node);
    poll.kind = NvPoll::Restarted;
}

// The command's node is gone, or the driver closed: the command is ended and reported.
void Lost(int node, int running, NvPoll& poll)
{
    LogLineF(2, "PollNvCommand: node %d is gone during command %d", node, running);
    ReportError(TranslateText("Связь с устройством потеряна, команда энергонезависимой памяти не завершена").toStdString(),
                true);
    EndNvCommand(false);
    poll.kind = NvPoll::Lost;
}

// The save answered: it ends once the drive's life is confirmed after the answer (Running until
// then), as its answer says unless the drive restarted since the values it was to keep were written.
// A drive whose heartbeat does not come is one that does not answer; an error it answered stays its
// error.
void JudgeSave(int node, NvPoll& poll)
{
    poll.progress = g_saveAnswer.progress;
    switch (g_saveLife.Confirmation()) {
    case DriveLife::Life::Pending: poll.kind = NvPoll::Running; return;
    case DriveLife::Life::Silent:
        LogLineF(2, "PollNvCommand: node %d sent no heartbeat after the save's answer", node);
        if (g_saveAnswer.done) {
            Lost(node, EXPOS_COMMAND_SAVE, poll);
            return;
        }
        break;
    case DriveLife::Life::Confirmed:
    case DriveLife::Life::Restarted: break;
    }
    const SaveAnswer answer = g_saveAnswer;
    if (answer.done) {
        poll.kind = NvPoll::Done;
        CheckSaveOverRestart(node, true, poll);
        EndNvCommand(poll.kind == NvPoll::Done);
    } else {
        poll.errorText = answer.errorText;
        poll.kind = NvPoll::Error;
        CheckSaveOverRestart(node, false, poll);
        EndNvCommand(false);
    }
}

bool Send(int command, int node, bool force)
{
    return IsNodeNumber(node) && dll_CO_init_expositor_command &&
           dll_CO_init_expositor_command(static_cast<uint8_t>(command), static_cast<uint8_t>(node), force ? 1 : 0);
}

}  // namespace

int32_t NvCommandState(int command)
{
    switch (command) {
    case EXPOS_COMMAND_SAVE: return STATE_NV_SAVE;
    case EXPOS_COMMAND_LOAD: return STATE_NV_LOAD;
    case EXPOS_COMMAND_DEFAULT: return STATE_NV_DEFAULT;
    default: return STATE_NORMAL;
    }
}

int NvStateCommand(int32_t state)
{
    switch (state) {
    case STATE_NV_SAVE: return EXPOS_COMMAND_SAVE;
    case STATE_NV_LOAD: return EXPOS_COMMAND_LOAD;
    case STATE_NV_DEFAULT: return EXPOS_COMMAND_DEFAULT;
    default: return 0;
    }
}

int NvCommandDoneStatus(int command) { return command + 1; }

const char* NvCommandName(int command, bool forced)
{
    switch (command) {
    case EXPOS_COMMAND_SAVE: return "EXPOS_COMMAND_SAVE";
    case EXPOS_COMMAND_LOAD: return forced ? "STATE_LOAD_PARAMS" : "EXPOS_COMMAND_LOAD";
    case EXPOS_COMMAND_DEFAULT: return "EXPOS_COMMAND_DEFAULT";
    default: return "?";
    }
}

bool StartNvCommand(int command, int node, bool forced, bool quiet)
{
    const int32_t state = NvCommandState(command);
    if (state == STATE_NORMAL || !RequestCoreState(state)) return false;
    NvCommand = TNvCommand{command, node, quiet};
    g_saveAnswer = SaveAnswer{};
    if (command == EXPOS_COMMAND_SAVE) {
        NvSaveDone = NV_SAVE_WAITING;
        if (IsNodeNumber(node)) g_saveLife.Start(static_cast<uint8_t>(node));
    }
    if (Send(command, node, forced)) return true;
    Refused(command, forced);
    return false;
}

bool ForceNvCommand()
{
    const TNvCommand c = NvCommand;
    if (c.command == 0) return false;
    MUF_CO_State = NvCommandState(c.command);
    if (Send(c.command, c.node, true)) return true;
    Refused(c.command, true);
    return false;
}

void EndNvCommand(bool success)
{
    const int command = NvCommand.command ? NvCommand.command : NvStateCommand(MUF_CO_State.load());
    int32_t state = NvCommandState(command);
    // Only the command's own mark is taken back; a request made since stays.
    if (state != STATE_NORMAL) MUF_CO_State.compare_exchange_strong(state, STATE_NORMAL);
    if (command == EXPOS_COMMAND_SAVE) NvSaveDone = success ? NV_SAVE_DONE : NV_SAVE_FAILED;
    NvCommand = TNvCommand{};
    g_saveAnswer = SaveAnswer{};
    g_saveLife.Stop();
}

NvPoll PollNvCommand()
{
    NvPoll poll;
    const int running = NvStateCommand(MUF_CO_State.load());
    if (running == 0) {
        NvCommand = TNvCommand{};
        return poll;
    }
    // A command marked in the request word by other code is followed on the current node; a save's
    // watch of the drive's life begins now.
    if (NvCommand.command != running) {
        NvCommand = TNvCommand{running, CurrentNode.load()};
        g_saveAnswer = SaveAnswer{};
        if (running == EXPOS_COMMAND_SAVE && IsNodeNumber(NvCommand.node))
            g_saveLife.Start(static_cast<uint8_t>(NvCommand.node));
    }
    poll.command = running;
    poll.quiet = NvCommand.quiet;
    const int node = NvCommand.node;

    if (g_saveAnswer.pending) {
        if (IsNodeNumber(node) && DeviceTabOfNode(node) >= 0) JudgeSave(node, poll);
        else Lost(node, running, poll);
        return poll;
    }
    CO_EXPOSITOR_STATUS status{};
    status.node = static_cast<uint8_t>(IsNodeNumber(node) ? node : 0);
    const bool answered = IsNodeNumber(node) && DeviceTabOfNode(node) >= 0 && dll_CO_expositor_command_status &&
                          dll_CO_expositor_command_status(&status);
    if (!answered) {
        Lost(node, running, poll);
        return poll;
    }
    poll.progress = status.progress;
    const bool done = status.status == NvCommandDoneStatus(running);
    if (running == EXPOS_COMMAND_SAVE && (done || status.status == CO_EXPOS_ERROR)) {
        g_saveAnswer.pending = true;
        g_saveAnswer.done = done;
        g_saveAnswer.progress = status.progress;
        if (!done) g_saveAnswer.errorText.assign(status.error_text, strnlen(status.error_text, sizeof status.error_text));
        if (!g_saveLife.Watching()) g_saveLife.Start(static_cast<uint8_t>(node));
        g_saveLife.AwaitHeartbeat();
        JudgeSave(node, poll);
    } else if (done) {
        // The factory values are not the drive's memory's until a save.
        if (running == EXPOS_COMMAND_DEFAULT) DriveRestarts::ValuesChanged(static_cast<uint8_t>(node));
        poll.kind = NvPoll::Done;
        EndNvCommand(true);
    } else if (status.status == CO_EXPOS_ERROR) {
        poll.errorText.assign(status.error_text, strnlen(status.error_text, sizeof status.error_text));
        poll.kind = NvPoll::Error;
        EndNvCommand(false);
    } else if (status.status == CO_EXPOS_BUSY) {
        poll.kind = NvPoll::Busy;
    } else {
        poll.kind = NvPoll::Running;
    }
    return poll;
}
