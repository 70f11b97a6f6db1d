// What the firmware windows ask of the main window. The firmware subsystem knows nothing of the main
// window's widgets: the main window implements this and the program's start-up installs it; tests
// install a fake. GUI thread only; a method a window does not override does nothing.
#pragma once

#include <string>

class FirmwareWindow {
public:
    virtual ~FirmwareWindow() = default;

    // The program's short name, named by the converters' message about more than one output file.
    virtual std::string ProductName() const { return {}; }

    // A programmer (PROGRAMMER_V1 or PROGRAMMER_V2 of ProgrammerChoice.h) runs on `node` or has
    // stopped; the main window leaves the current node's cyclic requests, the trigger and the node
    // tabs alone while either runs, takes the node's restarts meanwhile for the programmer's own, and
    // does not close.
    virtual void SetProgrammerBusy(int /*programmer*/, bool /*busy*/, int /*node*/) {}
    virtual bool ProgrammerRunning(int /*programmer*/) const { return false; }

    // The smart runs: the node's parameters saved in its non-volatile memory, failures to the error
    // journal only; false when the save could not be started (the core busy, the driver refusing).
    virtual bool StartParamsNvSave(int /*node*/) { return false; }
    // Its end once the core's request word is back at 0: 1 done, -1 failed (0 while it runs).
    virtual int ParamsNvSaveResult() const { return -1; }
};

// The window installed, else one that does nothing.
FirmwareWindow& FirmwareWin();
// Installs a window (nullptr: none); returns the one installed before.
FirmwareWindow* SetFirmwareWindow(FirmwareWindow* window);
