/*
 * Turns a profile's XML document into records and back. ReadProfileFile and ReadProfilePreview
 * load a document through ReadRoot and pass its root element to ProfileFromXml or PreviewFromXml;
 * WriteProfileFile saves the document that ProfileToXml builds. Reading and writing walk the same
 * two tables, kCodes and kSettings, so an element has one name in both directions. An XMLException
 * from loading or saving ends here, as false or Failed with its text in *error. Nothing is
 * remembered between calls.
 */
#include "panels/ProfileFile.h"

#include "common/Images.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "panels/ComponentXml.h"

#include <algorithm>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

// The four identity codes with their "any" flags, in file order.
template <class Record>
struct CodeField {
    // Member pointers into Record let one table serve the full profile and the preview; a Record
    // must therefore have members of exactly these names.
    const char* name;
    int32_t Record::*code;
    bool Record::*any;
};
template <class Record>
constexpr CodeField<Record> kCodes[] = {
    {"Product_Code_Low", &Record::Product_Code_Low, &Record::Product_Code_Low_Any},
    {"Product_Code_High", &Record::Product_Code_High, &Record::Product_Code_High_Any},
    {"Revision_Number_Low", &Record::Revision_Number_Low, &Record::Revision_Number_Low_Any},
    {"Revision_Number_High", &Record::Revision_Number_High, &Record::Revision_Number_High_Any},
};

// The value elements of `Settings`, in file order; FirmwareFileMask follows them.
struct SettingField {
    const char* name;
    // The alternative held here decides how the number is stored: as it stands for an int32_t
    // member, as "not zero" for a bool member.
    std::variant<int32_t TProfileFields::*, bool TProfileFields::*> member;
    int32_t fallback;
};
// A new setting needs one row here and is then both read and written. The row order fixes the
// order in a written file; reading looks elements up by name.
const SettingField kSettings[] = {
    {"Edit_OsIndex1", &TProfileFields::Edit_OsIndex1, 0},
    {"Edit_OsSubindex1", &TProfileFields::Edit_OsSubindex1, 0},
    {"Edit_OsNextValueVarIndex", &TProfileFields::Edit_OsNextValueVarIndex, 0},
    {"Edit_OsNextValueVarSubindex", &TProfileFields::Edit_OsNextValueVarSubindex, 0},
    {"Edit_ControlIndex", &TProfileFields::Edit_ControlIndex, 0},
    {"Edit_ControlSubindex", &TProfileFields::Edit_ControlSubindex, 0},
    {"Edit_SamplingRateIndex", &TProfileFields::Edit_SamplingRateIndex, 0},
    {"Edit_SamplingRateSubindex", &TProfileFields::Edit_SamplingRateSubindex, 0},
    {"ScopeTriggerIndex", &TProfileFields::ScopeTriggerIndex, 0},
    {"LE_ReqDat1Index", &TProfileFields::LE_ReqDat1Index, 0},
    {"LE_ReqDat1Subindex", &TProfileFields::LE_ReqDat1Subindex, 0},
    {"LE_AnsDat1Index", &TProfileFields::LE_AnsDat1Index, 0},
    {"LE_AnsDat1Subindex", &TProfileFields::LE_AnsDat1Subindex, 0},
    {"LE_DataL1Index", &TProfileFields::LE_DataL1Index, 0},
    {"LE_DataL1Subindex", &TProfileFields::LE_DataL1Subindex, 0},
    {"LE_DataH1Index", &TProfileFields::LE_DataH1Index, 0},
    {"LE_DataH1Subindex", &TProfileFields::LE_DataH1Subindex, 0},
    {"CheckBoxFaultsEnumEnabled", &TProfileFields::CheckBoxFaultsEnumEnabled, 0},
    {"CB_FaultsLinkedEnum", &TProfileFields::CB_FaultsLinkedEnum, 0},
    {"CB_EventsLinkedEnum", &TProfileFields::CB_EventsLinkedEnum, 0},
    {"LE_Tests1Index", &TProfileFields::LE_Tests1Index, 0},
    {"LE_Tests1Subindex", &TProfileFields::LE_Tests1Subindex, 0},
    {"LE_Tests2Index", &TProfileFields::LE_Tests2Index, 0},
    {"LE_Tests2Subindex", &TProfileFields::LE_Tests2Subindex, 0},
    {"LE_Tests3Index", &TProfileFields::LE_Tests3Index, 0},
    {"LE_Tests3Subindex", &TProfileFields::LE_Tests3Subindex, 0},
    {"CpuType", &TProfileFields::CpuType, 1},
};
const char* const kFirmwareFileMask = "FirmwareFileMask";

