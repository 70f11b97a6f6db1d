#include "common/windows/WidgetHelpers.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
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
#include <QTabWidget>
#include <QScreen>
#include <QTableView>
#include <QToolTip>
#include <QTreeView>
#include <QWidget>
#include <algorithm>
#include <memory>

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

namespace {

// The width a tab needs for its caption whole: the caption and the style's spacing, which it keeps
// half on either side.
int TabWholeWidth(const QTabBar* tabs, int index)
{
    return tabs->fontMetrics().size(Qt::TextShowMnemonic, tabs->tabText(index)).width() +
           tabs->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, tabs);
}

}  // namespace

void FitWindowToScreen(QWidget* window)
{
    if (!window || !window->isWindow()) return;
    const QScreen* screen = window->screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QSize room = WindowClientRoom(window);
    const int titled = std::min({WindowTitleWidth(window), window->maximumWidth(), room.width()});
    if (window->width() < titled) window->resize(titled, window->height());
    // A row of pages shows all its tabs where the screen has room for them. The main window's row
    // of nodes grows with the network: its width is left to the user.
    if (!qobject_cast<QMainWindow*>(window)) {
        int hidden = 0;
        for (const QTabBar* tabs : window->findChildren<QTabBar*>()) {
            if (tabs->window() != window || !tabs->isVisibleTo(window)) continue;
            // Behind the scroll arrows, or cut to fit (ShowEveryTab).
            int needed = 0;
            for (int i = 0; i < tabs->count(); ++i) {
                if (!tabs->isTabVisible(i)) continue;
                needed += tabs->usesScrollButtons() ? tabs->tabRect(i).width()
                                                    : std::max(tabs->tabRect(i).width(), TabWholeWidth(tabs, i));
            }
            hidden = std::max(hidden, needed - tabs->width());
        }
        const int paged = std::min({window->width() + hidden, window->maximumWidth(), room.width()});
        if (window->width() < paged) window->resize(paged, window->height());
    }
    if (window->minimumWidth() > room.width() || window->minimumHeight() > room.height())
        window->setMinimumSize(window->minimumSize().boundedTo(room));
    if (window->width() > room.width() || window->height() > room.height()) window->resize(window->size().boundedTo(room));
    // The window placed so that its frame lies inside the available area. The frame is the window
    // manager's real one once it has framed the window; before that the window is placed as if it
    // had none (it is fitted again once framed), so a placement whose real frame lies on the screen
    // is never moved for a frame taken too large.
    const QRect client = window->geometry();
    const QRect outer = window->frameGeometry();
    const bool framed = outer != client;
    const QRect placed = framed ? outer : client;
    const int left = std::clamp(placed.left(), area.left(), std::max(area.left(), area.right() + 1 - placed.width()));
    const int top = std::clamp(placed.top(), area.top(), std::max(area.top(), area.bottom() + 1 - placed.height()));
    // move() places the frame where the frame is known, else the client area. A dialog that Qt
    // places itself stays so for its next showing.
    if (left != placed.left() || top != placed.top()) {
        const bool placedByQt = qobject_cast<QDialog*>(window) && !window->testAttribute(Qt::WA_Moved);
        window->move(left, top);
        if (placedByQt) window->setAttribute(Qt::WA_Moved, false);
    }
}

bool WindowFramed(const QWidget* window) { return window && window->frameGeometry() != window->geometry(); }

namespace {

// The placement of a window that places itself, kept by the window.
class Placer : public QObject {
public:
    Placer(QWidget* window, std::function<void()> place) : QObject(window), place_(std::move(place))
    {
    }
    void Place() const
    {
        if (place_) place_();
    }

private:
    std::function<void()> place_;
};

const Placer* PlacerOf(const QWidget* window)
{
    if (!window) return nullptr;
    for (const QObject* child : window->children())
        if (const auto* placer = dynamic_cast<const Placer*>(child)) return placer;
    return nullptr;
}

class ScreenFitter : public QObject {
public:
    using QObject::QObject;

