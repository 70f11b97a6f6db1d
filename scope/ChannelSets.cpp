/*
 * Reads and writes numbered channel sets kept side by side in one XML file, each under its own
 * child of the root. Loading and saving both go through OpenDocument, whose three outcomes decide
 * what happens next: loading stops unless the file was read, while saving starts afresh when it is
 * missing and first keeps a copy aside when it is unreadable. Loading replaces bad numbers with
 * defaults or clamps them, so a partly wrong set still loads. Saving rewrites the whole document,
 * carrying the other sets over from the file just read. No state is held between calls.
 */
#include "scope/ChannelSets.h"

#include "common/Helpers.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "common/xmlParser.h"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <cmath>
#include <limits>

namespace {

// 24 * 60 * 60 * 1000, one day in milliseconds; a larger ScaleX is clamped to it.
constexpr int32_t kMsPerDivMax = 86400000;
constexpr int kDividerMax = 255;
constexpr int kTimeUnitsMax = 3;
constexpr int kTriggerModeMax = 13;

std::string SetName(int n) { return "Profile" + std::to_string(n); }

// Missing and Unreadable stay apart because saving may simply create a missing file, but must not
// replace an unreadable one before it has been kept aside.
enum class Document { Missing, Unreadable, Read };

// The file's `root`; a file above the size bound, damaged or without `root` is unreadable.
Document OpenDocument(const fs::path& file, XMLNode& root, std::string* error)
{
    std::error_code ec;
    if (!fs::exists(file, ec)) return Document::Missing;
    // A file that vanishes after the check above can pass here too; file_size then sets ec and the
    // result is Unreadable, not Missing.
    if (!IsRegularFileOrMissing(file)) {
        if (error) *error = PathText(file) + ": not a regular file";
        return Document::Unreadable;
    }
    const uintmax_t size = fs::file_size(file, ec);
    // Checked before parsing, so an oversized file is never loaded. ec comes first because size
    // means nothing after an error.
    if (ec || size > kChannelSetFileMaxBytes) {
        if (error) *error = PathText(file) + ": " + (ec ? ec.message() : "larger than " + std::to_string(kChannelSetFileMaxBytes) + " bytes");
        return Document::Unreadable;
    }
    try {
        root = LoadXmlFile(file);
    } catch (const XMLException& e) {
        if (error) *error = e.what();
        return Document::Unreadable;
    }
    return Document::Read;
}

// An integer attribute; `def` when it is missing or no integer.
int32_t IntAttribute(const XMLNode& node, const char* name, int32_t def)
{
    const char* text = node.findAttribute(name);
    int32_t value = 0;
    return text && TryStrToInt(text, value) ? value : def;
}

// Sets value and text as a pair, so the text always spells the number beside it. The bound is that
// of a float although the value is a double: "1e39" is finite here but above about 3.4e38, so def
// is taken. The result of parsing def is not looked at, so callers must pass a valid number.
void NumberAttribute(const XMLNode& node, const char* name, const char* def, double& value, std::string& text)
{
    const std::string stored = node.attributeText(name);
    double v = 0.0;
    if (StrToFloatAnySep(stored, v) && std::isfinite(v) && std::fabs(v) <= std::numeric_limits<float>::max()) {
        value = v;
        text = stored;
    } else {
        StrToFloatAnySep(def, value);
        text = def;
    }
}

LoadedChannel ReadItem(const XMLNode& item)
{
    LoadedChannel c;
    // The default -1 lies outside the slot range, so ReadChannelSet drops an item without a usable
    // Slot.
    c.slot = IntAttribute(item, "Slot", -1);
    c.enabled = IntAttribute(item, "enabled", 0) != 0;
    c.visible = IntAttribute(item, "visible", 0) != 0;
    c.absIndex = IntAttribute(item, "abs_index", -1);
    c.coIndex = IntAttribute(item, "co_index", -1);
    c.coSubindex = IntAttribute(item, "co_subindex", -1);
    NumberAttribute(item, "Scale", "100", c.scale, c.scaleText);
    NumberAttribute(item, "Offset", "0", c.offset, c.offsetText);
    const char* colour = item.findAttribute("Color");
    int64_t value = 0;
    // Parsed as 64 bits because colours above 2147483647 do not fit int32_t; the cast then keeps
    // the low 32 bits.
    c.color = colour && TryStrToInt64(colour, value) ? uint32_t(value) : 0xFFFFFF;
    return c;
}

ChannelSetTrigger ReadTrigger(const XMLNode& node)
{
    ChannelSetTrigger t;
    t.sourceType = IntAttribute(node, "sourceType", 0);
    t.channel = IntAttribute(node, "channel", 0);
    t.index = IntAttribute(node, "index", 0);
    t.subIndex = IntAttribute(node, "subIndex", 0);
    t.mode = IntAttribute(node, "mode", 0);
    // A mode the trigger does not know is no trigger.
    if (t.mode < 0 || t.mode > kTriggerModeMax) t.mode = 0;
    // Mode 3 takes neither limit, mode 5 only the minimum, mode 12 both.
    if (t.mode >= 4) t.minimum = node.attributeText("minimum");
    if (t.mode >= 12) t.maximum = node.attributeText("maximum");
    // Two different defaults: 25 when the attribute is absent, 0 when it is there but is no
    // integer.
    t.prehistory = node.findAttribute("prehistory") ? IntAttribute(node, "prehistory", 0) : 25;
    return t;
}

// The `value` of the set's first element of that name as an integer; `def` when none or no integer.
int32_t ValueOf(const XMLNode& set, const char* element, int32_t def)
{
    return IntAttribute(set.findChild(element), "value", def);
}

// A new last child with its attributes in the order given.
void AddElement(XMLNode& parent, const char* name, std::initializer_list<std::pair<const char*, std::string>> attributes)
{
    XMLNode node = parent.newChild(name);
    for (const auto& [attribute, value] : attributes) node.newAttribute(attribute, value);
}

}  // namespace

