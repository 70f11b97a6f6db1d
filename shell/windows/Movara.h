// The program's entry and exit: the windows created in their fixed order, the message loop, and how
// the process ends. The product strings and the debug logs' names are in shell/ProgramInfo.h.
#pragma once

#include "shell/ProgramInfo.h"

#include <functional>
#include <string>

// Creates the program's windows in their order; the start logo runs the core start-up and shows the
// main window. False when the start-up failed: the program then ends without a main window.
bool CreateProgramWindows();
// Deletes the windows again (tests; the program ends its process instead).
void DestroyProgramWindows();

// The last step of the main window's close: ends the process (flushing nothing more). Tests replace
// it to stay alive.
extern std::function<void()> TerminateProgram;

// SIGTERM, SIGINT, SIGHUP and the end of the desktop session ask the main window to close, as its
// close button does.
void InstallCloseRequests(std::function<void()> close);

// The program: returns the exit code.
int WinMain(int argc, char** argv);
