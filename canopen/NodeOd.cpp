/*
 * Turns the driver's flat element list into the program's model of a node's dictionary, and looks
 * up, copies and names what the model holds. BuildNodeOd reads the list twice, first for the
 * manufacturer key that selects the text base, then to place the elements in slots; group texts
 * and display names follow once the model is in the record. The absolute-index table leads from a
 * list position to a slot and a position in it. Records can share one model, so an element changed
 * through one record is changed for the others too, while CopyNodeOd makes a separate model.
 */
#include "canopen/NodeOd.h"

#include "canopen/DeviceList.h"
#include "canopen/DriverBinding.h"
#include "canopen/ErrorReporter.h"
#include "canopen/OdElementCopy.h"
#include "canopen/RequestLayer.h"
#include "canopen/TypeWord.h"
#include "canopen/ValueTexts.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "common/UnitSettings.h"

std::array<TNodeRecord, kNodeCount> CO_OD;

TNodeRecord* CurrentNodeRecord()
{
    // The number is read once, so the range check and the table access use the same node even if
    // CurrentNode changes in between.
    const int node = CurrentNode.load();
    return IsNodeNumber(node) && CO_OD[node].ready == 1 ? &CO_OD[node] : nullptr;
}

namespace {

constexpr int32_t kHashObject = 0x2007;
constexpr int32_t kControllerObject = 0x2100;
constexpr int32_t kGroupEnumObject = 0x2534;
constexpr int32_t kManufacturerKeyObject = 0x2600;

// Fetches element n as the program keeps it; only the first failure of a build is reported, so a
// driver that lost the dictionary fills the journal with one row, not hundreds.
class ElementFetcher {
public:
    explicit ElementFetcher(uint8_t node) : node_(node) {}
    bool Fetch(int32_t n, TOdElement& e)
    {
        CO_OD_ELEM copy{};
        // The last argument asks for a report and turns false after the first failure. BuildNodeOd
        // uses one fetcher for both of its passes, so they share that single report.
        if (!CO_GET_OD_ELEMENT(node_, copy, n, !failed_)) {
            failed_ = true;
            return false;
        }
        CopyDriverElement(copy, n, e);
        return true;
    }

private:
    uint8_t node_;
    bool failed_ = false;
};

// A slot of `count` positions, each holding a placeholder until the driver delivers its element.
TOdIndexSlot MakeSlot(int32_t index, int32_t count)
{
    TOdIndexSlot slot;
    slot.num_items = count;
    slot.elements.resize(static_cast<size_t>(count));
    for (int32_t p = 0; p < count; ++p) {
        slot.elements[p].index = index;
        slot.elements[p].subindex = p;
        // A new element has absolute index 0, which would count as stored; -1 marks the position
        // as empty.
        slot.elements[p].absIndex = -1;
    }
    return slot;
}

// Keeps the values that the later checks need, as they were at load: 0x2007.03 goes to
// hashWords[2], and the low 16 bits of 0x2105.02 to controllerWords[5].sub2.
void KeepCheckWords(TNodeRecord& rec, const TOdElement& e)
{
    if (e.index == kHashObject && e.subindex >= 1 && e.subindex <= 4)
        rec.hashWords[e.subindex - 1] = static_cast<uint32_t>(e.value);
    const int32_t k = e.index - kControllerObject;
    if (k >= 0 && k < kControllerCheckObjects) {
        if (e.subindex == 1) rec.controllerWords[k].sub1 = static_cast<uint16_t>(e.value);
        if (e.subindex == 2) rec.controllerWords[k].sub2 = static_cast<uint16_t>(e.value);
    }
}

void TakeNames(TOdElement& e, const TTextSetDimContainer& texts)
{
    const auto text = texts.texts.find(e.textNumber);
    if (text != texts.texts.end()) {
        e.fullName = text->second.name;
        e.shortName = text->second.ShortText;
        e.engName = text->second.EngText;
    } else {
        // The underscore is not empty, so SelectElementNames shows it instead of looking for
        // another name.
        e.fullName = "_";
        e.shortName = "_";
        e.engName = "_";
    }
}

template <typename Fn>
void ForEachStored(TOdModel& model, Fn fn)
{
    for (TOdIndexSlot& slot : model.index)
        for (TOdElement& e : slot.elements)
            if (OdElementStored(e)) fn(e);
}

// Everything but the model and what belongs to the node itself (checks, identity, channels).
void CopyRecordHead(const TNodeRecord& source, TNodeRecord& destination)
{
    // Resets the destination first, which also drops its model: callers must set od after this
    // call, and source and destination must be different records.
    destination = TNodeRecord();
    destination.num_items = source.num_items;
    destination.num_index = source.num_index;
    destination.ready = source.ready;
    destination.cached = source.cached;
    destination.hasGroupEnum = source.hasGroupEnum;
    destination.groupEnum = source.groupEnum;
    destination.manufacturerKey = source.manufacturerKey;
}

}  // namespace

