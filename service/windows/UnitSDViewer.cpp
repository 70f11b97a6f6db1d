/*
 * Puts a text and its caption into a tool window that stays on top, and places it at the right
 * edge of the window it is given, moved left or shortened where the screen lacks room.
 */
#include "service/windows/UnitSDViewer.h"

#include "common/windows/FormTexts.h"
#include "ui_UnitSDViewer.h"

#include <QScreen>

TFormSDViewer* FormSDViewer = nullptr;

TFormSDViewer::TFormSDViewer(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint), ui_(std::make_unique<Ui::TFormSDViewer>())
{
    ui_->setupUi(this);
    TranslateForm(this);
}

TFormSDViewer::~TFormSDViewer()
{
    if (FormSDViewer == this) FormSDViewer = nullptr;
}

void TFormSDViewer::ShowText(const QString& text, const QString& caption, QWidget* beside)
{
    ui_->memoLogFile->setPlainText(text);
    setWindowTitle(caption);
    resize(400, 675);
    QScreen* screen = beside ? beside->screen() : nullptr;
    if (screen) {
        const QRect area = screen->availableGeometry();
        // Not taller than the screen; centred on it vertically; right of the SD window, but inside.
        if (area.height() < height()) resize(width(), area.height() - 48);
        const int top = area.top() + (area.height() - height()) / 2;
        int left = beside->frameGeometry().right();
        // With the area's right edge at 1919, a window 400 wide starting at 1700 would end at
        // 2100, so it starts at 1519 instead.
        if (left + width() > area.right()) left = area.right() - width();
        move(left, top);
    } else if (beside) {
        move(beside->geometry().center() - rect().center());
    }
    show();
    raise();
}