    // Looks for the window's frame after the show (the window manager frames and places a window
    // in its own time), at most a few seconds: fits the window (placed again first by `place`: a
    // dialog centred on its owner, or a window placing itself) once the frame is known, or once
    // when it never gets one (a display without a window manager); for a little while after that,
    // a window the window manager put with its frame off the screen is fitted again. A window
    // placed so is placed again while its size or its owner is still settling.
    void FitWhenFramed(QWidget* widget, std::function<void()> place, QWidget* centreOn = nullptr)
    {
        QPointer<QWidget> shown(widget);
        QPointer<QWidget> owner(centreOn);
        auto* timer = new QTimer(this);
        timer->setInterval(25);
        struct State {
            int looks = 0;
            int framedAt = -1;
            bool done = false;
            QRect ownerFrame;  // the owner's frame and the window's frame size when last placed
            QSize size;
        };
        auto state = std::make_shared<State>();
        const auto look = [shown, owner, timer, state, place = std::move(place)] {
            if (state->done) return;
            const bool gone = !shown || !shown->isVisible() || shown->isMaximized() || shown->isFullScreen();
            const bool framed = !gone && WindowFramed(shown);
            const int look = state->looks++;
            // Placed again while it settles if its frame changed its size (a window that lays
            // itself out once shown, a title bar whose height comes late), or its owner is still
            // being placed (fitted once framed itself).
            const bool unsettled = place && framed && state->framedAt >= 0 &&
                                   (shown->frameGeometry().size() != state->size ||
                                    (owner && owner->frameGeometry() != state->ownerFrame));
            if (!gone && (look == 0 || (framed && state->framedAt < 0) || unsettled)) {
                if (place) place();
                state->size = shown->frameGeometry().size();
                if (owner) state->ownerFrame = owner->frameGeometry();
                FitWindowToScreen(shown);
            } else if (!gone && framed && shown->screen() &&
                       !shown->screen()->availableGeometry().contains(shown->frameGeometry())) {
                FitWindowToScreen(shown);
            }
            if (framed && state->framedAt < 0) state->framedAt = look;
            if (gone || state->looks >= 120 || (state->framedAt >= 0 && look - state->framedAt >= 20)) {
                state->done = true;
                timer->stop();
                timer->deleteLater();
            }
        };
        connect(timer, &QTimer::timeout, this, look);
        // The first look right after the show.
        QTimer::singleShot(0, timer, look);
        timer->start();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            const Qt::WindowType type = widget->windowType();
            if (widget->isWindow() && type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen &&
                !widget->isMaximized() && !widget->isFullScreen()) {
                std::function<void()> place;
                QWidget* owner = nullptr;
                if (const Placer* placer = PlacerOf(widget)) {
                    // It places itself (again in its show handler, right after this, when its size
                    // is still to change there).
                    QPointer<const Placer> kept(placer);
                    place = [kept] {
                        if (kept) kept->Place();
                    };
                    place();
                } else if (auto* dialog = qobject_cast<QDialog*>(widget);
                           dialog && dialog->isModal() && !dialog->testAttribute(Qt::WA_Moved)) {
                    // A modal dialog that Qt places itself opens over the window that asked for it
                    // (the active one), and does so again at every showing; on the screen's middle
                    // when that window is not shown (a message before the main window is).
                    QWidget* active = QApplication::activeWindow();
                    owner = active && active != dialog && active->isVisible()
                                ? active
                                : (dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr);
                    if (owner && !owner->isVisible()) owner = nullptr;
                    QPointer<QWidget> centred(dialog), on(owner);
                    place = [centred, on, toOwner = owner != nullptr] {
                        if (!centred) return;
                        if (!toOwner)
                            CentreOnScreen(centred);
                        else if (on)
                            CentreOnOwner(centred, on);
                    };
                    place();
                }
                FitWindowToScreen(widget);
                // Once more when the window manager has framed the window (its frame is known only
                // then, a little after the show), and after the show in any case: a window may place
                // itself in its own show handler (a remembered placement).
                FitWhenFramed(widget, std::move(place), owner);
            }
        }
        return false;
    }
};

}  // namespace

void PlaceWhenShown(QWidget* window, std::function<void()> place)
{
    if (!window) return;
    delete PlacerOf(window);
    new Placer(window, std::move(place));
}

bool PlacesItself(const QWidget* window) { return PlacerOf(window) != nullptr; }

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

constexpr char kCutCaption[] = "movaraCutCaption";
constexpr char kEveryTab[] = "movaraEveryTab";

class CutTabToolTips : public QObject {
public:
    explicit CutTabToolTips(QTabBar* tabs) : QObject(tabs), tabs_(tabs) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip) return false;
        auto* help = static_cast<QHelpEvent*>(event);
        const int index = tabs_->tabAt(help->pos());
        // A tab with a tooltip of its own shows that.
        if (index < 0 || !TabTextCut(tabs_, index) || !tabs_->tabToolTip(index).isEmpty()) return false;
        QToolTip::showText(help->globalPos(), QString(tabs_->tabText(index)).remove('&'), tabs_, tabs_->tabRect(index));
        return true;
    }

private:
    QTabBar* tabs_;
};

void ShowEveryTab(QTabWidget* pages)
{
    if (!pages || pages->tabBar()->property(kEveryTab).toBool()) return;
    QTabBar* tabs = pages->tabBar();
    tabs->setProperty(kEveryTab, true);
    pages->setUsesScrollButtons(false);
    pages->setElideMode(Qt::ElideRight);
    tabs->installEventFilter(new CutTabToolTips(tabs));
}

