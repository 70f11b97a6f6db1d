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
};

// The window installed, else one that does nothing.
FirmwareWindow& FirmwareWin();
// Installs a window (nullptr: none); returns the one installed before.
FirmwareWindow* SetFirmwareWindow(FirmwareWindow* window);
