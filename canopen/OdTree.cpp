/*
 * Supplies the tree builders with groups, images and captions computed from a node's loaded
 * dictionary. A slot is represented by its first stored element, which also decides the slot's
 * group. Captions share one address format, and group names come from an enumeration lookup with a
 * caller-chosen fallback.
 */
#include "canopen/OdTree.h"

#include "canopen/DeviceList.h"
#include "canopen/ErrorReporter.h"
#include "common/Language.h"
#include "common/Numbers.h"

#include <map>

int32_t OdTreeMode = OD_TREE_MODE_GROUPS;

namespace {

std::string Address(const TOdElement& e)
{
    // Both parts are hexadecimal, padded to at least four and two digits: index 0x2001 with
    // subindex 10 and a comma separator gives "2001,0A".
    return FormatC("%04X", static_cast<unsigned>(e.index)) + DecimalSeparator.load() +
           FormatC("%02X", static_cast<unsigned>(e.subindex));
}

}  // namespace

// ---- what the trees are built from ----

const TOdElement* SlotFirstElement(const TOdIndexSlot& slot)
{
    for (const TOdElement& e : slot.elements)
        if (OdElementStored(e)) return &e;
    return nullptr;
}

// The groups of the slots in ascending order. Every group that holds an object gets an item, so no
// object is left out whatever its group number.
std::set<int32_t> OdGroups(const TNodeRecord& record)
{
    // The set both sorts and removes duplicates: slots in groups 5, 2, 5 yield 2, 5. Slots without
    // a stored element add nothing.
    std::set<int32_t> groups;
    for (int32_t s = 0; s < record.num_index; ++s)
        if (const TOdIndexSlot* slot = record.Slot(s))
            if (const TOdElement* e = SlotFirstElement(*slot)) groups.insert(e->group);
    return groups;
}

std::string OdGroupTitle(const TTextSetDimContainer& texts, int32_t groupEnum, int32_t group, int textLanguage,
                       const std::string& unnamed)
{
    if (const SetTextItem* item = EnumItem(texts, groupEnum, group)) return SelectLangText(*item, textLanguage);
    return unnamed;
}

int OdGroupImage(int32_t group)
{
    // Zero and negative groups land here too.
    if (group < 2) return TREE_IMAGE_GROUP_LOW;
    if (group == 2) return TREE_IMAGE_GROUP_2;
    if (group == 3) return TREE_IMAGE_GROUP_3;
    return TREE_IMAGE_GROUP;
}

bool RefuseTreeNotReady(const TNodeRecord& record)
{
    // Any ready value other than 1 counts as not ready, even when a dictionary is present.
    if (record.ready == 1 && record.od) return false;
    ReportError(TranslateText("Отображение списка объектов - словарь не готов").toStdString(), true);
    return true;
}

bool CheckTreeDisabled(const TOdElement& e)
{
    return (e.flags & OD_FLAG_READ_ONLY) || e.requestStatus == OD_REQUEST_ERROR;
}

// ---- captions ----

std::string ElementCaption(const TOdElement& e) { return e.displayName.str() + " [" + Address(e) + "]"; }

std::string ElementValueCaption(const TOdElement& e, int accessLevel)
{
    // Levels are compared for equality, not order, so level 3 still sees the asterisks.
    const bool hidden = (e.flags & OD_FLAG_MASTER_ONLY) && accessLevel != 2 && accessLevel != 4;
    return ElementCaption(e) + "=" + (hidden ? std::string("**********") : e.valueText.str());
}

std::string ElementGroupCaption(int32_t index, int32_t subindex, const std::string& displayName, int32_t group,
                                int textLanguage)
{
    // A temporary element that carries only the two numbers Address reads.
    TOdElement e;
    e.index = index;
    e.subindex = subindex;
    const int node = CurrentNode.load();
    // Node 0 is excluded along with out-of-range numbers; these use the default group enumeration
    // instead of indexing CO_OD.
    const int32_t groupEnum = node > 0 && node < kNodeCount ? CO_OD[node].groupEnum : ENUM_DEFAULT_GROUPS;
    const std::string groupText = OdGroupTitle(*CurrentTextBase(), groupEnum, group, textLanguage, "_");
    return " [" + Address(e) + "] " + displayName + TranslateText(", гр. ").toStdString() + groupText;
}