// Is also called with the result of a findChild that found nothing, so a missing element, a
// missing attribute and a text that is no number all end in the fallback.
int32_t NumberOf(const XMLNode& e, const char* attribute, int32_t fallback)
{
    const char* text = e.findAttribute(attribute);
    return text ? StrToIntDef(text, fallback) : fallback;
}

// anyFallback decides what a code without an "any" attribute means: ProfileFromXml passes true,
// PreviewFromXml false. The two differ just for files that lack the attribute, as ProfileToXml
// writes it for each code.
template <class Record>
void ReadIdentity(const XMLNode& device, Record& r, bool anyFallback)
{
    for (const CodeField<Record>& f : kCodes<Record>) {
        const XMLNode e = device.findChild(f.name);
        r.*f.code = NumberOf(e, "value", 0);
        r.*f.any = NumberOf(e, "any", anyFallback ? 1 : 0) != 0;
    }
    r.VendorToken = ParseVendorToken(device.findChild("VendorToken").findAttribute("value"));
}

// A further panel's picture from its `backgroundImage` text; null for a missing, empty or
// undecodable text and for bytes that are no picture the toolkit reads.
QImage DecodeBackground(const XMLNode& panel)
{
    const char* text = panel.findChild(kBackgroundImageElement).textAt(0);
    std::string bytes;
    if (!text || !*text || !XMLParserBase64Tool::decode(text, bytes) || bytes.empty()) return QImage();
    return LoadImageFromMemory(bytes.data(), static_cast<qint64>(bytes.size()));
}

void SetValue(XMLNode& parent, const char* name, const std::string& value)
{
    parent.newChild(name).newAttribute("value", value);
}

// The root is assigned after LoadXmlFile has returned, so a failed load leaves it as it was.
// Exceptions of other types pass through to the caller.
bool ReadRoot(const std::filesystem::path& file, XMLNode& root, std::string* error)
{
    try {
        root = LoadXmlFile(file);
        return true;
    } catch (const XMLException& e) {
        if (error) *error = e.what();
        return false;
    }
}

}  // namespace

// Builds the value digit by digit: "1A" gives 1, then 1 * 16 + 10 = 26. One character that is no
// hexadecimal digit makes the whole result 0, wherever it stands.
uint32_t ParseVendorToken(const char* text)
{
    if (!text || !*text) return 0;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else return 0;
        // Held at 2^32, so a text of any length cannot overflow the 64 bits, and once there the
        // value stays there. "FFFFFFFF" is one below the cap and stays exact; "100000000" reaches
        // it and returns 0xFFFFFFFF. The loop goes on after the cap because a later wrong
        // character must still give 0.
        value = std::min<uint64_t>(value * 16 + static_cast<uint64_t>(digit), 0x100000000ull);
    }
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

std::string VendorTokenText(uint32_t key) { return FormatC("%08X", key); }

void ProfileFromXml(const XMLNode& root, TProfileFull& profile)
{
    ReadIdentity<TProfileFields>(root.findChild("Device"), profile, true);

    XMLNode settings = root.findChild("Settings");
    for (const SettingField& f : kSettings) {
        const int32_t v = NumberOf(settings.findChild(f.name), "value", f.fallback);
        // The cast takes the member's own type, so 2 read for a bool setting becomes true and is
        // written back as 1.
        std::visit([&](auto member) { profile.*member = static_cast<std::remove_reference_t<decltype(profile.*member)>>(v); },
                   f.member);
    }
    profile.FirmwareFileMask = settings.findChild(kFirmwareFileMask).attributeText("value");
    // Needs CpuType, so it must stay after the loop that reads the settings. A missing and an
    // empty mask are treated alike: an empty mask that was saved comes back as the default of the
    // processor type.
    if (profile.FirmwareFileMask.empty()) profile.FirmwareFileMask = DefaultFirmwareFileMask(profile.CpuType);

    XMLNode main = settings.findChild(kControlPanelElement);
    profile.MainPanel = main.isNull() ? EmptyControlPanel() : TControlPanel(main);
    // Without this a record that is filled a second time would keep its earlier panels in front of
    // the new ones.
    profile.Panels.clear();
    const XMLNode further = settings.findChild(kControlPanelsElement);
    // findChild moves the cursor past each match, so both calls in the loop must share it.
    int cursor = 0;
    for (XMLNode p = further.findChild(kControlPanelElement, &cursor); !p.isNull();
         p = further.findChild(kControlPanelElement, &cursor)) {
        TControlPanel panel(p);
        panel.Background = DecodeBackground(p);
        profile.Panels.push_back(std::move(panel));
    }
}

