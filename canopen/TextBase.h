// Text bases: the words that device dictionaries only number (element names, enumerations, units,
// unit prefixes, device types), one base per manufacturer key, read from "coTextBase_%08X.xml"
// ("coTextBase.xml" for key 0) next to the executable.
//
// A loaded base is immutable and shared: a reader (a timer thread formatting values, a window)
// keeps its snapshot alive while a reload replaces the map's entry, so nothing is freed under it.
#pragma once

#include "common/DateTime.h"

#include <array>
#include <filesystem>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Text languages: 0 full Russian, 1 English, 2 short Russian, 3 short English.
enum : int { TEXT_LANG_RU = 0, TEXT_LANG_EN = 1, TEXT_LANG_RU_SHORT = 2, TEXT_LANG_EN_SHORT = 3 };

// Enumeration numbers with a fixed meaning.
enum : int32_t {
    ENUM_UNIT_PREFIXES = 6,
    ENUM_UNITS = 7,
    ENUM_DEFAULT_GROUPS = 13,
    ENUM_DEVICE_TYPES = 56,
};

// One enumeration item or text in its four variants: full Russian, English, short Russian, short
// English.
struct SetTextItem {
    std::string t0, t1, t2, t3;
};

// One enumeration: item i names value i.
using TSetContainer = std::vector<SetTextItem>;

// The texts of one dictionary text number and the enumeration that names its values.
struct TTextContainer {
    std::string name;
    std::string ShortText;
    std::string EngText;
    int32_t sets = 0;
};

using TMySets = std::map<int32_t, TSetContainer>;
using TMyTexts = std::map<int32_t, TTextContainer>;

// Unit and unit-prefix texts of one base, Russian and English. A base that was never read has all
// of them empty; a read base has a blank in every slot its file does not name, except unit 63.
struct UnitTables {
    std::array<std::string, 8> prefixRu, prefixEn;
    std::array<std::string, 64> unitRu, unitEn;
};

struct TTextSetDimContainer {
    TMySets sets;
    TMyTexts texts;
    TDateTime creation = 0.0;
    UnitTables units;
};

using TextBasePtr = std::shared_ptr<const TTextSetDimContainer>;

// The base of a manufacturer key; an empty base is put in the map when the key has none yet.
TextBasePtr TextBaseForKey(uint32_t key);
// The key's base when the map holds one, nullptr otherwise; unlike TextBaseForKey it adds nothing.
TextBasePtr FindTextBase(uint32_t key);
// The base of the device on the selected tab (key 0 while no tab is selected). GUI thread: it reads
// the device list.
TextBasePtr CurrentTextBase();
// Puts a base in the map in place of the key's current one.
void ReplaceTextBase(uint32_t key, TTextSetDimContainer base);
// Adds an empty enumeration to the key's base unless it has one with that number.
void TextBaseAddEmptyEnum(uint32_t key, int32_t enumId);
// Drops every base (tests; the program keeps its bases for the whole run).
void ClearTextBases();

// Reads the key's base unless the loaded one is already large enough. A missing or malformed file
// goes to the error journal and gives false, leaving the key's base as it was.
bool LoadTextBase(uint32_t key);
// Reads the key's base even when one is loaded: after a texts update replaced the files.
bool ReloadTextBase(uint32_t key);
// Reads again every base in the map whose file exists; false when one of them failed (reported).
bool ReloadAllTextBases();
// Reads one text-base file; on failure `error` holds the reason and the result is false.
bool ReadTextBaseFile(const std::filesystem::path& file, TTextSetDimContainer& base, std::string* error);
// Sets the unit and prefix tables of a base from its enumerations 7 (units) and 6 (prefixes).
void FillUnitTables(TTextSetDimContainer& base);
// "coTextBase_%08X.xml", or "coTextBase.xml" for key 0.
std::string TextBaseFileName(uint32_t key);

bool TextBaseHasText(const TTextSetDimContainer& base, int32_t textNumber);
bool TextBaseHasEnum(const TTextSetDimContainer& base, int32_t enumId);
// Item n of an enumeration, nullptr when the base has no such enumeration or item.
const SetTextItem* EnumItem(const TTextSetDimContainer& base, int32_t enumId, int64_t n);

// Position of an enumeration number in ascending order (-1 when absent), and back (-1 past the end).
int EnumIdToListPos(const TMySets& sets, int32_t enumId);
int32_t ListPosToEnumId(const TMySets& sets, int pos);

// The first non-empty variant in the language's order of preference.
const std::string& SelectLangText(const SetTextItem& item, int language);
// "ru@en@ru short@en short": parts beyond the fourth are ignored, missing ones are empty.
void SplitLangTexts(SetTextItem& item, std::string_view text);
// Prefix text followed by unit text: Russian for languages 0 and 2, English for 1 and 3, empty for
// any other language or a code outside the tables.
std::string UnitsCaption(const TTextSetDimContainer& base, int prefix, int unit, int language);
