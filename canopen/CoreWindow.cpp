#include "canopen/CoreWindow.h"

namespace {
CoreWindow* g_window = nullptr;
}

CoreWindow& CoreWin()
{
    static CoreWindow none;
    return g_window ? *g_window : none;
}

CoreWindow* SetCoreWindow(CoreWindow* window)
{
    CoreWindow* previous = g_window;
    g_window = window;
    return previous;
}
