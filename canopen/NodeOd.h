// The node table: one record per CANopen node number holding the node's object dictionary as the
// program keeps it (objects in index slots, one element per subindex, and a flat table from
// absolute index to element), built from the driver's element copies after a dictionary load.
//
// Ownership: the slots and the absolute-index table of a record live in a shared model. Freeing a
// record (node leaves, re-read, driver close) only drops the record's reference, so a long operation
// that took its own reference with ShareNodeOd keeps reading a valid model until it lets go.
//
// Threads: CO_OD and every function here are GUI thread only. A timer-thread operation takes what
// it needs on the GUI thread when it starts (ShareNodeOd or CopyNodeOd) and afterwards reads only
// its own record. Of a model it shares with the node table it may read the fields fixed at build
// (index, subindex, absolute index, type word, limits, default, text number, scale, group); the
// value, request status, flags and texts of a live model change on the GUI thread, so an operation
// that works with values uses its own CopyNodeOd.
#pragma once

#include "canopen/OdElement.h"
#include "canopen/TextBase.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One object: its elements by subindex. A slot with more than one element starts with its header
// (subindex 0). A position the driver delivered no element for holds a placeholder whose absolute
// index is -1 (see OdElementStored).
struct TOdIndexSlot {
    int32_t num_items = 0;
    std::vector<TOdElement> elements;  // num_items of them
};

// Where absolute index n lives. {-1, -1} for an element the model did not store (its subindex did
// not fit the object it came in, or it came before any object).
struct AbsIndexEntry {
    int32_t slot = -1;
    int32_t position = -1;
};

// The built part of a node's dictionary.
struct TOdModel {
    std::vector<TOdIndexSlot> index;  // index slots in the driver's order
    std::vector<AbsIndexEntry> abs;   // one per absolute index
};
using OdModelPtr = std::shared_ptr<TOdModel>;

// A dictionary holds at most this many elements (the element keeps its absolute index in 16 bits
// in the files that store it).
constexpr int32_t kMaxOdElements = 32767;
constexpr int kNodeCount = 128;
// A CANopen node number, 1 to 127: a node the table holds.
constexpr bool IsNodeNumber(int node) { return node > 0 && node < kNodeCount; }
constexpr int kControllerCheckObjects = 32;

// Results of the dictionary hash and controller checks.
enum : int32_t { OD_CHECK_NOT_DONE = -1, OD_CHECK_MISMATCH = 0, OD_CHECK_MATCH = 1, OD_CHECK_FAILED = 2 };

struct ControllerWords {
    uint16_t sub1 = 0;  // low 16 bits of 0x2100+k .01 as loaded
    uint16_t sub2 = 0;  // ... and of .02
};

struct TNodeRecord {
    TNodeRecord() = default;
    // A plain copy would leave unclear whether the model is shared or duplicated: say which with
    // ShareNodeOd or CopyNodeOd.
    TNodeRecord(const TNodeRecord&) = delete;
    TNodeRecord& operator=(const TNodeRecord&) = delete;
    TNodeRecord(TNodeRecord&&) = default;
    TNodeRecord& operator=(TNodeRecord&&) = default;

    int32_t num_items = 0;  // elements: absolute indices 0 .. num_items-1
    int32_t num_index = 0;  // index slots
    int32_t ready = 0;      // 1 when the model is built and valid
    uint8_t cached = 0;     // 1 when the driver's disk cache holds this dictionary
    OdModelPtr od;          // null while the record holds no model
    uint8_t hasGroupEnum = 0;  // 0x2534.01 names the group enumeration and some group is not 0
    int32_t groupEnum = ENUM_DEFAULT_GROUPS;
    int32_t hashCheck = OD_CHECK_NOT_DONE;
    int32_t controllerCheck = OD_CHECK_NOT_DONE;
    int32_t controllerMismatch = -1;  // k of the first mismatching object 0x2100+k, -1 none
    uint8_t identityChanged = 0;      // re-identification after programming found another device
    std::array<uint32_t, 4> hashWords{};  // 0x2007.01 .. .04 as loaded
    std::array<ControllerWords, kControllerCheckObjects> controllerWords{};
    uint32_t manufacturerKey = 0;  // 0x2600.01, 0 when the dictionary has none
    uint16_t scopeChannels = 4;    // oscilloscope channels of the node, 4..16

    // Slot s, nullptr outside the model.
    TOdIndexSlot* Slot(int32_t s);
    const TOdIndexSlot* Slot(int32_t s) const;
    // The element at a slot and position; nullptr outside the model or where the driver delivered
    // none.
    TOdElement* Element(int32_t slot, int32_t position);
    const TOdElement* Element(int32_t slot, int32_t position) const;
    // The element of an absolute index; nullptr outside 0 .. num_items-1 or when it was not stored.
    TOdElement* ElementAt(int32_t absIndex);
    const TOdElement* ElementAt(int32_t absIndex) const;
    // The table entry of an absolute index; nullptr outside 0 .. num_items-1.
    const AbsIndexEntry* AbsEntry(int32_t absIndex) const;
};

// The node table, indexed by node number, alive for the whole run.
extern std::array<TNodeRecord, kNodeCount> CO_OD;
// The record of the current node (CurrentNode) while its dictionary is ready to use, else null.
TNodeRecord* CurrentNodeRecord();

// A placeholder in a slot position the driver delivered nothing for has absolute index -1.
inline bool OdElementStored(const TOdElement& e) { return e.absIndex >= 0; }

// Builds the node's model from the driver's dictionary (the driver must hold it: after a load from
// the cache or the node). Replaces the record's model; other holders of the old one keep theirs.
void BuildNodeOd(uint8_t node);
// Drops the record's model: num_items, num_index and ready become 0. Check results and hash words
// stay. Also used for private copies.
void FreeNodeOd(TNodeRecord& record);
// The drive restarted: every value of the record counts as read before the restart until it is
// read again (OD_VALUE_BEFORE_RESTART).
void MarkValuesBeforeRestart(TNodeRecord& record);
// A deep copy for one operation: counts, ready, cached, the group enumeration and the manufacturer
// key, with a model of its own. Check results, hash and controller words, the identity flag and
// the channel count are not copied (they keep their defaults).
void CopyNodeOd(const TNodeRecord& source, TNodeRecord& destination);
// A record that shares the source's model (as CopyNodeOd copies the rest): the model stays alive
// while the returned record holds it, whatever happens to the source.
TNodeRecord ShareNodeOd(const TNodeRecord& source);

// Absolute index of the first element with that index and subindex (slots in order, their
// elements in order); -1 when there is none.
int32_t FindOdElement(int32_t index, int32_t subindex, const TNodeRecord& record);

// Sets every element's display name from its names: mode 0 full, English, short; mode 1 short,
// full, English; mode 2 English, full, short (the first non-empty); any other mode none. Then
// prepares the element texts in text language 0, 2 or 1 for modes 0, 1, 2 (0 otherwise), with the
// text base of the record's manufacturer key. Only for a ready record.
void SelectElementNames(int mode, TNodeRecord& record);

// The element's raw value in decimal, or the item of the enumeration that names it when the
// selected device's text base has that enumeration and the value is one of its items.
std::string ElementEnumValueText(uint8_t node, int32_t slot, int32_t position, int32_t enumId, int language);
// True when n is one of the enumeration's items.
bool EnumHasItem(const TSetContainer& enumeration, int64_t n);
