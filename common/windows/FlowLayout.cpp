/*
 * Lays out items in rows that wrap at the available width, and can put such a layout in the place
 * of a widget's horizontal box layout. Arrange works in two passes: it first splits the items into
 * rows, then sizes and positions each row. heightForWidth, rowsForWidth and setGeometry all go
 * through it, so the height reported for a width agrees with the places given at that width. No
 * rows are kept between calls; the state is the item list, the set of kept items and the vertical
 * spacing.
 */
#include "common/windows/FlowLayout.h"

#include <QBoxLayout>
#include <QStyle>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace {

// The layout's spacing, or the style's where none was set.
int SmartSpacing(const QLayout* layout, int set, QStyle::PixelMetric metric)
{
    if (set >= 0) return set;
    if (const QWidget* parent = layout->parentWidget()) return parent->style()->pixelMetric(metric, nullptr, parent);
    if (const QLayout* parent = qobject_cast<const QLayout*>(layout->parent())) return parent->spacing();
    return 6;
}

bool IsSpacer(QLayoutItem* item) { return item->spacerItem() != nullptr; }

// A hidden widget takes no room; a spacer takes what its row leaves.
bool TakesPart(QLayoutItem* item) { return IsSpacer(item) || !item->isEmpty(); }

}  // namespace

FlowLayout::FlowLayout(QWidget* parent) : QLayout(parent) {}

// The layout owns its items. takeAt returns null once the list is empty, which ends the loop;
// deleting an item that wraps a widget leaves the widget alone.
FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0)) delete item;
}

int FlowLayout::verticalSpacing() const
{
    return verticalSpacing_ >= 0 ? verticalSpacing_ : SmartSpacing(this, spacing(), QStyle::PM_LayoutVerticalSpacing);
}

void FlowLayout::addItem(QLayoutItem* item)
{
    if (!item) return;
    // A nested layout becomes a child of this one, through which it finds its parent widget; one
    // that already has a parent stays with it.
    if (QLayout* nested = item->layout(); nested && !nested->parent()) addChildLayout(nested);
    items_.append(item);
    invalidate();
}

// The mark is held by item, not by index, so it stays right when items before it are taken out.
// The widget must have been added first: otherwise it has no index and the call does nothing.
void FlowLayout::keepWithPrevious(QWidget* widget)
{
    const int index = indexOf(widget);
    if (index < 0) return;
    kept_.insert(items_[index]);
    invalidate();
}

int FlowLayout::count() const { return int(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const { return index >= 0 && index < items_.size() ? items_[index] : nullptr; }

// The item passes to the caller, who must delete it or add it to another layout.
QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= items_.size()) return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    // A pointer left in the set could match a later item allocated at the same address.
    kept_.remove(item);
    // Detached, so that deleting this layout does not delete the nested one with it.
    if (QLayout* nested = item->layout(); nested && nested->parent() == this) nested->setParent(nullptr);
    invalidate();
    return item;
}

// Spacers do not count: one that fills up a row does not make the whole layout ask for more width.
Qt::Orientations FlowLayout::expandingDirections() const
{
    for (QLayoutItem* item : items_)
        if (TakesPart(item) && !IsSpacer(item) && (item->expandingDirections() & Qt::Horizontal)) return Qt::Horizontal;
    return {};
}

int FlowLayout::heightForWidth(int width) const { return Arrange(QRect(0, 0, width, 0), nullptr, nullptr); }

int FlowLayout::rowsForWidth(int width) const
{
    int rows = 0;
    Arrange(QRect(0, 0, width, 0), nullptr, &rows);
    return rows;
}

