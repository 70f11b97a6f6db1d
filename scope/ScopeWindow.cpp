/*
 * Looks up and installs the page's window through InstalledWindow<ScopeWindow>, and supplies the
 * default text mode.
 */
#include "scope/ScopeWindow.h"

#include "common/InstalledWindow.h"

#include "canopen/DeviceList.h"

// Loaded afresh on each call, so callers should not assume two calls agree.
int ScopeWindow::TextMode() const { return MainTextMode.load(); }

ScopeWindow& ScopeWin() { return InstalledWindow<ScopeWindow>::Get(); }

ScopeWindow* SetScopeWindow(ScopeWindow* window) { return InstalledWindow<ScopeWindow>::Set(window); }
