// What the oscilloscope page asks of the main window. The page knows nothing of the window's other
// controls: the main window implements this, tests install a fake. GUI thread only; a method a
// window does not override does nothing.
#pragma once

class ScopeWindow {
public:
    virtual ~ScopeWindow() = default;

    // The name and language choice of element values (0-3).
    virtual int TextMode() const;
    // The monitor list changed by a command of the page: the monitor grid shows it again.
    virtual void MonitorListChanged() {}
};

// The window the page talks to: the one installed, else one that does nothing.
ScopeWindow& ScopeWin();
// Installs a window (nullptr: none); returns the one installed before.
ScopeWindow* SetScopeWindow(ScopeWindow* window);
