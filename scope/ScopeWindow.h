// What the oscilloscope page asks of the main window. The page knows nothing of the window's other
// controls: the main window implements this, tests install a fake. GUI thread only; a method a
// window does not override does nothing.
#pragma once

#include <string>
#include <vector>

// One component of the device's control panels as the oscilloscope keeps it with a recording: its
// kind (component Tag: 4100 value field, 4101 slider, 4102 check box), caption and value text.
struct PanelValueText {
    int tag = 0;
    std::string caption;
    std::string value;
};

class ScopeWindow {
public:
    virtual ~ScopeWindow() = default;
    // "Турбо" is kept off while the page shows the drive's buffer: HoldTurbo keeps its state (once,
    // until given back) and switches it off, GiveTurboBack restores a kept state.
    virtual void HoldTurbo() {}
    virtual void GiveTurboBack() {}

    // The name and language choice of element values (0-3).
    virtual int TextMode() const;
    // The monitor list changed by a command of the page: the monitor grid shows it again.
    virtual void MonitorListChanged() {}
    // Whether a firmware programmer is working: the device trigger then takes no step.
    virtual bool IsProgrammerBusy() const { return false; }
    // The device's name as the window shows it above its tabs.
    virtual std::string DeviceName() const { return {}; }
    // The value fields, sliders and check boxes of the device's control panels, in panel order.
    virtual std::vector<PanelValueText> PanelSnapshot() const { return {}; }
};

// The window the page talks to: the one installed, else one that does nothing.
ScopeWindow& ScopeWin();
// Installs a window (nullptr: none); returns the one installed before.
ScopeWindow* SetScopeWindow(ScopeWindow* window);
