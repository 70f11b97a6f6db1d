#include "scope/ScopeWindow.h"

#include "canopen/DeviceList.h"

namespace {

ScopeWindow g_none;
ScopeWindow* g_window = nullptr;

}  // namespace

int ScopeWindow::TextMode() const { return MainTextMode.load(); }

ScopeWindow& ScopeWin() { return g_window ? *g_window : g_none; }

ScopeWindow* SetScopeWindow(ScopeWindow* window)
{
    ScopeWindow* previous = g_window;
    g_window = window;
    return previous;
}
