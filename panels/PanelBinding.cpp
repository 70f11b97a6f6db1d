/*
 * Decides how a panel component meets its dictionary element, and remembers panel writes that are
 * still on their way. BindPanelComponent sorts by kind first, then looks at the element and the
 * access level. PanelWriteMemory keeps the last raw value queued per node and object, and the held
 * check box clicks, one per bit.
 */
#include "panels/PanelBinding.h"

#include "canopen/AccessLevels.h"
#include "canopen/NetworkCore.h"
#include "common/Language.h"
#include "common/Numbers.h"
#include "panels/ComponentXml.h"

namespace {

const char* JournalKindName(int32_t tag)
{
    switch (tag) {
    case TAG_BUTTON: return "button";
    case TAG_VARIABLE: return "variable";
    case TAG_SLIDER: return "slider";
    case TAG_CHECKBOX: return "check box";
    case TAG_LABEL: return "label";
    default: return "component";
    }
}

}  // namespace

PanelBinding BindPanelComponent(const PanelBindInput& c, const TOdElement* e, int level)
{
    PanelBinding b;
    bool looksUp = true;
    bool writes = false;
    switch (c.tag) {
    case TAG_PANEL:
        b.listed = true;
        return b;
    case TAG_GROUPBOX: return b;
    case TAG_BUTTON:
        // Settled before the element is looked at, since loading a file needs no object; a missing
        // one is not reported for such a button.
        if (c.buttonType == 1) {
            b.enabled = LevelAllowsKind1PanelButtons(level);
            return b;
        }
        if (c.buttonType != 0) {
            b.bound = false;
            return b;
        }
        writes = true;
        break;
    case TAG_VARIABLE:
    case TAG_CHECKBOX:
        b.listed = true;
        writes = c.editable;
        break;
    case TAG_SLIDER:
        b.listed = true;
        writes = true;
        break;
    case TAG_LABEL:
        // An unbound label leaves before the element tests, so its zero address is not taken for a
        // missing object.
        looksUp = c.index >= 1 && c.subindex > 0;
        b.listed = looksUp;
        break;
    default:
        b.bound = false;
        b.unknownKind = true;
        return b;
    }
    if (!looksUp) return b;
    // Hides the component instead of marking it missing, as the object does exist.
    if (e && (e->flags & OD_FLAG_MASTER_ONLY) && !LevelShowsMasterOnly(level)) {
        b.bound = b.visible = b.listed = false;
        return b;
    }
    if (!e) {
        b.bound = b.listed = false;
        b.missing = true;
        return b;
    }
    if (writes) b.enabled = LevelMayWriteElement(level, e->flags);
    return b;
}

std::string MissingObjectJournalText(const PanelBindInput& c)
{
    return FormatC("Can't find object [%04X.%02X] binded to control panel %s '%s'", static_cast<unsigned>(c.index),
                   static_cast<unsigned>(c.subindex), JournalKindName(c.tag), c.caption.c_str());
}

bool ReadInThisLife(int node, const TOdElement& e)
{
    return e.valueLife == OD_VALUE_OF_THIS_LIFE && !RestartNotTakenIn(node);
}

bool CheckBoxWritable(int node, const TOdElement& e)
{
    // The range tests must stand before the indexing below; && stops at the first that fails.
    return ReadInThisLife(node, e) && node > 0 && node < static_cast<int>(NodeInfoState.size()) &&
           NodeInfoState[static_cast<size_t>(node)] != NODE_INFO_RESTARTED;
}

std::string PanelWriteMemory::LostText(const HeldClick& click)
{
    const std::string cause = click.device.ChangeText();
    // The check box's caption: the device's dictionary may be gone with it.
    return cause.empty() ? std::string() : "'" + click.caption + "': " + cause;
}

uint32_t PanelWriteMemory::Base(int node, const TOdElement& e, uint32_t life) const
{
    // A queued value counts only while the element's write is pending and the life matches. With
    // value 0 and a queued 1, setting bit 1 from this base gives 3; from the element's value it
    // would give 2 and lose the first click.
    if (e.flags & OD_FLAG_WRITE_PENDING)
        if (auto it = queued_.find({node, e.absIndex}); it != queued_.end() && it->second.life == life) return it->second.raw;
    return static_cast<uint32_t>(e.value);
}

void PanelWriteMemory::Queued(int node, int32_t absIndex, uint32_t raw, uint32_t life)
{
    // A later value for the same object replaces the earlier one, together with its life.
    queued_[{node, absIndex}] = {raw, life};
}

void PanelWriteMemory::Hold(const HeldClick& click)
{
    for (HeldClick& h : held_)
        if (h.node == click.node && h.absIndex == click.absIndex && (h.bitNum & 31) == (click.bitNum & 31)) {
            h = click;
            return;
        }
    held_.push_back(click);
}
