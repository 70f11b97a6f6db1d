/*
 * Keeps one set of texts per manufacturer key in a locked map and fills it from XML files. Loading
 * parses a file into a private base, builds its unit tables and only then swaps the finished base
 * into the map, so a failed read leaves the old one in place. Lookups work on a base the caller
 * already holds and take no lock. The lock covers just the map, never file reading or error
 * reporting.
 */
#include "canopen/TextBase.h"

#include "canopen/DeviceList.h"
#include "canopen/ErrorReporter.h"
#include "common/Helpers.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "common/xmlParser.h"

#include <mutex>

namespace {

// Guards the map itself; the bases it points to are const and can be read without it. The mutex is
// not recursive, so no function that takes it may be called while it is held.
std::mutex mapLock;
std::map<uint32_t, TextBasePtr> textBaseMap;

// One shared empty base serves every key without texts, so callers of TextBaseForKey need no null
// check.
TextBasePtr EmptyBase()
{
    static const TextBasePtr empty = std::make_shared<const TTextSetDimContainer>();
    return empty;
}

std::string ReplaceAll(std::string text, std::string_view from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that itself contains `from` is
    // not replaced again.
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

// A message format of the program with its "%s" replaced by the file name.
std::string WithFileName(const QString& format, const std::string& name)
{
    std::string text = format.toStdString();
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, name);
    return text;
}

// Gives `def` both when the attribute is absent and when its text is not a number.
int32_t IntAttribute(const XMLNode& node, const char* name, int32_t def)
{
    const char* text = node.findAttribute(name);
    int32_t value;
    return text && TryStrToInt(text, value) ? value : def;
}

}  // namespace

TextBasePtr TextBaseForKey(uint32_t key)
{
    std::lock_guard<std::mutex> guard(mapLock);
    // Indexing creates a null pointer for a new key, which the next step fills before anyone can
    // see it.
    TextBasePtr& slot = textBaseMap[key];
    if (!slot) slot = EmptyBase();
    return slot;
}

TextBasePtr FindTextBase(uint32_t key)
{
    std::lock_guard<std::mutex> guard(mapLock);
    const auto it = textBaseMap.find(key);
    return it == textBaseMap.end() ? nullptr : it->second;
}

TextBasePtr CurrentTextBase()
{
    const TDeviceEntry* entry = CurrentDeviceEntry();
    return TextBaseForKey(entry ? entry->manufacturerKey : 0);
}

void ReplaceTextBase(uint32_t key, TTextSetDimContainer base)
{
    // Built before the lock is taken, so that other threads do not wait for the allocation.
    auto fresh = std::make_shared<const TTextSetDimContainer>(std::move(base));
    std::lock_guard<std::mutex> guard(mapLock);
    textBaseMap[key] = std::move(fresh);
}

void TextBaseAddEmptyEnum(uint32_t key, int32_t enumId)
{
    std::lock_guard<std::mutex> guard(mapLock);
    TextBasePtr& slot = textBaseMap[key];
    if (slot && slot->sets.count(enumId)) return;
    // Copy on write: readers keep the snapshot they hold.
    auto copy = std::make_shared<TTextSetDimContainer>(slot ? *slot : TTextSetDimContainer());
    // Indexing alone creates the empty enumeration; the copy may still be changed because no
    // reader has it yet.
    copy->sets[enumId];
    slot = std::move(copy);
}

void ClearTextBases()
{
    std::lock_guard<std::mutex> guard(mapLock);
    textBaseMap.clear();
}

std::string TextBaseFileName(uint32_t key)
{
    // Key 0x1A gives "coTextBase_0000001A.xml".
    if (key == 0) return "coTextBase.xml";
    char name[32];
    snprintf(name, sizeof name, "coTextBase_%08X.xml", key);
    return name;
}

bool TextBaseHasText(const TTextSetDimContainer& base, int32_t textNumber)
{
    return base.texts.count(textNumber) != 0;
}

bool TextBaseHasEnum(const TTextSetDimContainer& base, int32_t enumId) { return base.sets.count(enumId) != 0; }

const SetTextItem* EnumItem(const TTextSetDimContainer& base, int32_t enumId, int64_t n)
{
    const auto it = base.sets.find(enumId);
    // The range is checked on the 64-bit number, before the cast, so a negative or huge value read
    // from a device cannot wrap into a valid index.
    if (it == base.sets.end() || n < 0 || n >= static_cast<int64_t>(it->second.size())) return nullptr;
    return &it->second[static_cast<size_t>(n)];
}

