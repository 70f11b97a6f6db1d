// What a node's dictionary shown as a tree is made of: the main window's object tree (groups and
// objects) and the check-box trees of the parameter-set windows, in which the user picks elements;
// the trees themselves are built by canopen/windows/OdTreeView.h. Also the caption texts those
// trees and the comparison lists show for an element.
#pragma once

#include "canopen/NodeOd.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

enum : uint8_t {
    OD_TREE_GROUP = 0,    // number: the group (main tree in groups mode), else 0
    OD_TREE_OBJECT = 1,   // an object or a single element; number: absolute index of its first element
    OD_TREE_ELEMENT = 2,  // an element of an object; number: its absolute index
};

struct OdTreeRecord {
    uint8_t kind = OD_TREE_GROUP;
    int32_t number = 0;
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

// ---- what the trees are built from (canopen/windows/OdTreeView.h builds them) ----

// The element that stands for a slot: its first stored one; null when none is stored.
const TOdElement* SlotFirstElement(const TOdIndexSlot& slot);
// The groups of the slots in ascending order. Every group that holds an object gets an item, so no
// object is left out whatever its group number.
std::set<int32_t> OdGroups(const TNodeRecord& record);
// The text of a group from a group enumeration, `unnamed` when the enumeration has no such item.
std::string OdGroupTitle(const TTextSetDimContainer& texts, int32_t groupEnum, int32_t group, int textLanguage,
                         const std::string& unnamed);
// The tree image of a group.
int OdGroupImage(int32_t group);
// A model that is not ready (or has no dictionary) is reported: true then.
bool RefuseTreeNotReady(const TNodeRecord& record);

// "name [IIII,SS]" with the decimal separator between index and subindex.
std::string ElementCaption(const TOdElement& e);
// "name [IIII,SS]=value"; the value is "**********" for a Master-only element below levels 2 and 4.
std::string ElementValueCaption(const TOdElement& e, int accessLevel);
// " [IIII,SS] name, гр. group" with the group's text from the selected device's group enumeration
// ("_" when it has no such item).
std::string ElementGroupCaption(int32_t index, int32_t subindex, const std::string& displayName, int32_t group,
                                int textLanguage);
