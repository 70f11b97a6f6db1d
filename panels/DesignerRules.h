// The panel designer's rules apart from any widget: the keys that move and size the selected
// component, the keys that copy and paste, where a paste lands, and the designer window's size and
// place.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

// A key that moves (or, its capital, sizes) the selected component by one pixel: "a d w s" and the
// letters a Russian layout gives on those keys, "ф в ц ы".
struct DesignerKeyStep {
    bool resize = false;
    int dx = 0, dy = 0;
};
std::optional<DesignerKeyStep> DesignerKeyStepOf(const QString& text);

// Ctrl+C and Ctrl+V by the key code: the Latin letter, or the Cyrillic letter a Russian layout
// reports on that key (С, М).
bool IsCopyKey(int key);
bool IsPasteKey(int key);

// A paste of the copied component lands in its container at its left, 8 pixels below it.
inline constexpr int kPasteGap = 8;
inline QPoint PastePlace(const QRect& copied) { return {copied.x(), copied.y() + copied.height() + kPasteGap}; }

// The designer's client size: the main panel's area when it is wider than 50 pixels (its height in
// any case), the pages' size for a further panel; an empty size keeps the window's own.
QSize DesignerClientSize(bool furtherPanel, QSize panelArea, QSize pages, QSize own);
// Centred on the main window (half the differences, rounded toward zero).
QPoint CentredOn(const QRect& mainFrame, QSize size);
// Where a window of that frame goes so that it lies on the screen area, its top left corner first
// when it is larger.
QPoint KeptOn(const QRect& area, const QRect& frame);