// Fills out only when the result is Loaded; on every other result the caller's set is left as it
// was.
ChannelSetRead ReadChannelSet(const fs::path& file, int n, LoadedChannelSet& out, std::string* error)
{
    XMLNode root;
    switch (OpenDocument(file, root, error)) {
    case Document::Missing: return ChannelSetRead::NoFile;
    case Document::Unreadable: return ChannelSetRead::Unreadable;
    case Document::Read: break;
    }
    const XMLNode set = root.findChild(SetName(n));
    if (set.isNull()) return ChannelSetRead::NoSet;
    // Counts all items, even those whose slot would be dropped below, and refuses the set whole
    // instead of loading a part of it.
    if (set.countChildrenNamed("OsItem") > kChannelSetItems) return ChannelSetRead::TooManyChannels;

    LoadedChannelSet loaded;
    int position = 0;
    // findChild moves position on, so repeating the same call gives the next OsItem. Items sharing
    // a slot are all kept, in file order.
    for (XMLNode item = set.findChild("OsItem", &position); !item.isNull(); item = set.findChild("OsItem", &position)) {
        const LoadedChannel c = ReadItem(item);
        if (c.slot >= 0 && c.slot < kChannelSetItems) loaded.channels.push_back(c);
    }
    // The time base and the divider as their edit boxes take them.
    loaded.msPerDiv = std::clamp(ValueOf(set, "ScaleX", 1000), 1, kMsPerDivMax);
    loaded.divider = std::clamp(ValueOf(set, "Delimiter", 1), 1, kDividerMax);
    const int32_t units = ValueOf(set, "TimeUnits", 0);
    // A choice and not a quantity, so 7 becomes 0 here, whereas a Delimiter of 300 is clamped to
    // 255.
    loaded.timeUnits = units >= 0 && units <= kTimeUnitsMax ? units : 0;
    loaded.trigger = ReadTrigger(set.findChild("Trigger"));
    out = std::move(loaded);
    return ChannelSetRead::Loaded;
}

