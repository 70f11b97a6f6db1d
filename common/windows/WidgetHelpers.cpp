#include "common/windows/WidgetHelpers.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QStyle>
#include <QTabBar>
#include <QScreen>
#include <QTableView>
#include <QToolTip>
#include <QTreeView>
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

QMargins WindowFrameAllowance() { return QMargins(6, 40, 6, 6); }

namespace {

// The frame of a window as far as it is known, each side at least the allowance.
QMargins FrameOf(const QWidget* window)
{
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    const QMargins known(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    const QMargins least = WindowFrameAllowance();
    return QMargins(std::max(known.left(), least.left()), std::max(known.top(), least.top()),
                    std::max(known.right(), least.right()), std::max(known.bottom(), least.bottom()));
}

QSize FrameSize(const QMargins& m) { return QSize(m.left() + m.right(), m.top() + m.bottom()); }

}  // namespace

QSize WindowClientRoom(const QWidget* window)
{
    const QScreen* screen = window ? window->screen() : nullptr;
    if (!screen) return QSize();
    return (screen->availableGeometry().size() - FrameSize(FrameOf(window))).expandedTo(QSize(1, 1));
}

int WindowTitleWidth(const QWidget* window)
{
    if (!window || window->windowTitle().isEmpty() || (window->windowFlags() & Qt::FramelessWindowHint)) return 0;
    QFont font = QApplication::font();
    font.setBold(true);
    // The window manager's icon and its three buttons, and the title bar's margins.
    constexpr int kTitleBarControls = 130;
    return QFontMetrics(font).horizontalAdvance(window->windowTitle()) + kTitleBarControls;
}

void FitWindowToScreen(QWidget* window)
{
    if (!window || !window->isWindow()) return;
    const QScreen* screen = window->screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QMargins frame = FrameOf(window);
    const QSize room = WindowClientRoom(window);
    const int titled = std::min({WindowTitleWidth(window), window->maximumWidth(), room.width()});
    if (window->width() < titled) window->resize(titled, window->height());
    // A row of pages shows all its tabs where the screen has room for them. The main window's row
    // of nodes grows with the network: its width is left to the user.
    if (!qobject_cast<QMainWindow*>(window)) {
        int hidden = 0;
        for (const QTabBar* tabs : window->findChildren<QTabBar*>()) {
            if (tabs->window() != window || !tabs->isVisibleTo(window) || !tabs->usesScrollButtons()) continue;
            int needed = 0;
            for (int i = 0; i < tabs->count(); ++i) needed += tabs->tabRect(i).width();
            hidden = std::max(hidden, needed - tabs->width());
        }
        const int paged = std::min({window->width() + hidden, window->maximumWidth(), room.width()});
        if (window->width() < paged) window->resize(paged, window->height());
    }
    if (window->minimumWidth() > room.width() || window->minimumHeight() > room.height())
        window->setMinimumSize(window->minimumSize().boundedTo(room));
    if (window->width() > room.width() || window->height() > room.height()) window->resize(window->size().boundedTo(room));
    // The client area placed so that the frame around it lies inside the available area.
    const QRect client = window->geometry();
    const int left = std::clamp(client.left(), area.left() + frame.left(),
                                std::max(area.left() + frame.left(), area.right() - frame.right() + 1 - client.width()));
    const int top = std::clamp(client.top(), area.top() + frame.top(),
                               std::max(area.top() + frame.top(), area.bottom() - frame.bottom() + 1 - client.height()));
    if (left != client.left() || top != client.top()) {
        // move() places the frame: what the frame adds above and left of the client area is known
        // once the window manager has framed the window, else taken from the allowance.
        const QRect outer = window->frameGeometry();
        const QPoint offset = outer != client ? client.topLeft() - outer.topLeft() : QPoint(frame.left(), frame.top());
        window->move(QPoint(left, top) - offset);
    }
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
            if (widget->isWindow() && type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen &&
                !widget->isMaximized() && !widget->isFullScreen()) {
                FitWindowToScreen(widget);
                // Once more after the show: a window may place itself in its own show handler (a
                // remembered placement), and the frame becomes known then.
                QPointer<QWidget> shown(widget);
                QTimer::singleShot(0, this, [shown] {
                    if (shown && shown->isVisible() && !shown->isMaximized() && !shown->isFullScreen())
                        FitWindowToScreen(shown);
                });
            }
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

namespace {

QHeaderView* ColumnHeader(const QAbstractItemView* view)
{
    if (const auto* table = qobject_cast<const QTableView*>(view)) return table->horizontalHeader();
    if (const auto* tree = qobject_cast<const QTreeView*>(view)) return tree->header();
    return nullptr;
}

// The text of a cell and the width it needs within its column.
int CellTextWidth(const QAbstractItemView* view, const QModelIndex& index)
{
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty()) return 0;
    QFont font = view->font();
    const QVariant cellFont = index.data(Qt::FontRole);
    if (cellFont.canConvert<QFont>()) font = cellFont.value<QFont>();
    int width = QFontMetrics(font).horizontalAdvance(text);
    // The style's margins of an item's text, on both sides, and the room of a check box or an icon.
    width += 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    if (index.data(Qt::DecorationRole).isValid()) width += view->iconSize().width() + 4;
    if (index.data(Qt::CheckStateRole).isValid()) width += view->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 4;
    return width;
}

class CutCellToolTips : public QObject {
public:
    explicit CutCellToolTips(QAbstractItemView* view) : QObject(view), view_(view) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip) return false;
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = view_->indexAt(help->pos());
        // A cell with a tooltip of its own shows that.
        if (!index.isValid() || index.data(Qt::ToolTipRole).isValid()) return false;
        const QRect cell = view_->visualRect(index);
        if (CellTextWidth(view_, index) <= cell.width()) {
            QToolTip::hideText();
            return true;
        }
        QToolTip::showText(help->globalPos(), index.data(Qt::DisplayRole).toString(), view_->viewport(), cell);
        return true;
    }

private:
    QAbstractItemView* view_;
};