TOdIndexSlot* TNodeRecord::Slot(int32_t s)
{
    // The cast gives back the write access the caller already has, since this overload is chosen
    // for a non-const record; the checks stay in the const one.
    return const_cast<TOdIndexSlot*>(static_cast<const TNodeRecord*>(this)->Slot(s));
}

const TOdIndexSlot* TNodeRecord::Slot(int32_t s) const
{
    if (!od || s < 0 || s >= num_index || s >= static_cast<int32_t>(od->index.size())) return nullptr;
    return &od->index[s];
}

TOdElement* TNodeRecord::Element(int32_t slot, int32_t position)
{
    return const_cast<TOdElement*>(static_cast<const TNodeRecord*>(this)->Element(slot, position));
}

const TOdElement* TNodeRecord::Element(int32_t slot, int32_t position) const
{
    const TOdIndexSlot* s = Slot(slot);
    if (!s || position < 0 || position >= static_cast<int32_t>(s->elements.size())) return nullptr;
    const TOdElement& e = s->elements[position];
    // Placeholders are hidden here, so callers get either an element the driver delivered or null.
    return OdElementStored(e) ? &e : nullptr;
}

TOdElement* TNodeRecord::ElementAt(int32_t absIndex)
{
    return const_cast<TOdElement*>(static_cast<const TNodeRecord*>(this)->ElementAt(absIndex));
}

const TOdElement* TNodeRecord::ElementAt(int32_t absIndex) const
{
    const AbsIndexEntry* entry = AbsEntry(absIndex);
    if (!entry) return nullptr;
    // For an element that was not stored the entry is {-1, -1}, which Slot refuses, so the result
    // is null without a separate test.
    const TOdElement* e = Element(entry->slot, entry->position);
    return e && e->absIndex == absIndex ? e : nullptr;
}

const AbsIndexEntry* TNodeRecord::AbsEntry(int32_t absIndex) const
{
    if (!od || absIndex < 0 || absIndex >= num_items || absIndex >= static_cast<int32_t>(od->abs.size()))
        return nullptr;
    return &od->abs[absIndex];
}

