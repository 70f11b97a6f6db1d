#include "firmware/FirmwareWindow.h"

namespace {
FirmwareWindow* g_window = nullptr;
}

FirmwareWindow& FirmwareWin()
{
    static FirmwareWindow none;
    return g_window ? *g_window : none;
}

FirmwareWindow* SetFirmwareWindow(FirmwareWindow* window)
{
    FirmwareWindow* previous = g_window;
    g_window = window;
    return previous;
}
