/*
 * Builds the object dictionary trees in a QTreeWidget, draws their icons and exchanges the check
 * marks with a vector of bits. Each item carries its record and its image number as item data, and
 * marks are read back from that number, not from Qt's own check states. The builders clear the
 * tree and the OdTreeMap together and fill both in step; TreeChecksToVector and VectorToTreeChecks
 * then reach items through map.items by absolute element index. The map therefore holds only until
 * its tree is cleared or rebuilt. Marks of parent items are derived from their children and have
 * to be recomputed after a child changes.
 */
#include "canopen/windows/OdTreeView.h"

#include "canopen/DeviceList.h"
#include "common/Language.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTreeWidget>

namespace {

// Roles from Qt::UserRole up are free for applications. All three are kept in column 0.
constexpr int kRoleImage = Qt::UserRole + 1;
constexpr int kRoleKind = Qt::UserRole + 2;
constexpr int kRoleNumber = Qt::UserRole + 3;

// ---- pictures ----

QPixmap Canvas()
{
    QPixmap pixmap(16, 16);
    // A new QPixmap has undefined contents, so the background must be cleared before drawing.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QIcon Folder(const QColor& body)
{
    QPixmap pixmap = Canvas();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor edge = body.darker(150);
    QPainterPath tab;
    // The tab reaches down to 6.5 and the body starts at 4.5. Drawing the body afterwards hides
    // the overlap and joins the two. Coordinates ending in .5 let a pen of width 1 cover whole
    // pixels.
    tab.addRoundedRect(QRectF(1.5, 2.5, 6, 4), 1, 1);
    p.fillPath(tab, body.darker(115));
    p.setPen(QPen(edge, 1));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(1.5, 4.5, 13, 9), 1.5, 1.5);
    p.setPen(QPen(body.lighter(135), 1));
    p.drawLine(QPointF(2.5, 6.5), QPointF(13.5, 6.5));
    return QIcon(pixmap);
}

QIcon Object()
{
    QPixmap pixmap = Canvas();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill(0x6f, 0x9f, 0xd8), edge(0x2e, 0x5c, 0x93);
    // Draws from back to front so that the nearest square covers the others. k = 2 lies at 5.5 and
    // is lightened to 130 percent, k = 1 at 3.5 to 120, and k = 0 at 1.5 has the plain colour.
    for (int k = 2; k >= 0; --k) {
        p.setPen(QPen(edge, 1));
        p.setBrush(k == 0 ? fill : fill.lighter(110 + 10 * k));
        p.drawRoundedRect(QRectF(1.5 + 2 * k, 1.5 + 2 * k, 9, 9), 1.5, 1.5);
    }
    return QIcon(pixmap);
}

QIcon Element()
{
    QPixmap pixmap = Canvas();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x2e, 0x7d, 0x32), 1));
    p.setBrush(QColor(0x81, 0xc7, 0x84));
    p.drawEllipse(QRectF(3.5, 3.5, 9, 9));
    return QIcon(pixmap);
}

QIcon CheckBox(int state)
{
    QPixmap pixmap = Canvas();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Off and disabled differ only in the colours of frame and fill; on and partly add a mark
    // inside.
    const bool disabled = state == CHECK_DISABLED;
    p.setPen(QPen(disabled ? QColor(0xb0, 0xb0, 0xb0) : QColor(0x50, 0x60, 0x70), 1));
    p.setBrush(disabled ? QColor(0xe8, 0xe8, 0xe8) : QColor(Qt::white));
    p.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 2, 2);
    if (state == CHECK_ON) {
        p.setPen(QPen(QColor(0x1b, 0x6e, 0xc2), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(4.5, 8), QPointF(7, 10.5), QPointF(11.5, 5)}));
    } else if (state == CHECK_PARTLY) {
        p.fillRect(QRectF(5, 5, 6, 6), QColor(0x1b, 0x6e, 0xc2));
    }
    return QIcon(pixmap);
}

// ---- items ----

QTreeWidgetItem* NewItem(QTreeWidget* tree, QTreeWidgetItem* parent, const std::string& title, OdTreeRecord record,
                         OdTreeMap& map)
{
    // Either constructor appends the item and hands it to the tree, which deletes it in clear.
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    item->setText(0, QString::fromStdString(title));
    item->setData(0, kRoleKind, record.kind);
    item->setData(0, kRoleNumber, record.number);
    // Parents are created before their children and siblings in order, so a record's index here
    // equals the position TreeItemOrder gives for its item.
    map.records.push_back(record);
    return item;
}

// Walks the tree in item order.
template <typename Fn>
bool WalkItems(QTreeWidgetItem* item, Fn& fn)
{
    // Visits a parent before its children. A true result from fn ends the walk at every level.
    if (fn(item)) return true;
    for (int i = 0; i < item->childCount(); ++i)
        if (WalkItems(item->child(i), fn)) return true;
    return false;
}