void BuildNodeOd(uint8_t node)
{
    if (node >= kNodeCount) return;
    TNodeRecord& rec = CO_OD[node];
    // From here until ready is set again CurrentNodeRecord gives null for this node. FreeNodeOd
    // leaves the check results and the key, so they are reset below; cached, identityChanged and
    // scopeChannels keep their values.
    FreeNodeOd(rec);
    rec.groupEnum = ENUM_DEFAULT_GROUPS;
    rec.hashWords = {};
    rec.hashCheck = OD_CHECK_NOT_DONE;
    rec.controllerCheck = OD_CHECK_NOT_DONE;
    rec.controllerMismatch = -1;
    rec.controllerWords = {};
    rec.hasGroupEnum = 0;
    rec.manufacturerKey = 0;

    int32_t count = GetOdSize(node);
    if (count < 0) {
        ShowMessage(TranslateText("Ошибка при загрузке словаря объектов."));
        // With a count of 0 the build still runs to its end and leaves a ready record that has no
        // elements.
        count = 0;
    } else if (count > kMaxOdElements) {
        ReportError(FormatTranslated("Словарь объектов содержит %d элементов, допустимо не более %d. "
                                          "Словарь не загружен.",
                            count, kMaxOdElements),
                    true);
        count = 0;
    }

    auto model = std::make_shared<TOdModel>();
    // New entries are {-1, -1}, so an element skipped below needs no further marking.
    model->abs.resize(static_cast<size_t>(count));
    ElementFetcher fetcher(node);

    // The key can stand anywhere in the list, yet the texts of the first element already depend on
    // it, hence a pass of its own.
    for (int32_t n = 0; n < count; ++n) {
        TOdElement e;
        if (fetcher.Fetch(n, e) && e.index == kManufacturerKeyObject && e.subindex == 1)
            rec.manufacturerKey = static_cast<uint32_t>(e.value);
    }
    TextBasePtr texts = TextBaseForKey(rec.manufacturerKey);
    const int textMode = MainTextMode.load();

    int32_t lastSlot = -1;
    for (int32_t n = 0; n < count; ++n) {
        TOdElement e;
        if (!fetcher.Fetch(n, e)) continue;
        // A count header opens an object of count + 1 elements whatever its access class.
        const bool header = IsCountHeader(e.type);
        if (header || e.subindex == 0) {
            // The low byte of a header's type word is its highest subindex: 4 makes five
            // positions, 0 to 4. A plain element at subindex 0 makes an object of one position.
            model->index.push_back(MakeSlot(e.index, header ? (e.type & 0xFF) + 1 : 1));
            lastSlot = static_cast<int32_t>(model->index.size()) - 1;
        }
        // Taken afresh for each element, because adding a slot can move the vector's contents and
        // leave an older pointer dangling.
        TOdIndexSlot* slot = lastSlot >= 0 ? &model->index[lastSlot] : nullptr;
        // An element is read and written at its own index: one that follows another object's header
        // fits no object, as would be shown under one index and addressed at another.
        if (!slot || e.index != slot->elements[0].index || e.subindex < 0 || e.subindex >= slot->num_items ||
            OdElementStored(slot->elements[e.subindex])) {
            // Of two elements with the same subindex in one object the first stays and the second
            // ends here. The number n remains unused in the table, so the absolute indices after
            // it do not shift.
            LogLineF(3, "BuildNodeOd: node %d: element %d (%04X.%02X, type %04X) fits no object; not stored", node, n,
                     static_cast<unsigned>(e.index), static_cast<unsigned>(e.subindex), e.type);
            continue;
        }
        model->abs[n] = AbsIndexEntry{lastSlot, e.subindex};
        // The steps from here on read or complete e, so they must come before it is moved into its
        // slot.
        KeepCheckWords(rec, e);
        TakeNames(e, *texts);
        PrepareElementTexts(e, textMode, *texts);
        if (e.index == kGroupEnumObject && e.subindex == 1) {
            if (!TextBaseHasEnum(*texts, e.value)) {
                ReportError(TranslateText("Не найдено перечисление для формирования списка групп.").toStdString(), true);
                TextBaseAddEmptyEnum(rec.manufacturerKey, e.value);
                // The base is fetched again so that the rest of the build works with the one that
                // has the added enumeration. That enumeration is empty, so the groups get their
                // numbers as texts.
                texts = TextBaseForKey(rec.manufacturerKey);
            }
            rec.groupEnum = e.value;
            rec.hasGroupEnum = 1;
        }
        slot->elements[e.subindex] = std::move(e);
    }

    rec.od = std::move(model);
    // Counts the skipped elements too, since absolute indices follow the driver's numbering.
    rec.num_items = count;
    rec.num_index = static_cast<int32_t>(rec.od->index.size());
    // Must be set before SelectElementNames, which does nothing for a record that is not ready.
    rec.ready = 1;

    bool anyGroup = false;
    // Group texts wait for this point because 0x2534.01 may come after elements it applies to.
    // Element also needs the model and num_index already in the record.
    for (const AbsIndexEntry& entry : rec.od->abs) {
        TOdElement* e = rec.Element(entry.slot, entry.position);
        if (!e) continue;
        anyGroup = anyGroup || e->group != 0;
        if (const SetTextItem* item = EnumItem(*texts, rec.groupEnum, e->group))
            e->groupText = SelectLangText(*item, textMode);
        else
            e->groupText = std::to_string(e->group);
    }
    if (!anyGroup) rec.hasGroupEnum = 0;

    SelectElementNames(ProgramSettings.ProgLanguage == 1 ? 2 : 0, rec);
}