constexpr char kEliding[] = "movaraEliding";

// The room of a label's text and the label's text as shown (mnemonics and markup aside).
int LabelTextRoom(const QLabel* label)
{
    return label->contentsRect().width() - 2 * label->margin() - std::max(0, label->indent());
}

class ElidingLabel : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A label being destroyed is no longer a QLabel when its last events arrive.
        auto* label = qobject_cast<QLabel*>(watched);
        if (!label) return false;
        if (event->type() == QEvent::ToolTip) {
            if (!LabelTextCut(label)) return false;
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), label->text(), label);
            return true;
        }
        if (event->type() != QEvent::Paint || !LabelTextCut(label)) return false;
        QPainter painter(label);
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
        const QString shown = label->fontMetrics().elidedText(label->text(), Qt::ElideRight, LabelTextRoom(label));
        label->style()->drawItemText(&painter, room, int(label->alignment()), label->palette(), label->isEnabled(), shown,
                                     label->foregroundRole());
        return true;
    }
};

}  // namespace

int ColumnContentWidth(const QAbstractItemView* view, int column)
{
    const QAbstractItemModel* model = view ? view->model() : nullptr;
    if (!model) return 0;
    int width = 0;
    if (const QHeaderView* header = ColumnHeader(view); header && !header->isHidden())
        width = header->sectionSizeHint(column);
    if (qobject_cast<const QTreeView*>(view)) return std::max(width, view->sizeHintForColumn(column));
    for (int row = 0; row < model->rowCount(); ++row)
        width = std::max(width, CellTextWidth(view, model->index(row, column)));
    return width;
}

void FitColumnToContents(QAbstractItemView* view, int column)
{
    QHeaderView* header = ColumnHeader(view);
    if (!header || column < 0 || column >= header->count()) return;
    const int last = header->logicalIndex(header->count() - 1);
    int others = 0;
    for (int c = 0; c < header->count(); ++c) {
        if (c == column || header->isSectionHidden(c)) continue;
        // A stretched last column takes what is left: count only what it needs.
        others += header->stretchLastSection() && c == last ? header->sectionSizeHint(c) : header->sectionSize(c);
    }
    const int free = view->viewport()->width() - others;
    const int wanted = ColumnContentWidth(view, column);
    const int width = std::max({header->minimumSectionSize(), std::min(wanted, free), header->sectionSizeHint(column)});
    if (header->sectionSize(column) != width) header->resizeSection(column, width);
}

void ShowCutCellsInToolTips(QAbstractItemView* view)
{
    if (!view || view->property("movaraCutCellToolTips").toBool()) return;
    view->setProperty("movaraCutCellToolTips", true);
    view->viewport()->installEventFilter(new CutCellToolTips(view));
}

void ElideWhenCut(QLabel* label)
{
    if (!label || label->property(kEliding).toBool()) return;
    label->setProperty(kEliding, true);
    label->installEventFilter(new ElidingLabel(label));
}

bool ElidesWhenCut(const QLabel* label) { return label && label->property(kEliding).toBool(); }

bool LabelTextCut(const QLabel* label)
{
    if (!label || label->wordWrap() || label->textFormat() == Qt::RichText || label->text().contains('\n')) return false;
    return label->fontMetrics().horizontalAdvance(label->text()) > LabelTextRoom(label);
}

bool ToolTipShowsCutText(const QObject* watched)
{
    if (!watched) return false;
    if (const auto* label = qobject_cast<const QLabel*>(watched); label && label->property(kEliding).toBool())
        return LabelTextCut(label);
    const QObject* parent = watched->parent();
    return parent && parent->property("movaraCutCellToolTips").toBool();
}
