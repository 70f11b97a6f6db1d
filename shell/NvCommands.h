// Non-volatile-memory commands of a node (save all parameters to its memory, load them from it,
// factory defaults): started through the driver, marked in the core's request word while they run
// (the core then pauses its network work) and followed by polling the node they were started on
// until it reports done, an error or a busy interpreter, or is gone.
//
// The main window's buttons start them; so do the firmware programmers and the group operations,
// which wait for a save with NvSaveDone. GUI thread (NvSaveDone may be read from any thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

enum : int { EXPOS_COMMAND_SAVE = 1, EXPOS_COMMAND_LOAD = 2, EXPOS_COMMAND_DEFAULT = 3 };

// The end of the last save command: a waiter sets NV_SAVE_WAITING (StartNvCommand does), then waits
// for DONE or FAILED. A save that fails, is refused, is given up at a busy interpreter or loses its
// node ends with FAILED, never leaving a waiter hanging.
enum : int32_t { NV_SAVE_FAILED = -1, NV_SAVE_WAITING = 0, NV_SAVE_DONE = 1 };
extern std::atomic<int32_t> NvSaveDone;

// The request word of a command while it runs (STATE_NV_SAVE, _LOAD, _DEFAULT); 0 for no command.
int32_t NvCommandState(int command);
// The command a request word stands for; 0 when it stands for none.
int NvStateCommand(int32_t state);
// The status value that means done (2, 3, 4).
int NvCommandDoneStatus(int command);
// "EXPOS_COMMAND_SAVE", ... as the refusal reports name them (a forced load is "STATE_LOAD_PARAMS").
const char* NvCommandName(int command, bool forced);

// The command followed now: its command (0 none) and node; a quiet command (a group run started
// it) reports its failures to the error journal only, never in a box or a question.
struct TNvCommand {
    int command = 0;
    int node = -1;
    bool quiet = false;
};
extern TNvCommand NvCommand;

// Starts the command on the node when the core is idle: the request word takes the command's
// state and the driver is asked (with `forced`, over a busy interpreter). False when the core is
// busy (nothing sent) or the driver refuses (reported "dll_CO_init_expositor_command(<name>)"; the
// request word goes back to 0 and a save ends FAILED).
bool StartNvCommand(int command, int node, bool forced = false, bool quiet = false);
// Forces the followed command over a busy interpreter; a refusal ends it as StartNvCommand's does.
bool ForceNvCommand();

struct NvPoll {
    enum Kind {
        None,     // no command is followed
        Running,  // still running (progress), or a save's answer waits for the drive's life to be confirmed
        Done,     // ended well: the request word is 0 (and NvSaveDone DONE for a save)
        Error,    // the node reported an error (errorText, from the driver); the command is ended
        Busy,     // the interpreter is busy: the caller forces it or gives it up (EndNvCommand)
        Lost,     // the node is gone or the driver closed: the command is ended and reported
        // A save that ended (done or with an error) after the drive restarted since the first value
        // the program wrote to it after its last save: the values written before that restart are
        // not in the drive's memory. The save is ended as failed; errorText says why.
        Restarted,
    } kind = None;
    int command = 0;
    int progress = 0;
    std::string errorText;  // UTF-8, Russian, as the driver (or, for Restarted, the program) words it
    bool quiet = false;     // the command was started quiet
};
// One poll of the followed command (the window's 250 ms timer). A save that answered (done or with an
// error) stays Running until a heartbeat of the drive received after the answer confirms the life
// the answer came from (a poll never waits for it): only then is it judged, and a restart that
// heartbeat shows fails it as Restarted; a drive whose heartbeat does not come is Lost after a save
// done. A restart of the drive that the program commanded itself (DriveRestarts) does not fail a
// save. Factory defaults that end done count every value of the drive as changed since its last
// save (DriveRestarts::ValuesChanged).
NvPoll PollNvCommand();
// Ends the followed command: the request word goes back to 0; a save ends DONE or FAILED.
void EndNvCommand(bool success);