void FreeNodeOd(TNodeRecord& record)
{
    record.od.reset();
    record.num_items = 0;
    record.num_index = 0;
    record.ready = 0;
}

void MarkValuesBeforeRestart(TNodeRecord& record)
{
    if (!record.od) return;
    // An element already asked for again falls back to this state as well, because the drive has
    // restarted once more since. The marks also reach records that share the model.
    for (TOdIndexSlot& slot : record.od->index)
        for (TOdElement& e : slot.elements) e.valueLife = OD_VALUE_BEFORE_RESTART;
}

void CopyNodeOd(const TNodeRecord& source, TNodeRecord& destination)
{
    // CopyRecordHead empties the destination before it reads the source, so copying a record onto
    // itself would lose its contents.
    if (&source == &destination) return;
    OdModelPtr model = source.od ? std::make_shared<TOdModel>(*source.od) : nullptr;
    CopyRecordHead(source, destination);
    destination.od = std::move(model);
}

TNodeRecord ShareNodeOd(const TNodeRecord& source)
{
    TNodeRecord shared;
    CopyRecordHead(source, shared);
    shared.od = source.od;
    return shared;
}

int32_t FindOdElement(int32_t index, int32_t subindex, const TNodeRecord& record)
{
    for (int32_t s = 0; s < record.num_index; ++s) {
        const TOdIndexSlot* slot = record.Slot(s);
        if (!slot) break;
        // Placeholders carry the index and subindex of their position, so without the stored test
        // the search could stop at one and miss a real element in a later slot.
        for (const TOdElement& e : slot->elements)
            if (OdElementStored(e) && e.index == index && e.subindex == subindex) return e.absIndex;
    }
    return -1;
}

// Can be called again to switch the naming of a built dictionary, because the three source names
// stay untouched. If all three are empty, the display name is empty too.
void SelectElementNames(int mode, TNodeRecord& record)
{
    if (record.ready != 1 || !record.od) return;
    const TextBasePtr texts = TextBaseForKey(record.manufacturerKey);
    const int language = mode == 1 ? TEXT_LANG_RU_SHORT : mode == 2 ? TEXT_LANG_EN : TEXT_LANG_RU;
    ForEachStored(*record.od, [&](TOdElement& e) {
        auto firstOf = [&e](const ElementName& a, const ElementName& b, const ElementName& c) {
            e.displayName = !a.empty() ? a : !b.empty() ? b : c;
        };
        if (mode == 0) firstOf(e.fullName, e.engName, e.shortName);
        else if (mode == 1) firstOf(e.shortName, e.fullName, e.engName);
        else if (mode == 2) firstOf(e.engName, e.fullName, e.shortName);
        else e.displayName.clear();
        PrepareElementTexts(e, language, *texts);
    });
}

std::string ElementEnumValueText(uint8_t node, int32_t slot, int32_t position, int32_t enumId, int language)
{
    if (node >= kNodeCount) return std::string();
    const TOdElement* e = CO_OD[node].Element(slot, position);
    if (!e) return std::string();
    // The enumeration comes from the current text base, not from the one that the node's own
    // manufacturer key would select.
    const TextBasePtr texts = CurrentTextBase();
    if (const SetTextItem* item = EnumItem(*texts, enumId, e->value)) return SelectLangText(*item, language);
    return std::to_string(e->value);
}

bool EnumHasItem(const TSetContainer& enumeration, int64_t n)
{
    // The comparison is made in 64-bit signed numbers, so a negative or very large n is refused
    // and not wrapped to a valid position.
    return n >= 0 && n < static_cast<int64_t>(enumeration.size());
}
