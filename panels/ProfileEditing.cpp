/*
 * Converts between a profile's stored codes and the texts a user sees or types, and chooses file
 * names under which profiles are saved. Typed input that can be refused comes back as an empty
 * optional, so the caller can tell it from a valid zero. Texts of manufacturer keys come from text
 * bases, which KeyTextBase loads from disk on demand. SaveUnderFreeName builds each candidate with
 * FitProfileName and lets the store decide whether it is taken.
 */
#include "panels/ProfileEditing.h"

#include "canopen/NodeIdentity.h"
#include "common/Cp1251.h"
#include "common/Helpers.h"
#include "common/Language.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "panels/ProfileFile.h"
#include "panels/ProfileStore.h"

#include <system_error>

namespace {

// Two genders, because the Russian word must agree with its column's noun. The strings are only
// marked here and are translated at each use by Tr.
const char* const kAnyMale = TRANSLATABLE("Любой");
const char* const kAnyFemale = TRANSLATABLE("Любая");

std::string Tr(const char* russian) { return TranslateText(std::string(russian)); }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// A character a file name of ours cannot hold: the separators of both systems, the characters
// Windows refuses, control characters.
bool IsNameBreaker(char c)
{
    // Through the unsigned value, the bytes of UTF-8 letters lie above 0x7F and do not count as
    // control characters.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
           c == '>' || c == '|';
}

}  // namespace

namespace {

// The name of a device type in the base of the key; a key without a base is not given an empty one.
std::string TypeNameOfKey(uint16_t type, uint32_t key)
{
    // This call also loads the key's base if its file exists, so filling a grid row may read the
    // disk.
    if (KeyTextBase(key)) return DeviceTypeName(type, key);
    return TranslateText(std::string("Неизв. устройство (")) + FormatC("%04X)", type);
}

}  // namespace

std::array<std::string, kProfileGridColumns> ProfileGridRow(const TProfilePreview& p)
{
    const auto code = [](int32_t v) { return static_cast<uint16_t>(v & 0xFFFF); };
    // The order of the cells must match ProfileGridHeader.
    return {p.FileName,
            p.Product_Code_Low_Any ? Tr(kAnyMale) : TypeNameOfKey(code(p.Product_Code_Low), p.VendorToken),
            p.Product_Code_High_Any ? Tr(kAnyFemale) : HwVersionText(code(p.Product_Code_High)),
            p.VendorToken == 0 ? Tr(kAnyMale) : VendorTokenText(p.VendorToken),
            p.Revision_Number_Low_Any ? Tr(kAnyFemale) : SwVersionText(code(p.Revision_Number_Low)),
            p.Revision_Number_High_Any ? Tr(kAnyFemale) : SwDateText(code(p.Revision_Number_High))};
}

std::array<std::string, kProfileGridColumns> ProfileGridHeader()
{
    return {Tr(TRANSLATABLE("Имя файла")), Tr(TRANSLATABLE("Тип устройства")), Tr(TRANSLATABLE("Апп. версия")),
            Tr(TRANSLATABLE("Ключ пр-ля")),  Tr(TRANSLATABLE("Версия ПО")),      Tr(TRANSLATABLE("Дата"))};
}

std::string IndexText(int32_t index) { return FormatC("%04X", static_cast<uint32_t>(index)); }
std::string SubindexText(int32_t subindex) { return FormatC("%02X", static_cast<uint32_t>(subindex)); }
// Unlike the two above, this keeps 16 bits only: -1 gives FFFF, not eight digits.
std::string CodeText(int32_t code) { return FormatC("%04X", static_cast<uint32_t>(code) & 0xFFFFu); }

SwVersionParts SplitSwVersion(uint16_t version)
{
    const std::string text = SwVersionText(version);  // "v.12.34"
    // The fixed offsets depend on the form "v.12.34", which splits into "12" and "34".
    return {text.substr(2, 2), text.substr(5, 2)};
}

uint16_t JoinSwVersion(std::string_view high, std::string_view low)
{
    // Both parts are hexadecimal: "12" and "34" join to 0x1234. The masks keep an overlong part
    // from spilling into the other byte.
    return static_cast<uint16_t>(((HexTextToInt(high) & 0xFF) << 8) | (HexTextToInt(low) & 0xFF));
}

