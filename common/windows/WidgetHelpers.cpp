#include "common/windows/WidgetHelpers.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QScreen>
#include <QWidget>
#include <algorithm>

int ComboDropDownWidth(const QComboBox* combo)
{
    if (!combo || combo->count() == 0) return 0;
    const QFontMetrics metrics(combo->font());
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i)));
    return widest + 20;
}

void FitWindowToScreen(QWidget* window)
{
    if (!window || !window->isWindow()) return;
    const QScreen* screen = window->screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // The frame the window manager adds (none known before the first show).
    const QSize frame = (window->frameGeometry().size() - window->geometry().size()).expandedTo(QSize(0, 0));
    const QSize room = (area.size() - frame).expandedTo(QSize(1, 1));
    if (window->minimumWidth() > room.width() || window->minimumHeight() > room.height())
        window->setMinimumSize(window->minimumSize().boundedTo(room));
    if (window->width() > room.width() || window->height() > room.height()) window->resize(window->size().boundedTo(room));
    QRect placed = window->frameGeometry();
    placed.moveLeft(std::clamp(placed.left(), area.left(), std::max(area.left(), area.right() + 1 - placed.width())));
    placed.moveTop(std::clamp(placed.top(), area.top(), std::max(area.top(), area.bottom() + 1 - placed.height())));
    if (placed.topLeft() != window->frameGeometry().topLeft()) window->move(placed.topLeft());
}

namespace {

class ScreenFitter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            const Qt::WindowType type = widget->windowType();
            if (widget->isWindow() && type != Qt::Popup && type != Qt::ToolTip && !widget->isMaximized() &&
                !widget->isFullScreen())
                FitWindowToScreen(widget);
        }
        return false;
    }
};

}  // namespace

void KeepWindowsOnScreen()
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        static ScreenFitter* fitter = nullptr;
        if (fitter) return;
        fitter = new ScreenFitter(app);
        app->installEventFilter(fitter);
    }
}
