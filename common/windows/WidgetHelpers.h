// Small helpers of the windows.
#pragma once

#include <QMargins>
#include <functional>
#include <QSize>

class QAbstractItemView;
class QComboBox;
class QLabel;
class QObject;
class QTabBar;
class QTabWidget;
class QWidget;

// The width of the widest item text of a combo box plus 20 pixels; 0 when it has no items.
int ComboDropDownWidth(const QComboBox* combo);

// The least frame a window manager is taken to add around a window (a title bar above, thin borders
// elsewhere): a window's frame is not known before it is first shown, and a window that fits the
// screen only without its frame ends below the screen's edge.
QMargins WindowFrameAllowance();
// The room a window's client area has on its screen: the available area less the frame, the frame
// being the larger of the known one and the allowance, side by side.
QSize WindowClientRoom(const QWidget* window);

// The width a window needs for its whole title in a title bar (the title in a bold font, the
// window manager's icon and buttons beside it); 0 for a window without a frame or a title.
int WindowTitleWidth(const QWidget* window);

// Makes a window no larger than the available area of its screen, with its frame (the allowance
// while the frame is not known), and moves it inside it (its real frame once it is framed, else
// the window as if it had none: a placement is never moved for a frame larger than the real one); a minimum size the area cannot hold is lowered. Windows designed for a large screen stay
// usable on a small one. A window narrower than its title is widened as far as its maximum width
// and the screen allow.
void FitWindowToScreen(QWidget* window);
// True once the window manager has framed the window (its frame is known).
bool WindowFramed(const QWidget* window);
// Every top-level window of the application is fitted so when it is shown, and again once the
// window manager has framed it. A modal dialog that Qt places is centred on the window that asked
// for it (on the screen when that window is not shown); a window that places itself
// (PlaceWhenShown) is left where it puts itself.
void KeepWindowsOnScreen();
// A window that places itself (beside what it belongs to, or centred on the main window): the show
// filter never centres it on its own, and calls `place` when it is shown and again once the window
// manager has framed it (the size of its frame, title bar included, is known only then).
void PlaceWhenShown(QWidget* window, std::function<void()> place);
bool PlacesItself(const QWidget* window);

// The width a column of a grid or tree needs for its header and every cell text (with the view's
// padding of a cell).
int ColumnContentWidth(const QAbstractItemView* view, int column);
// Sizes a column to its content within the view's free width: it grows into the width the other
// columns leave empty and shrinks to its content, never below its header. For columns whose width
// nothing else gives.
void FitColumnToContents(QAbstractItemView* view, int column);
// A cell whose text does not fit its column shows the whole text as its tooltip (for columns whose
// width is given or restored from the settings).
void ShowCutCellsInToolTips(QAbstractItemView* view);

// A label whose text is wider than the label is drawn cut with "…" at its end, and its tooltip
// then shows the whole text; its text() stays whole. For labels whose room the window decides.
void ElideWhenCut(QLabel* label);
bool ElidesWhenCut(const QLabel* label);
// True while a label's single-line text is wider than the label's room for it.
bool LabelTextCut(const QLabel* label);

// A control whose caption was cut to a given length: its tooltip shows the whole caption while it
// is cut, and nothing once it is whole.
void ShowWholeCaptionWhenCut(QWidget* control, const QString& whole, const QString& shown);

// A row of pages that never hides a page behind scroll arrows: where the window has no room for
// every caption whole, the captions are cut with "…" and each cut one shows whole as its tooltip.
void ShowEveryTab(QTabWidget* pages);
// True while a tab's caption is wider than its tab's room for it.
bool TabTextCut(const QTabBar* tabs, int index);

// True for a grid's cells (ShowCutCellsInToolTips), a cut eliding label (ElideWhenCut), a cut
// caption (ShowWholeCaptionWhenCut) and the tabs of ShowEveryTab, whose tooltips show a cut text
// whole: these are no hints and stay when hints are switched off.
bool ToolTipShowsCutText(const QObject* watched);

// The window a modal window or a message opened from `asked` (a widget, or nullptr when no window
// asks) belongs to, so that it comes above it and is centred on it: the modal window open now, else
// `asked`'s shown window (its own, or the nearest shown one it belongs to) when it stays on top or
// no window of the program stays on top, else the active window when it stays on top, else a shown
// window that stays on top (a window opened under it would be hidden), else `asked`'s shown window,
// the active window or the shown main window.
QWidget* DialogOwner(QWidget* asked);
// Centres a window on its owner's frame (kept on the owner's screen) before it is shown.
void CentreOnOwner(QWidget* window, const QWidget* owner);
// Centres a window on the available area of its screen (with its frame, the owner's or the
// allowance while its own is not known).
void CentreOnScreen(QWidget* window);