SwDateParts SplitSwDate(uint16_t date)
{
    // The year since 2000 is in bits 9-14, the month in bits 5-8 and the day in bits 0-4: 0x30CF
    // gives 2024, 06 and 15. Bit 15 is ignored.
    return {FormatC("%d", ((date >> 9) & 0x3F) + 2000), FormatC("%02d", (date >> 5) & 0xF), FormatC("%02d", date & 0x1F)};
}

std::string SwDateCodeText(uint16_t date) { return FormatC("%X", date); }

std::optional<uint32_t> TypedVendorKey(std::string_view text)
{
    // An empty field means key 0, which fits any manufacturer; a text that is not exactly eight
    // hexadecimal digits is refused instead.
    if (text.empty()) return 0u;
    if (text.size() != 8) return std::nullopt;
    for (const char c : text)
        if (!IsHexDigit(c)) return std::nullopt;
    return ParseVendorToken(std::string(text).c_str());
}

TextBasePtr KeyTextBase(uint32_t key)
{
    TextBasePtr base = FindTextBase(key);
    // A base without sets counts as not loaded. If loading fails too, the result is null or that
    // empty base, so callers must check for both.
    if (!base || base->sets.empty()) {
        std::error_code ec;
        if (fs::exists(AppPath(TextBaseFileName(key)), ec) && LoadTextBase(key)) base = FindTextBase(key);
    }
    return base;
}

std::vector<std::string> DeviceTypeListTexts(const TTextSetDimContainer& base, int language)
{
    std::vector<std::string> out;
    // A base without the device type set gives an empty list.
    if (const auto types = base.sets.find(ENUM_DEVICE_TYPES); types != base.sets.end())
        for (const SetTextItem& item : types->second) out.push_back(SelectLangText(item, language));
    return out;
}

std::vector<std::string> EnumerationListTexts(const TTextSetDimContainer& base, int language)
{
    std::vector<std::string> out;
    out.reserve(base.sets.size());
    for (const auto& [id, items] : base.sets) {
        // A set with id 5 and the items Off and On reads "5 :Off/On/".
        std::string line = std::to_string(id) + " :";
        for (const SetTextItem& item : items) line += SelectLangText(item, language) + "/";
        out.push_back(std::move(line));
    }
    return out;
}

std::optional<std::string> TypedProfileFileName(std::string_view typed)
{
    // The two directory names are refused before ".xml" is added, since "..xml" would no longer be
    // recognised as one.
    if (typed == "." || typed == ".." || !IsPlainProfileName(typed)) return std::nullopt;
    std::string name = std::string(typed) + ".xml";
    // The limit counts characters, not bytes, and includes the extension.
    if (Utf8Length(name) > kProfileNameMax) return std::nullopt;
    return name;
}

std::string FitProfileName(std::string_view base, std::string_view suffix)
{
    std::string clean = SanitizeFileName(base);
    for (char& c : clean)
        if (IsNameBreaker(c)) c = '_';
    // The suffix is reserved first, so shortening never cuts the number or the extension: "12.xml"
    // leaves 93 characters for the base.
    const size_t room = kProfileNameMax > Utf8Length(suffix) ? kProfileNameMax - Utf8Length(suffix) : 0;
    if (Utf8Length(clean) > room) clean = Utf8Left(clean, room);
    // A base with nothing usable left still yields a name.
    if (clean.empty() || clean == "." || clean == "..") return std::string(1, '_');
    return clean;
}

TProfileFull BlankProfile()
{
    TProfileFull p;
    // A new record carries the default mask of CpuType 1; here the mask is emptied while CpuType
    // stays 1.
    p.FirmwareFileMask.clear();
    return p;
}

std::optional<std::string> SaveUnderFreeName(TProfileStore& store, TProfileFull& profile, std::string_view base,
                                             int maxNumber, std::string* failure)
{
    // Tries base.xml, then base1.xml and so on; a maxNumber of 2 allows three tries. Only a taken
    // name moves on to the next number, while a failed write stops at once.
    for (int n = 0; n <= maxNumber; ++n) {
        const std::string suffix = (n == 0 ? std::string() : std::to_string(n)) + ".xml";
        // The name is written into the profile before saving, so after an unsuccessful call it
        // holds the last name tried.
        profile.FileName = FitProfileName(base, suffix) + suffix;
        switch (store.SaveProfile(profile, false, failure)) {
        case ProfileWriteResult::Saved: return profile.FileName;
        case ProfileWriteResult::Exists: continue;
        case ProfileWriteResult::Failed: return std::nullopt;
        }
    }
    return std::nullopt;
}
