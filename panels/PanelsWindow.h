// What the panel designer asks of the main window: the sizes of the areas the panels are shown in,
// so that a panel is laid out in a window of the size it will have, and where the main window
// stands. The main window implements this; tests install a fake. GUI thread only; a method a
// window does not override gives an empty size.
#pragma once

#include <QRect>
#include <QSize>

class PanelsWindow {
public:
    virtual ~PanelsWindow() = default;
    // The main panel's area beside the pages, and the pages (a further panel fills one).
    virtual QSize PanelAreaSize() const { return {}; }
    virtual QSize PagesSize() const { return {}; }
    // The main window's frame on the screen.
    virtual QRect MainWindowFrame() const { return {}; }
};

// The window installed, else one that gives empty sizes.
PanelsWindow& PanelsWin();
// Installs a window (nullptr: none); returns the one installed before.
PanelsWindow* SetPanelsWindow(PanelsWindow* window);