// The map iterates in ascending order of number: with enumerations 6, 7 and 13, number 13 is at
// position 2.
int EnumIdToListPos(const TMySets& sets, int32_t enumId)
{
    int pos = 0;
    for (const auto& entry : sets) {
        if (entry.first == enumId) return pos;
        ++pos;
    }
    return -1;
}

int32_t ListPosToEnumId(const TMySets& sets, int pos)
{
    if (pos < 0) return -1;
    for (const auto& entry : sets)
        if (pos-- == 0) return entry.first;
    return -1;
}

const std::string& SelectLangText(const SetTextItem& item, int language)
{
    const std::string* const v[4] = {&item.t0, &item.t1, &item.t2, &item.t3};
    // Each row lists the variants to try for one language. Short Russian (2) tries short Russian,
    // short English, full Russian, then English. A language outside 0 to 3 uses row 0.
    static constexpr int kOrder[4][4] = {{0, 1, 2, 3}, {1, 3, 0, 2}, {2, 3, 0, 1}, {3, 1, 2, 0}};
    const int* order = kOrder[(language >= 0 && language <= 3) ? language : 0];
    for (int i = 0; i < 3; ++i)
        if (!v[order[i]]->empty()) return *v[order[i]];
    // The last choice is returned even if empty, so the result always refers to a string of `item`
    // and is valid only as long as that item is.
    return *v[order[3]];
}

