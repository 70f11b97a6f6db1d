#include "shell/NvCommands.h"

#include "canopen/DeviceList.h"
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
    if (command == EXPOS_COMMAND_SAVE) NvSaveDone = NV_SAVE_WAITING;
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
}

NvPoll PollNvCommand()
{
    NvPoll poll;
    const int running = NvStateCommand(MUF_CO_State.load());
    if (running == 0) {
        NvCommand = TNvCommand{};
        return poll;
    }
    // A command marked in the request word by other code is followed on the current node.
    if (NvCommand.command != running) NvCommand = TNvCommand{running, CurrentNode.load()};
    poll.command = running;
    poll.quiet = NvCommand.quiet;
    const int node = NvCommand.node;

    CO_EXPOSITOR_STATUS status{};
    status.node = static_cast<uint8_t>(IsNodeNumber(node) ? node : 0);
    const bool answered = IsNodeNumber(node) && DeviceTabOfNode(node) >= 0 && dll_CO_expositor_command_status &&
                          dll_CO_expositor_command_status(&status);
    if (!answered) {
        LogLineF(2, "PollNvCommand: node %d is gone during command %d", node, running);
        ReportError(TranslateText("Связь с устройством потеряна, команда энергонезависимой памяти не завершена").toStdString(),
                    true);
        EndNvCommand(false);
        poll.kind = NvPoll::Lost;
        return poll;
    }
    poll.progress = status.progress;
    if (status.status == NvCommandDoneStatus(running)) {
        poll.kind = NvPoll::Done;
        if (running == EXPOS_COMMAND_SAVE) CheckSaveOverRestart(node, true, poll);
        EndNvCommand(poll.kind == NvPoll::Done);
    } else if (status.status == CO_EXPOS_ERROR) {
        poll.errorText.assign(status.error_text, strnlen(status.error_text, sizeof status.error_text));
        poll.kind = NvPoll::Error;
        if (running == EXPOS_COMMAND_SAVE) CheckSaveOverRestart(node, false, poll);
        EndNvCommand(false);
    } else if (status.status == CO_EXPOS_BUSY) {
        poll.kind = NvPoll::Busy;
    } else {
        poll.kind = NvPoll::Running;
    }
    return poll;
}