// Builds the tree top down and returns the declaration node, not `root`, which is its first child.
XMLNode ProfileToXml(const TProfileFull& profile)
{
    XMLNode top = MakeXmlFileTop();
    XMLNode root = top.childAt(0);

    XMLNode device = root.newChild("Device");
    for (const CodeField<TProfileFields>& f : kCodes<TProfileFields>) {
        XMLNode e = device.newChild(f.name);
        // The number is written even when "any" is set, so it is still there if the flag is
        // cleared later.
        e.newAttribute("value", std::to_string(profile.*f.code));
        e.newAttribute("any", profile.*f.any ? "1" : "0");
    }
    SetValue(device, "VendorToken", VendorTokenText(profile.VendorToken));

    XMLNode settings = root.newChild("Settings");
    for (const SettingField& f : kSettings) {
        const int32_t v = std::visit([&](auto member) { return static_cast<int32_t>(profile.*member); }, f.member);
        SetValue(settings, f.name, std::to_string(v));
    }
    SetValue(settings, kFirmwareFileMask, profile.FirmwareFileMask);

    XMLNode main = profile.MainPanel.Xml.deepCopy();
    // A main panel without XML still gets an empty element, so each written file has a
    // ControlPanel under Settings.
    if (main.isNull()) settings.newChild(kControlPanelElement);
    else settings.attachChild(main);
    // Further panels without XML are skipped. What is written is a panel's Xml; its decoded
    // Background is not encoded back.
    if (!profile.Panels.empty()) {
        XMLNode further = settings.newChild(kControlPanelsElement);
        for (const TControlPanel& p : profile.Panels)
            if (!p.Xml.isNull()) further.attachChild(p.Xml.deepCopy());
    }
    return top;
}

void PreviewFromXml(const XMLNode& root, TProfilePreview& preview) { ReadIdentity(root.findChild("Device"), preview, false); }

bool ReadProfileFile(const std::filesystem::path& file, TProfileFull& profile, std::string* error)
{
    XMLNode root;
    if (!ReadRoot(file, root, error)) return false;
    // Reads into a fresh record and replaces the caller's at the end, so nothing of the old
    // profile mixes with the new one. The two members that do not come from the file are carried
    // over first.
    TProfileFull read;
    ProfileFromXml(root, read);
    read.FileName = std::move(profile.FileName);
    read.RenamePanelIndex = profile.RenamePanelIndex;
    profile = std::move(read);
    return true;
}

// Walks the panels' trees with a list of open nodes instead of recursion, so deep nesting costs no
// call stack. The panel elements themselves are not counted, just what lies below them. A result
// of kProfileComponentsMax + 1 (2001) means "more than allowed", not an exact number.
int CountProfileComponents(const TProfileFull& profile)
{
    int count = 0;
    std::vector<XMLNode> open = {profile.MainPanel.Xml};
    for (const TControlPanel& panel : profile.Panels) open.push_back(panel.Xml);
    while (!open.empty() && count <= kProfileComponentsMax) {
        const XMLNode node = open.back();
        open.pop_back();
        if (node.isNull()) continue;
        for (int i = 0, n = node.childCount(); i < n && count <= kProfileComponentsMax; ++i) {
            const XMLNode child = node.childAt(i);
            const char* name = child.nodeName();
            if (name && IsComponentTag(ComponentTagOfElement(name))) ++count;
            // Added whether or not it is a component, since components may lie below an element
            // that is none.
            open.push_back(child);
        }
    }
    return count;
}

bool ReadProfilePreview(const std::filesystem::path& file, TProfilePreview& preview, std::string* error)
{
    XMLNode root;
    if (!ReadRoot(file, root, error)) return false;
    PreviewFromXml(root, preview);
    return true;
}

ProfileWriteResult WriteProfileFile(const std::filesystem::path& file, const TProfileFull& profile, bool overwrite,
                                    std::string* error)
{
    std::error_code ec;
    // exists() follows a link and is false for one whose target is gone; is_symlink() catches that
    // case, so such a link also counts as a taken name.
    if (!overwrite && (std::filesystem::exists(file, ec) || std::filesystem::is_symlink(file, ec)))
        return ProfileWriteResult::Exists;
    try {
        SaveXmlFile(ProfileToXml(profile), file);
        return ProfileWriteResult::Saved;
    } catch (const XMLException& e) {
        if (error) *error = e.what();
        return ProfileWriteResult::Failed;
    }
}

bool IsPlainProfileName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        // Where char is signed, the bytes of a non-ASCII UTF-8 name are negative and would fall
        // under 0x20; unsigned, they pass.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}
