/*
 * Keeps a pointer to the installed window, without owning it, and falls back to a static default.
 */
#include "panels/PanelsWindow.h"

namespace {
PanelsWindow* g_window = nullptr;
}

PanelsWindow& PanelsWin()
{
    static PanelsWindow none;
    return g_window ? *g_window : none;
}

PanelsWindow* SetPanelsWindow(PanelsWindow* window)
{
    PanelsWindow* previous = g_window;
    g_window = window;
    return previous;
}
