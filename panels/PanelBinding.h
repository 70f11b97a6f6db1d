// How a shown control panel meets the device: which components a user at an access level sees and
// may use, which of them the refresh follows, what the journal says of an object the device does
// not have, and the value a check box writes while an earlier write of its object is unconfirmed.
#pragma once

#include "canopen/DeviceHold.h"
#include "canopen/OdElement.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// What binding needs of a component: its kind, its object and, where the kind has them, whether
// it writes and the button's action.
struct PanelBindInput {
    int32_t tag = 0;
    int32_t index = 0, subindex = 0;
    bool editable = true;    // value field, check box
    int32_t buttonType = 0;  // button: 0 write the value, 1 load a parameter-set file
    std::string caption;     // for the journal
};

struct PanelBinding {
    bool bound = true;        // the register callback's answer (false marks the component unbound)
    bool visible = true;      // false: a Master-only object below the Master levels
    bool enabled = true;      // the component may act (a control that fails is kept visible)
    bool listed = false;      // the refresh follows it
    bool missing = false;     // the device has no such object: the hint and one journal entry
    bool unknownKind = false; // a control that is no component
};

// `e` is the current node's element of the component's object (nullptr when it has none); `level`
// the access level. Objects are looked up by buttons of type 0, value fields, sliders, check boxes
// and bound labels; panels and group boxes are bound without one. Writing components (a type-0
// button, a slider, an editable value field or check box) are enabled when the level may write the
// element: never a read-only one, a Master-only one at the Master levels. Parameter-set buttons
// are enabled at "Наладчик" and "Мастер" only; buttons of another type are refused.
PanelBinding BindPanelComponent(const PanelBindInput& c, const TOdElement* e, int level);

// The English journal line for an object that is not in the device's dictionary:
// "Can't find object [IIII.SS] binded to control panel <kind> '<caption>'".
std::string MissingObjectJournalText(const PanelBindInput& c);

// Whether the element's value was read in the node's present life: not before its last restart,
// nor with a restart the driver counted that the core has not taken in yet. A check box sets its
// bit only in such a value.
bool ReadInThisLife(int node, const TOdElement& e);
// Whether a check box's bit may be set in the element's value now: the value is read in the drive's
// present life, and a drive that restarted has been identified again as the device its tab shows (a
// device that restarted as another may answer the read before its identification ends).
bool CheckBoxWritable(int node, const TOdElement& e);

// Raw values of check-box writes not yet confirmed, per node and element: a second click on the
// same object before the device confirmed the first builds on the value queued, not on the value
// the program last read (which would undo the first click's bit). Each is kept with the drive's
// life it was built in (the driver's count of its restarts): after a restart it is no base.
//
// And the clicks held back: a click on a check box whose object's value is not read since the
// drive's last restart waits until a read of the new life has come, and sets its bit in that value.
class PanelWriteMemory {
public:
    // The value to change in the drive's life `life`: the one queued in that life while the
    // element's write is unconfirmed, else the element's own.
    uint32_t Base(int node, const TOdElement& e, uint32_t life) const;
    void Queued(int node, int32_t absIndex, uint32_t raw, uint32_t life);

    struct HeldClick {
        int node = 0;
        int32_t absIndex = -1;
        int32_t bitNum = 0;
        bool checked = false;
        std::string caption;  // the check box's, for the journal
        DeviceHold device;    // the device clicked
    };
    // The journal's line of a held click whose device has gone (off the network, restarted as
    // another device); empty while the device is there.
    static std::string LostText(const HeldClick& click);
    // Holds a click back; a later click on the same bit of the same object replaces it.
    void Hold(const HeldClick& click);
    std::vector<HeldClick>& Held() { return held_; }

    // The values queued are forgotten (a profile applied anew); the held clicks stay, each to be
    // written, or dropped and said, by the rule of its own.
    void ForgetQueued() { queued_.clear(); }

private:
    struct QueuedValue {
        uint32_t raw = 0;
        uint32_t life = 0;
    };
    std::map<std::pair<int, int32_t>, QueuedValue> queued_;
    std::vector<HeldClick> held_;
};