template <typename Fn>
void WalkTree(const QTreeWidget* tree, Fn fn)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (WalkItems(tree->topLevelItem(i), fn)) return;
}

// One object of a check tree under `parent` (null: top level); returns its last added item.
QTreeWidgetItem* AddCheckSlot(QTreeWidget* tree, QTreeWidgetItem* parent, const TOdIndexSlot& slot, bool objectItem,
                              OdTreeMap& map, int accessLevel)
{
    auto addElement = [&](QTreeWidgetItem* under, const TOdElement& e, uint8_t kind, const std::string& title) {
        QTreeWidgetItem* item = NewItem(tree, under, title, {kind, e.absIndex}, map);
        // Elements that cannot be checked get their own mark at once; later changes of state leave
        // it alone.
        SetItemImage(item, CheckTreeDisabled(e) ? CHECK_DISABLED : CHECK_OFF, true);
        // An element outside the map's range still gets its item, but the vector functions will
        // not find it.
        if (e.absIndex >= 0 && e.absIndex < static_cast<int32_t>(map.items.size())) map.items[e.absIndex] = item;
        return item;
    };
    const TOdElement* first = SlotFirstElement(slot);
    if (!first) return nullptr;
    // An object with a single element needs no header: its one item is of the object kind and
    // carries the element's mark.
    if (slot.num_items <= 1) return addElement(parent, *first, OD_TREE_OBJECT, ElementValueCaption(*first, accessLevel));

    QTreeWidgetItem* under = parent;
    QTreeWidgetItem* last = nullptr;
    if (objectItem) {
        // The header names the object; it has no mark of its own.
        under = NewItem(tree, parent, ElementCaption(*first), {OD_TREE_OBJECT, first->absIndex}, map);
        SetItemImage(under, CHECK_OFF, true);
        // If no element follows, the header itself is returned, so the caller can still update the
        // group above it.
        last = under;
    }
    // Entry 0 is left out of objects with several items. TreeChecksToVector and VectorToTreeChecks
    // start at the same place, and the three have to agree.
    for (size_t p = 1; p < slot.elements.size(); ++p)
        if (OdElementStored(slot.elements[p]))
            last = addElement(under, slot.elements[p], OD_TREE_ELEMENT,
                              ElementValueCaption(slot.elements[p], accessLevel));
    return last;
}

}  // namespace

// ---- images and records ----

QIcon TreeImage(int image)
{
    // Built on the first call and not at program start, because a QPixmap needs the application
    // object to exist. The position in the array is the image number; numbers outside 0 to 5 give
    // an empty icon.
    static const QIcon images[] = {
        Folder(QColor(0x8a, 0xb4, 0xe0)), Folder(QColor(0xb8, 0xc4, 0xd0)), Folder(QColor(0x9c, 0xd0, 0x8f)),
        Folder(QColor(0xf2, 0xc0, 0x7a)), Object(),                         Element(),
    };
    return image >= 0 && image < 6 ? images[image] : QIcon();
}

QIcon CheckImage(int state)
{
    // The order must follow the values of the CHECK_ constants, since the state is used as the
    // index.
    static const QIcon images[] = {CheckBox(CHECK_OFF), CheckBox(CHECK_ON), CheckBox(CHECK_PARTLY),
                                   CheckBox(CHECK_DISABLED)};
    return state >= 0 && state < 4 ? images[state] : QIcon();
}

// A missing item, or one without an image, gives -1, which matches no check state.
int ItemImage(const QTreeWidgetItem* item)
{
    if (!item) return -1;
    const QVariant v = item->data(0, kRoleImage);
    return v.isValid() ? v.toInt() : -1;
}

// The number is stored beside the icon because an icon cannot be turned back into a state.
// checkTree picks the picture set, as both sets count from 0.
void SetItemImage(QTreeWidgetItem* item, int image, bool checkTree)
{
    if (!item) return;
    item->setData(0, kRoleImage, image);
    item->setIcon(0, checkTree ? CheckImage(image) : TreeImage(image));
}

OdTreeRecord ItemRecord(const QTreeWidgetItem* item)
{
    OdTreeRecord r;
    if (!item) return r;
    r.kind = static_cast<uint8_t>(item->data(0, kRoleKind).toInt());
    r.number = item->data(0, kRoleNumber).toInt();
    return r;
}

// Counts from 0 with parents before children. With two groups of two objects each, the second
// group has position 3. An item that is not in the tree gives -1.
int TreeItemOrder(const QTreeWidget* tree, const QTreeWidgetItem* item)
{
    if (!tree || !item) return -1;
    int order = 0, found = -1;
    WalkTree(tree, [&](QTreeWidgetItem* i) {
        if (i == item) found = order;
        ++order;
        return found >= 0;
    });
    return found;
}