// Wide enough for the widest item and as high as the tallest one; the height that further rows
// need is told by heightForWidth.
QSize FlowLayout::minimumSize() const
{
    QSize least(0, 0);
    for (QLayoutItem* item : items_)
        if (TakesPart(item) && !IsSpacer(item)) least = least.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return least + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // All items on one row.
    const int gap = SmartSpacing(this, spacing(), QStyle::PM_LayoutHorizontalSpacing);
    int width = 0, height = 0;
    bool first = true;
    for (QLayoutItem* item : items_) {
        if (!TakesPart(item)) continue;
        const QSize hint = item->sizeHint();
        if (IsSpacer(item)) {
            // A spacer adds its width but no gap, as in Arrange: controls of 40 and 30 around a
            // spacer of 10, with a gap of 6, give 40 + 10 + 30 + 6 = 86.
            width += hint.width();
            continue;
        }
        width += hint.width() + (first ? 0 : gap);
        height = std::max(height, hint.height());
        first = false;
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    QList<Placed> placed;
    Arrange(rect, &placed, nullptr);
    for (const Placed& p : placed) p.item->setGeometry(p.rect);
}

// Either pointer may be null. The items themselves are not moved here, so size queries can run it
// as well as setGeometry.
int FlowLayout::Arrange(const QRect& rect, QList<Placed>* placed, int* rowCount) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    const int room = std::max(0, area.width());
    const int gap = SmartSpacing(this, spacing(), QStyle::PM_LayoutHorizontalSpacing);
    const int rowGap = verticalSpacing();

    // The rows: the items in their order, a new row where the next control does not fit.
    struct Cell {
        QLayoutItem* item;
        int width;
    };
    std::vector<std::vector<Cell>> rows;
    int used = 0;             // the width of the current row's cells and gaps
    bool hasControl = false;  // the current row holds a control (not only spacers)
    for (int i = 0; i < items_.size(); ++i) {
        QLayoutItem* item = items_[i];
        if (!TakesPart(item)) continue;
        const int width = item->sizeHint().width();
        if (IsSpacer(item)) {
            if (rows.empty()) rows.emplace_back();
            rows.back().push_back({item, width});
            used += width;
            continue;
        }
        // The control and the controls kept with it go on one row.
        int run = width;
        for (int j = i + 1; j < items_.size(); ++j) {
            QLayoutItem* next = items_[j];
            if (IsSpacer(next) || !TakesPart(next)) continue;
            // Hidden items and spacers do not end the group; the first visible control that is not
            // kept does.
            if (!kept_.contains(next)) break;
            run += gap + next->sizeHint().width();
        }
        // A kept control starts no row, as its width was already counted in the run of the control
        // that leads its group.
        const bool keptWithPrevious = kept_.contains(item) && hasControl;
        // A row without a control takes the next one whatever its width, so an oversized control
        // leaves no empty row behind. With room 100, gap 6 and three controls of 40, the second
        // needs 40 + 6 + 40 = 86 and stays; the third would need 86 + 6 + 40 = 132 and starts a
        // row.
        if (rows.empty() || (hasControl && !keptWithPrevious && used + gap + run > room)) {
            // Spacers that ended the row go on before the control, pushing its row to the right.
            std::vector<Cell> carried;
            // Stops at the row's last control. Inserting at the front keeps several spacers in
            // their order.
            while (!rows.empty() && !rows.back().empty() && IsSpacer(rows.back().back().item)) {
                carried.insert(carried.begin(), rows.back().back());
                rows.back().pop_back();
            }
            rows.push_back(carried);
            used = 0;
            for (const Cell& c : carried) used += c.width;
            hasControl = false;
        }
        rows.back().push_back({item, width});
        used += width + (hasControl ? gap : 0);
        hasControl = true;
    }

    int y = area.y();
    int shownRows = 0;
    for (std::vector<Cell>& row : rows) {
        int total = 0, controls = 0;
        for (const Cell& c : row) {
            if (!IsSpacer(c.item)) ++controls;
            total += c.width;
        }
        total += std::max(0, controls - 1) * gap;
        // A control alone on a row too narrow for it gives way down to its minimum.
        if (total > room)
            for (Cell& c : row)
                if (!IsSpacer(c.item)) {
                    // Controls give way in order, each by what is still too much. With room 100,
                    // gap 6 and two kept controls of 70 with minimum 50, the total of 146 drops to
                    // 126 and then to 106; the last 6 stick out.
                    const int shrunk = std::max(c.item->minimumSize().width(), c.width - (total - room));
                    total -= c.width - shrunk;
                    c.width = shrunk;
                }
        // What the row leaves goes to its expanding items, each up to its maximum.
        int left = room - total;
        // Goes in rounds, because an item that reaches its maximum leaves its share to the others.
        // With 10 left for three items, each gets 3, then the least share of 1 gives the last
        // pixel to the first.
        while (left > 0) {
            std::vector<Cell*> growing;
            for (Cell& c : row)
                if ((c.item->expandingDirections() & Qt::Horizontal) && c.width < c.item->maximumSize().width())
                    growing.push_back(&c);
            if (growing.empty()) break;
            const int share = std::max(1, left / int(growing.size()));
            for (Cell* c : growing) {
                const int add = std::min({share, left, c->item->maximumSize().width() - c->width});
                c->width += add;
                left -= add;
                if (left == 0) break;
            }
        }
        int height = 0;
        for (const Cell& c : row) {
            if (IsSpacer(c.item)) continue;
            // The height may depend on the width, so this has to come after the shrinking and
            // growing.
            const int h = c.item->hasHeightForWidth() ? c.item->heightForWidth(c.width) : c.item->sizeHint().height();
            height = std::max({height, h, c.item->minimumSize().height()});
        }
        if (controls == 0) continue;  // spacers alone make no row
        if (shownRows > 0) y += rowGap;
        int x = area.x();
        bool first = true;
        for (const Cell& c : row) {
            if (!IsSpacer(c.item)) {
                if (!first) x += gap;
                first = false;
            }
            if (placed) placed->append({c.item, QRect(x, y, c.width, height)});
            x += c.width;
        }
        y += height;
        ++shownRows;
    }
    if (rowCount) *rowCount = shownRows;
    // Here y is the bottom of the last row, measured from below the top margin, so both margins
    // are added back. Without rows only the margins remain.
    return y - area.y() + m.top() + m.bottom();
}

FlowLayout* WrapRow(QWidget* container)
{
    auto* box = container ? qobject_cast<QBoxLayout*>(container->layout()) : nullptr;
    if (!box || (box->direction() != QBoxLayout::LeftToRight && box->direction() != QBoxLayout::RightToLeft)) return nullptr;
    const QMargins margins = box->contentsMargins();
    const int spacing = box->spacing();
    const QString name = box->objectName();
    QList<QLayoutItem*> items;
    while (QLayoutItem* item = box->takeAt(0)) items.append(item);
    // A widget takes only one layout, so the box must go before the new one is made. It is emptied
    // first, because a box layout deletes the items it still holds.
    delete box;
    auto* flow = new FlowLayout(container);
    flow->setObjectName(name);
    flow->setContentsMargins(margins);
    flow->setSpacing(spacing);
    // Nested layouts lost their parent when the box gave them up, so addItem adopts them.
    for (QLayoutItem* item : items) flow->addItem(item);
    // Its height follows its width: a container told to stay at its wished height would hold one
    // row only.
    QSizePolicy policy = container->sizePolicy();
    if (!(policy.verticalPolicy() & QSizePolicy::GrowFlag)) {
        policy.setVerticalPolicy(QSizePolicy::Preferred);
        container->setSizePolicy(policy);
    }
    // The layouts around it learn of its new sizes, also on a page not shown now.
    container->updateGeometry();
    for (QWidget* w = container->parentWidget(); w; w = w->parentWidget())
        if (QLayout* layout = w->layout()) layout->invalidate();
    return flow;
}
