// What the firmware windows ask of the main window. The firmware subsystem knows nothing of the main
// window's widgets: the main window implements this and the program's start-up installs it; tests
// install a fake. GUI thread only; a method a window does not override answers "nothing".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the programmers and the generator take from the active device profile.
struct FirmwareProfile {
    uint32_t productCode = 0;
    int32_t cpuType = 1;           // position in the processor-type list
    std::string firmwareFileMask;  // "" when the profile names none
};

class FirmwareWindow {
public:
    virtual ~FirmwareWindow() = default;

    // The active device profile; nothing while no profile is active.
    virtual std::optional<FirmwareProfile> ActiveFirmwareProfile() const { return std::nullopt; }
};

// The window installed, else one that answers nothing.
FirmwareWindow& FirmwareWin();
// Installs a window (nullptr: none); returns the one installed before.
FirmwareWindow* SetFirmwareWindow(FirmwareWindow* window);