QTreeWidgetItem* TreeItemAtOrder(const QTreeWidget* tree, int order)
{
    if (!tree || order < 0) return nullptr;
    QTreeWidgetItem* found = nullptr;
    int k = 0;
    WalkTree(tree, [&](QTreeWidgetItem* i) {
        // Compares before counting, so order 0 is the first item. An order past the end leaves the
        // result null.
        if (k++ == order) found = i;
        return found != nullptr;
    });
    return found;
}

// ---- the main tree ----

bool BuildOdTree(const TNodeRecord& record, QTreeWidget* tree, int mode, OdTreeMap& map, int textLanguage)
{
    // Refuses before anything is cleared, so the earlier tree and its map stay usable.
    if (RefuseTreeNotReady(record) || !tree) return false;
    const TextBasePtr texts = CurrentTextBase();
    // Holds back repainting while items are added one by one; it must be switched on again before
    // returning.
    tree->setUpdatesEnabled(false);
    tree->clear();
    map.Clear();

    auto addObject = [&](QTreeWidgetItem* parent, const TOdIndexSlot& slot) {
        const TOdElement* first = SlotFirstElement(slot);
        if (!first) return;
        QTreeWidgetItem* item = NewItem(tree, parent, first->displayName, {OD_TREE_OBJECT, first->absIndex}, map);
        // The picture tells an object with a single element from one with several.
        SetItemImage(item, slot.num_items == 1 ? TREE_IMAGE_ELEMENT : TREE_IMAGE_OBJECT, false);
        item->setToolTip(0, QString::fromStdString(ElementCaption(*first)));
    };

    if (mode == OD_TREE_MODE_OBJECTS) {
        for (int32_t s = 0; s < record.num_index; ++s)
            if (const TOdIndexSlot* slot = record.Slot(s)) addObject(nullptr, *slot);
    } else {
        for (const int32_t g : OdGroups(record)) {
            const std::string title = OdGroupTitle(*texts, record.groupEnum, g, textLanguage, std::to_string(g));
            // The record carries the group number only when groups are the sole items. With
            // objects below them it is 0.
            QTreeWidgetItem* group = NewItem(tree, nullptr, title,
                                             {OD_TREE_GROUP, mode == OD_TREE_MODE_GROUPS ? g : 0}, map);
            SetItemImage(group, OdGroupImage(g), false);
            if (mode != OD_TREE_MODE_GROUPS_OBJECTS) continue;
            for (int32_t s = 0; s < record.num_index; ++s) {
                const TOdIndexSlot* slot = record.Slot(s);
                const TOdElement* first = slot ? SlotFirstElement(*slot) : nullptr;
                // An object belongs to the group of its first element, whatever groups its other
                // elements have.
                if (first && first->group == g) addObject(group, *slot);
            }
        }
    }
    tree->setUpdatesEnabled(true);
    return true;
}

// ---- check trees ----

bool BuildCheckTree(const TNodeRecord& record, QTreeWidget* tree, int mode, OdTreeMap& map, int textLanguage,
                    int accessLevel)
{
    if (RefuseTreeNotReady(record) || !tree) return false;
    // Group titles come from the text base of the record's own manufacturer key, whereas
    // BuildOdTree uses the current base.
    const TextBasePtr texts = TextBaseForKey(record.manufacturerKey);
    tree->setUpdatesEnabled(false);
    tree->clear();
    map.Clear();
    // One empty place per element, indexed by absIndex. A negative count is taken as 0, because
    // the cast would turn it into a huge size.
    map.items.assign(static_cast<size_t>(std::max(record.num_items, 0)), nullptr);

    // With any set, the group is ignored and every object is added.
    auto addSlots = [&](QTreeWidgetItem* parent, bool any, int32_t group) {
        for (int32_t s = 0; s < record.num_index; ++s) {
            const TOdIndexSlot* slot = record.Slot(s);
            const TOdElement* first = slot ? SlotFirstElement(*slot) : nullptr;
            if (!first || (!any && first->group != group)) continue;
            // In the groups mode elements hang directly under the group, without object headers.
            // Headers and groups start as off, so the update from the last item is what turns a
            // parent with only disabled children into a disabled one.
            if (QTreeWidgetItem* last = AddCheckSlot(tree, parent, *slot, mode != OD_TREE_MODE_GROUPS, map, accessLevel))
                UpdateParentCheckState(last);
        }
    };
    if (mode == OD_TREE_MODE_OBJECTS) {
        addSlots(nullptr, true, 0);
    } else {
        for (const int32_t g : OdGroups(record)) {
            QTreeWidgetItem* group =
                NewItem(tree, nullptr, OdGroupTitle(*texts, record.groupEnum, g, textLanguage, "_"), {OD_TREE_GROUP, 0}, map);
            SetItemImage(group, CHECK_OFF, true);
            addSlots(group, false, g);
        }
    }
    tree->setCurrentItem(nullptr);
    tree->clearSelection();
    tree->setUpdatesEnabled(true);
    return true;
}