void SplitLangTexts(SetTextItem& item, std::string_view text)
{
    std::string* const v[4] = {&item.t0, &item.t1, &item.t2, &item.t3};
    // All four are emptied first, so parts missing from `text` do not keep old words. For the same
    // reason `text` must not be a view into `item` itself.
    for (std::string* t : v) t->clear();
    size_t part = 0, start = 0;
    while (part < 4) {
        const size_t at = text.find('@', start);
        // "A@B" gives t0 "A" and t1 "B"; "A@@C" leaves t1 empty and puts "C" in t2.
        v[part++]->assign(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
}

std::string UnitsCaption(const TTextSetDimContainer& base, int prefix, int unit, int language)
{
    // These limits are the sizes of the unit tables, so the indexing below stays inside them.
    if (prefix < 0 || prefix >= 8 || unit < 0 || unit >= 64) return std::string();
    const UnitTables& u = base.units;
    const auto p = static_cast<size_t>(prefix), n = static_cast<size_t>(unit);
    switch (language) {
    case TEXT_LANG_RU:
    case TEXT_LANG_RU_SHORT: return u.prefixRu[p] + u.unitRu[n];
    case TEXT_LANG_EN:
    case TEXT_LANG_EN_SHORT: return u.prefixEn[p] + u.unitEn[n];
    default: return std::string();
    }
}

// Fills the unit and prefix tables of a base from its enumerations 7 and 6.
void FillUnitTables(TTextSetDimContainer& base)
{
    UnitTables& u = base.units;
    // Blanks go in first, so that units beyond the end of a short enumeration still have a text.
    // Slot 63 is kept empty, and the loop below stops before it, so a file cannot name that unit.
    for (size_t i = 0; i < 63; ++i) u.unitRu[i] = u.unitEn[i] = " ";
    u.unitRu[63].clear();
    u.unitEn[63].clear();
    if (const auto units = base.sets.find(ENUM_UNITS); units != base.sets.end()) {
        for (size_t i = 0; i < 63 && i < units->second.size(); ++i) {
            u.unitRu[i] = SelectLangText(units->second[i], TEXT_LANG_RU);
            u.unitEn[i] = SelectLangText(units->second[i], TEXT_LANG_EN);
        }
    }
    for (size_t i = 0; i < 8; ++i) u.prefixRu[i] = u.prefixEn[i] = " ";
    if (const auto prefixes = base.sets.find(ENUM_UNIT_PREFIXES); prefixes != base.sets.end()) {
        const std::string micro = TranslateText("мк").toStdString();
        const std::string microLatin = TranslateText("u").toStdString();
        for (size_t i = 0; i < 8 && i < prefixes->second.size(); ++i) {
            // The file writes the micro sign as "~m"; it is replaced here with a translated text,
            // separately for the two languages.
            u.prefixRu[i] = ReplaceAll(SelectLangText(prefixes->second[i], TEXT_LANG_RU), "~m", micro);
            u.prefixEn[i] = ReplaceAll(SelectLangText(prefixes->second[i], TEXT_LANG_EN), "~m", microLatin);
        }
    }
}

bool ReadTextBaseFile(const std::filesystem::path& file, TTextSetDimContainer& out, std::string* error)
{
    // Filled locally and moved to `out` only at the end, so a failure midway leaves the caller's
    // base untouched.
    TTextSetDimContainer base;
    try {
        const XMLNode root = LoadXmlFile(file);
        if (root.isNull()) {
            if (error) *error = "no root element";
            return false;
        }
        const char* created = root.findAttribute("CreationDateTime");
        base.creation = created ? ParseDateTimeText(created, 0.0) : 0.0;

        const XMLNode params = root.findChild("params");
        int cursor = 0;
        for (XMLNode param = params.findChild("param", &cursor); !param.isNull();
             param = params.findChild("param", &cursor)) {
            const int32_t id = IntAttribute(param, "textid", 0);
            // A missing or unreadable textid also reads as 0, so such entries are skipped too.
            if (id == 0) continue;
            const char* shortText = param.findAttribute("ShortText");
            // A textid that occurs twice keeps the values of its later entry.
            TTextContainer& text = base.texts[id];
            text.name = param.attributeText("name");
            text.ShortText = shortText ? std::string(shortText) : TranslateText("Недост.").toStdString();
            text.EngText = param.attributeText("EngText", "NoEngText");
            text.sets = IntAttribute(param, "sets", 0);
        }

        const XMLNode enums = root.findChild("enums");
        cursor = 0;
        for (XMLNode en = enums.findChild("enum", &cursor); !en.isNull(); en = enums.findChild("enum", &cursor)) {
            int32_t id;
            const char* idText = en.findAttribute("id");
            if (!idText || !TryStrToInt(idText, id)) continue;  // an enumeration without a number names nothing
            // A second enumeration with the same number appends its items to the first, and its
            // values continue from there.
            TSetContainer& items = base.sets[id];
            int textCursor = 0;
            for (XMLNode t = en.findChild("text", &textCursor); !t.isNull(); t = en.findChild("text", &textCursor)) {
                std::string parts = t.attributeText("text_par");
                // Value names default to the value; units and prefixes stay empty.
                if (parts.empty() && id != ENUM_UNITS && id != ENUM_UNIT_PREFIXES) parts = std::to_string(items.size());
                SetTextItem item;
                SplitLangTexts(item, parts);
                items.push_back(std::move(item));
            }
        }
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
    // Must follow the reading of the enumerations, since the tables are taken from them.
    FillUnitTables(base);
    out = std::move(base);
    return true;
}

bool LoadTextBase(uint32_t key)
{
    // This also puts the key in the map, so ReloadAllTextBases tries it again later even if the
    // load below fails.
    const TextBasePtr current = TextBaseForKey(key);
    // At least 4 enumerations and 11 texts count as loaded; the shared empty base does not, nor
    // does one holding only enumerations added by TextBaseAddEmptyEnum.
    if (current->sets.size() > 3 && current->texts.size() > 10) return true;
    return ReloadTextBase(key);
}

bool ReloadTextBase(uint32_t key)
{
    const std::string name = TextBaseFileName(key);
    const fs::path file = AppPath(name);
    std::error_code ec;
    // Anything else in the file's place (a named pipe, a folder) is read as a damaged file.
    if (!fs::exists(file, ec)) {
        ReportError(WithFileName(TranslateText("Файл текстов '%s' не найден"), name), true);
        return false;
    }
    TTextSetDimContainer base;
    std::string error;
    if (!ReadTextBaseFile(file, base, &error)) {
        LogLine(2, error);
        ReportError(WithFileName(TranslateText("Ошибка при открытии файла текстов '%s'"), name), true);
        return false;
    }
    ReplaceTextBase(key, std::move(base));
    return true;
}

bool ReloadAllTextBases()
{
    std::vector<uint32_t> keys;
    {
        // The keys are copied out because ReloadTextBase takes this lock itself; calling it from
        // inside the loop would deadlock.
        std::lock_guard<std::mutex> guard(mapLock);
        for (const auto& entry : textBaseMap) keys.push_back(entry.first);
    }
    bool allRead = true;
    for (const uint32_t key : keys) {
        std::error_code ec;
        // The reload stands before `&&`, so the remaining bases are still read after one has
        // failed. A key without a file is passed over and does not count as a failure.
        if (fs::exists(AppPath(TextBaseFileName(key)), ec)) allRead = ReloadTextBase(key) && allRead;
    }
    return allRead;
}
