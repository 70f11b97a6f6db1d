/*
 * Passes both functions on to InstalledWindow, so no window pointer is kept here.
 */
#include "firmware/FirmwareWindow.h"

#include "common/InstalledWindow.h"

FirmwareWindow& FirmwareWin() { return InstalledWindow<FirmwareWindow>::Get(); }

FirmwareWindow* SetFirmwareWindow(FirmwareWindow* window) { return InstalledWindow<FirmwareWindow>::Set(window); }
