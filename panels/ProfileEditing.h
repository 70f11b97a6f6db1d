// What the profiles window shows of profiles and reads back from its editors, without the window:
// the texts of the profile grid, the editors' number texts, the identity codes split into their
// parts, the manufacturer key as typed, the enumeration lists of a text base, the file names the
// user types, and the new profiles saved under a free name.
#pragma once

#include "canopen/TextBase.h"
#include "panels/Profile.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TProfileStore;

// ---- the profile grid ----

inline constexpr int kProfileGridColumns = 6;
// The six cells of a preview's row: file name, device type, hardware version, manufacturer key,
// software version, software date; "Любой"/"Любая" (translated) for a code marked "any" and for key 0.
std::array<std::string, kProfileGridColumns> ProfileGridRow(const TProfilePreview& preview);
// The header texts, translated.
std::array<std::string, kProfileGridColumns> ProfileGridHeader();

// ---- editor texts ----

// An object index as at least four upper-case hexadecimal digits, a subindex as at least two.
std::string IndexText(int32_t index);
std::string SubindexText(int32_t subindex);
// A 16-bit code as four upper-case hexadecimal digits.
std::string CodeText(int32_t code);

// The software version split into its two bytes ("v.12.34" -> "12", "34"), and back: the low byte
// of each hexadecimal text.
struct SwVersionParts {
    std::string high, low;
};
SwVersionParts SplitSwVersion(uint16_t version);
uint16_t JoinSwVersion(std::string_view high, std::string_view low);

// The software date split into year (2000 + bits 9-14), month and day (two digits each).
struct SwDateParts {
    std::string year, month, day;
};
SwDateParts SplitSwDate(uint16_t date);
// The date code as the code editor shows it: hexadecimal with as few digits as needed.
std::string SwDateCodeText(uint16_t date);

// The manufacturer key as typed: empty = 0 (any key), exactly eight hexadecimal digits = that key,
// anything else none.
std::optional<uint32_t> TypedVendorKey(std::string_view text);

// ---- text-base lists ----

// The text base of a manufacturer key, read from its file when the program holds none (or an empty
// one) and the file is there; nullptr when there is no base for the key. Never makes up a base.
TextBasePtr KeyTextBase(uint32_t key);
// The device types (enumeration 56) in the text language; empty when the base has none.
std::vector<std::string> DeviceTypeListTexts(const TTextSetDimContainer& base, int language);
// One line per enumeration in ascending id order: the id, " :", each item's text followed by "/".
std::vector<std::string> EnumerationListTexts(const TTextSetDimContainer& base, int language);

// ---- file names ----

// The file name of a name the user typed for a copy or a new name: the text + ".xml". None for an
// empty text, "." or "..", a text with "/", "\" or a control character, and a name of more than
// kProfileNameMax characters.
std::optional<std::string> TypedProfileFileName(std::string_view typed);
// A name the program makes from a device's type name: characters a file name cannot hold become
// "_", and the base is shortened (whole characters) so that base + suffix fits kProfileNameMax.
std::string FitProfileName(std::string_view base, std::string_view suffix);

// ---- new profiles ----

// The blank profile: every code "any", key 0, no objects, an empty mask, an empty main panel, no
// further panels; CpuType as a file that names none reads.
TProfileFull BlankProfile();

// Saves the profile under base + ".xml" without overwriting; while that name exists, under base +
// n + ".xml" for n = 1, 2, ... up to maxNumber. The name it was saved under; none when every name
// was taken or a save failed (reported by the store, and its text in *failure for a box; *failure
// stays as it was when every name was taken). The profile's FileName is the last tried.
std::optional<std::string> SaveUnderFreeName(TProfileStore& store, TProfileFull& profile, std::string_view base,
                                             int maxNumber, std::string* failure = nullptr);