// Entry n - 1 belongs to set n. It stays empty unless that set has exactly one LoadButtonHint; a
// missing file gives no hints and no log line.
std::array<std::optional<std::string>, kChannelSets> ReadChannelSetHints(const fs::path& file)
{
    std::array<std::optional<std::string>, kChannelSets> hints;
    XMLNode root;
    std::string error;
    const Document d = OpenDocument(file, root, &error);
    if (d == Document::Unreadable) LogLine(3, "LoadQuickOsHints: " + error);
    if (d != Document::Read) return hints;
    for (int n = 1; n <= kChannelSets; ++n) {
        const XMLNode set = root.findChild(SetName(n));
        if (set.countChildrenNamed("LoadButtonHint") != 1) continue;
        hints[size_t(n - 1)] = set.findChild("LoadButtonHint").attributeText("hint");
    }
    return hints;
}

ChannelSetSave SaveChannelSet(const fs::path& file, int n, const ChannelSet& set)
{
    ChannelSetSave result;
    XMLNode top = MakeXmlFileTop();
    XMLNode root = top.childAt(0);
    XMLNode old;
    std::string why;
    switch (OpenDocument(file, old, &why)) {
    case Document::Missing: break;
    case Document::Unreadable:
        // The other sets may still be wanted: the file is kept before a new one replaces it.
        LogLine(2, "SaveQuickOsProfile: " + why);
        result.keptAside = KeepDamagedFile(file);
        // Without a kept copy, writing would destroy the other sets, so the save ends here with
        // the file not replaced.
        if (result.keptAside.empty()) {
            result.unreadableLost = true;
            result.error = why;
            return result;
        }
        break;
    case Document::Read:
        // The sets read are written again in their order under a fresh declaration.
        top.childAt(0).deleteSubtree();
        // From here root must be the attached tree, since the fresh root it pointed to has just
        // been deleted.
        root = top.attachChild(old);
        // Searches from the start after each deletion, so duplicates of the set go as well.
        for (XMLNode same = root.findChild(SetName(n)); !same.isNull(); same = root.findChild(SetName(n)))
            same.deleteSubtree();
        break;
    }

    // Appended last: saving set 1 into a file holding 1, 2, 3 leaves the order 2, 3, 1. Lookup is
    // by name, so the order does not matter to the readers here.
    XMLNode profile = root.newChild(SetName(n));
    for (const ChannelSetItem& c : set.items) {
        AddElement(profile, "OsItem",
                   {{"Slot", std::to_string(c.slot)},
                    {"enabled", c.enabled ? "1" : "0"},
                    {"visible", c.visible ? "1" : "0"},
                    {"abs_index", std::to_string(c.absIndex)},
                    {"co_index", std::to_string(c.coIndex)},
                    {"co_subindex", std::to_string(c.coSubindex)},
                    {"Scale", c.scale},
                    {"Offset", c.offset},
                    {"Color", std::to_string(c.color)}});
    }
    AddElement(profile, "ScaleX", {{"value", set.scaleX}});
    AddElement(profile, "Delimiter", {{"value", set.delimiter}});
    AddElement(profile, "TimeUnits", {{"value", std::to_string(set.timeUnits)}});
    AddElement(profile, "LoadButtonHint", {{"hint", set.hint}});
    const ChannelSetTrigger& t = set.trigger;
    // Both limits are written for every mode, though ReadTrigger takes them only from modes 4 and
    // 12 upwards.
    AddElement(profile, "Trigger",
               {{"sourceType", std::to_string(t.sourceType)},
                {"channel", std::to_string(t.channel)},
                {"index", std::to_string(t.index)},
                {"subIndex", std::to_string(t.subIndex)},
                {"mode", std::to_string(t.mode)},
                {"minimum", t.minimum},
                {"maximum", t.maximum},
                {"prehistory", std::to_string(t.prehistory)}});

    try {
        SaveXmlFile(top, file);
    } catch (const XMLException& e) {
        // saved stays false, but keptAside may already be set, since the damaged file was dealt
        // with before this write.
        result.error = e.what();
        return result;
    }
    result.saved = true;
    return result;
}