bool TabTextCut(const QTabBar* tabs, int index)
{
    if (!tabs || index < 0 || index >= tabs->count() || !tabs->isTabVisible(index)) return false;
    return TabWholeWidth(tabs, index) > tabs->tabRect(index).width();
}

void ShowWholeCaptionWhenCut(QWidget* control, const QString& whole, const QString& shown)
{
    if (!control) return;
    const bool cut = shown != whole;
    control->setProperty(kCutCaption, cut);
    control->setToolTip(cut ? whole : QString());
}

bool ToolTipShowsCutText(const QObject* watched)
{
    if (!watched) return false;
    if (watched->property(kCutCaption).toBool() || watched->property(kEveryTab).toBool()) return true;
    if (const auto* label = qobject_cast<const QLabel*>(watched); label && label->property(kEliding).toBool())
        return LabelTextCut(label);
    const QObject* parent = watched->parent();
    return parent && parent->property("movaraCutCellToolTips").toBool();
}

namespace {

bool StaysOnTop(const QWidget* w)
{
    if (!w || !w->isVisible() || !(w->windowFlags() & Qt::WindowStaysOnTopHint)) return false;
    const Qt::WindowType type = w->windowType();
    return type == Qt::Dialog || type == Qt::Window;
}

}  // namespace

QWidget* DialogOwner(QWidget* asked)
{
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) return modal;
    // A hidden window's question goes to the shown window it belongs to.
    QWidget* window = asked ? asked->window() : nullptr;
    while (window && !window->isVisible()) window = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    if (StaysOnTop(window)) return window;
    QWidget* active = QApplication::activeWindow();
    if (StaysOnTop(active)) return active;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (StaysOnTop(w)) return w;
    if (window) return window;
    if (active && active->isVisible()) return active;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && qobject_cast<QMainWindow*>(w)) return w;
    return asked ? asked->window() : nullptr;
}

void CentreOnOwner(QWidget* window, const QWidget* owner)
{
    if (!window || !owner || !owner->isVisible()) return;
    const QRect frame = owner->frameGeometry();
    // What the window's frame adds: its own where it is known, else that of its owner (the same
    // window manager draws both), else none.
    const bool framed = WindowFramed(window);
    const QRect ownerClient = owner->geometry();
    const QMargins margins = framed ? QMargins(window->geometry().left() - window->frameGeometry().left(),
                                               window->geometry().top() - window->frameGeometry().top(),
                                               window->frameGeometry().right() - window->geometry().right(),
                                               window->frameGeometry().bottom() - window->geometry().bottom())
                             : (window->windowFlags() & Qt::FramelessWindowHint)
                                 ? QMargins()
                                 : QMargins(ownerClient.left() - frame.left(), ownerClient.top() - frame.top(),
                                            frame.right() - ownerClient.right(), frame.bottom() - ownerClient.bottom());
    const QSize size = window->size().grownBy(margins);
    QRect placed(QPoint(frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2), size);
    if (const QScreen* screen = owner->screen()) {
        const QRect area = screen->availableGeometry();
        placed.moveLeft(std::clamp(placed.left(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
        placed.moveTop(std::clamp(placed.top(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    }
    // A second window centred on the same owner (two questions at once) lies a little lower right,
    // not exactly over the first.
    const auto taken = [window](const QPoint& at) {
        for (const QWidget* other : QApplication::topLevelWidgets())
            if (other != window && other->isVisible() && other->frameGeometry().topLeft() == at) return true;
        return false;
    };
    for (int n = 0; n < 10 && taken(placed.topLeft()); ++n) placed.translate(24, 24);
    const bool placedByQt = qobject_cast<QDialog*>(window) && !window->testAttribute(Qt::WA_Moved);
    // move() places the frame once it is known, else the client area.
    window->move(framed ? placed.topLeft() : placed.topLeft() + QPoint(margins.left(), margins.top()));
    if (placedByQt) window->setAttribute(Qt::WA_Moved, false);
}

void CentreOnScreen(QWidget* window)
{
    const QScreen* screen = window ? window->screen() : nullptr;
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // The frame where it is known; before that the client area is centred (it is centred again
    // once framed).
    const bool framed = WindowFramed(window);
    const QRect placed = framed ? window->frameGeometry() : window->geometry();
    const int left = std::max(area.left(), area.left() + (area.width() - placed.width()) / 2);
    const int top = std::max(area.top(), area.top() + (area.height() - placed.height()) / 2);
    const bool placedByQt = qobject_cast<QDialog*>(window) && !window->testAttribute(Qt::WA_Moved);
    window->move(left, top);
    if (placedByQt) window->setAttribute(Qt::WA_Moved, false);
}
