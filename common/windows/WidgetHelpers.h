// Small helpers of the windows.
#pragma once

class QComboBox;
class QWidget;

// The width of the widest item text of a combo box plus 20 pixels; 0 when it has no items.
int ComboDropDownWidth(const QComboBox* combo);

// Makes a window no larger than the available area of its screen and moves it inside it; a minimum
// size the area cannot hold is lowered. Windows designed for a large screen stay usable on a small one.
void FitWindowToScreen(QWidget* window);
// Every top-level window of the application is fitted so when it is shown.
void KeepWindowsOnScreen();