// Sets the item, everything below it and also all its later siblings with their subtrees. Starting
// from the first top-level item covers the whole tree. Disabled items keep their mark, though
// their children are still visited. Parents above the starting item are not updated.
void SetTreeCheckState(QTreeWidgetItem* item, int state)
{
    for (; item; ) {
        if (ItemImage(item) != CHECK_DISABLED) SetItemImage(item, state, true);
        if (item->childCount() > 0) SetTreeCheckState(item->child(0), state);
        QTreeWidgetItem* parent = item->parent();
        // After the last sibling this index is out of range, and child or topLevelItem returns
        // null, which ends the loop. A top-level item must belong to a tree, as its treeWidget is
        // used here.
        const int next = parent ? parent->indexOfChild(item) + 1 : item->treeWidget()->indexOfTopLevelItem(item) + 1;
        item = parent ? parent->child(next) : item->treeWidget()->topLevelItem(next);
    }
}

// Climbs to the top level. Each parent is derived from its direct children alone, so the lower one
// has to be finished before the next is computed. A null item does nothing.
void UpdateParentCheckState(QTreeWidgetItem* item)
{
    for (QTreeWidgetItem* parent = item ? item->parent() : nullptr; parent; parent = parent->parent()) {
        bool allDisabled = true, anyOn = false, anyOff = false, anyPartly = false;
        for (int i = 0; i < parent->childCount(); ++i) {
            const int image = ItemImage(parent->child(i));
            allDisabled = allDisabled && image == CHECK_DISABLED;
            anyOn = anyOn || image == CHECK_ON;
            anyOff = anyOff || image == CHECK_OFF;
            anyPartly = anyPartly || image == CHECK_PARTLY;
        }
        // Disabled children do not count unless all are disabled: on with disabled gives on, off
        // with disabled gives off. On with off, or any partly marked child, gives partly.
        int state = CHECK_PARTLY;
        if (allDisabled) state = CHECK_DISABLED;
        else if (!anyOn && !anyPartly) state = CHECK_OFF;
        else if (!anyOff && !anyPartly) state = CHECK_ON;
        SetItemImage(parent, state, true);
    }
}

// The tree argument is not used, because the marks are reached through map.items.
void TreeChecksToVector(const TNodeRecord& record, const QTreeWidget*, const OdTreeMap& map, CheckedVector& out)
{
    // Every element starts as false, so those without an item or left out below stay unchecked.
    out.assign(static_cast<size_t>(std::max(record.num_items, 0)), false);
    for (int32_t s = 0; s < record.num_index; ++s) {
        const TOdIndexSlot* slot = record.Slot(s);
        if (!slot) continue;
        for (size_t p = slot->num_items > 1 ? 1 : 0; p < slot->elements.size(); ++p) {
            const TOdElement& e = slot->elements[p];
            if (!OdElementStored(e) || e.absIndex >= static_cast<int32_t>(out.size())) continue;
            const QTreeWidgetItem* item = e.absIndex < static_cast<int32_t>(map.items.size()) ? map.items[e.absIndex] : nullptr;
            // Only a full check mark counts. A missing item gives -1 and a disabled one its own
            // state, so both become false.
            out[e.absIndex] = ItemImage(item) == CHECK_ON;
        }
    }
}

void VectorToTreeChecks(const TNodeRecord& record, QTreeWidget* tree, const OdTreeMap& map, const CheckedVector& bits)
{
    if (tree) tree->setUpdatesEnabled(false);
    for (int32_t s = 0; s < record.num_index; ++s) {
        const TOdIndexSlot* slot = record.Slot(s);
        if (!slot) continue;
        QTreeWidgetItem* last = nullptr;
        for (size_t p = slot->num_items > 1 ? 1 : 0; p < slot->elements.size(); ++p) {
            const TOdElement& e = slot->elements[p];
            if (!OdElementStored(e) || CheckTreeDisabled(e)) continue;
            QTreeWidgetItem* item = e.absIndex < static_cast<int32_t>(map.items.size()) ? map.items[e.absIndex] : nullptr;
            if (!item) continue;
            // A vector shorter than the dictionary leaves the remaining elements off.
            const bool on = e.absIndex < static_cast<int32_t>(bits.size()) && bits[static_cast<size_t>(e.absIndex)];
            SetItemImage(item, on ? CHECK_ON : CHECK_OFF, true);
            // All items of one object share the same parent, so updating from any one of them is
            // enough.
            last = item;
        }
        // Stays null when the object had no item to set, and its parents are then left as they
        // are.
        UpdateParentCheckState(last);
    }
    if (tree) tree->setUpdatesEnabled(true);
}
