// A node's dictionary shown as a tree: the main window's object tree and the check-box trees of the
// parameter-set windows. Every tree item carries its record {kind, number} and its image number; the
// map keeps the records in item order (depth first, as the tree lists them) and, for check trees,
// the item of each absolute index. GUI thread only.
#pragma once

#include "canopen/OdTree.h"

#include <QIcon>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

struct OdTreeMap {
    std::vector<QTreeWidgetItem*> items;  // check trees: the item of each absolute index, or null
    std::vector<OdTreeRecord> records;    // one per tree item, in item order
    void Clear()
    {
        items.clear();
        records.clear();
    }
};

QIcon TreeImage(int image);
QIcon CheckImage(int state);

// The image number of an item (-1 when it has none) and setting it (with the matching icon of the
// main tree's or the check trees' list).
int ItemImage(const QTreeWidgetItem* item);
void SetItemImage(QTreeWidgetItem* item, int image, bool checkTree);
OdTreeRecord ItemRecord(const QTreeWidgetItem* item);

// Position of an item in the tree's item order, -1 for none; and the item at a position.
int TreeItemOrder(const QTreeWidget* tree, const QTreeWidgetItem* item);
QTreeWidgetItem* TreeItemAtOrder(const QTreeWidget* tree, int order);

// Fills the main tree from a ready model (group texts from the selected device's text base in the
// text language). A model that is not ready is reported and the tree left as it was: false.
bool BuildOdTree(const TNodeRecord& record, QTreeWidget* tree, int mode, OdTreeMap& map, int textLanguage);

// Fills a check tree from a ready model (group texts from the model's own text base). Every item
// starts unchecked, elements that CheckTreeDisabled names disabled; `accessLevel` decides whether Master-only values
// are shown. False (reported) for a model that is not ready.
bool BuildCheckTree(const TNodeRecord& record, QTreeWidget* tree, int mode, OdTreeMap& map, int textLanguage,
                    int accessLevel);
// Sets the check state of the item, of each sibling after it and of all their children; disabled
// items keep theirs. Pass a parent's first child to set all of its children.
void SetTreeCheckState(QTreeWidgetItem* item, int state);
// Recomputes the parent's state from its children, and so on up to the root.
void UpdateParentCheckState(QTreeWidgetItem* item);
// The marks of the tree as one bit per absolute index of the model (false for headers of objects,
// for elements without an item and for read-only elements).
void TreeChecksToVector(const TNodeRecord& record, const QTreeWidget* tree, const OdTreeMap& map, CheckedVector& out);
// Marks the tree from the bits (disabled elements stay as they are) and recomputes the parents.
void VectorToTreeChecks(const TNodeRecord& record, QTreeWidget* tree, const OdTreeMap& map, const CheckedVector& bits);
