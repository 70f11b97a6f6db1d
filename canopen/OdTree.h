// A node's dictionary shown as a tree: the main window's object tree (groups and objects) and the
// check-box trees of the parameter-set windows, in which the user picks elements. Also the caption
// texts those trees and the comparison lists show for an element.
//
// Every tree item carries its record {kind, number} and its image number; the map keeps the
// records in item order (depth first, as the tree lists them) and, for check trees, the item of
// each absolute index. GUI thread only.
#pragma once

#include "canopen/NodeOd.h"

#include <QIcon>
#include <cstdint>
#include <string>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

enum : uint8_t {
    OD_TREE_GROUP = 0,    // number: the group (main tree in groups mode), else 0
    OD_TREE_OBJECT = 1,   // an object or a single element; number: absolute index of its first element
    OD_TREE_ELEMENT = 2,  // an element of an object; number: its absolute index
};

struct OdTreeRecord {
    uint8_t kind = OD_TREE_GROUP;
    int32_t number = 0;
};

struct OdTreeMap {
    std::vector<QTreeWidgetItem*> items;  // check trees: the item of each absolute index, or null
    std::vector<OdTreeRecord> records;    // one per tree item, in item order
    void Clear()
    {
        items.clear();
        records.clear();
    }
};

// One selection bit per element of a dictionary in absolute order (headers of objects included).
using CheckedVector = std::vector<bool>;

// How the main tree is built: 0 groups, 1 groups with objects, 2 objects without groups.
enum : int32_t { OD_TREE_MODE_GROUPS = 0, OD_TREE_MODE_GROUPS_OBJECTS = 1, OD_TREE_MODE_OBJECTS = 2 };
extern int32_t OdTreeMode;

// Images of the main tree: groups below 2, group 2, group 3 and other groups, objects of several
// elements and single elements.
enum : int {
    TREE_IMAGE_GROUP = 0,
    TREE_IMAGE_GROUP_LOW = 1,
    TREE_IMAGE_GROUP_2 = 2,
    TREE_IMAGE_GROUP_3 = 3,
    TREE_IMAGE_OBJECT = 4,
    TREE_IMAGE_ELEMENT = 5,
};
// Images of the check trees.
enum : int { CHECK_OFF = 0, CHECK_ON = 1, CHECK_PARTLY = 2, CHECK_DISABLED = 3 };
// The most elements a check tree shows: the windows that offer one refuse larger dictionaries.
constexpr int32_t kCheckTreeMaxElements = 5000;
// A check tree never marks a read-only element, nor one whose value is unknown (its read failed,
// or its file gave no number): such an element has no value worth writing anywhere.
bool CheckTreeDisabled(const TOdElement& e);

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

// "name [IIII,SS]" with the decimal separator between index and subindex.
std::string ElementCaption(const TOdElement& e);
// "name [IIII,SS]=value"; the value is "**********" for a Master-only element below levels 2 and 4.
std::string ElementValueCaption(const TOdElement& e, int accessLevel);
// " [IIII,SS] name, гр. group" with the group's text from the selected device's group enumeration
// ("_" when it has no such item).
std::string ElementGroupCaption(int32_t index, int32_t subindex, const std::string& displayName, int32_t group,
                                int textLanguage);
