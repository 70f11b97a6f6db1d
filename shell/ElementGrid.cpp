/*
 * Works out which elements a tree choice lists, how a row's access is marked and how typed text
 * becomes a value, without touching a widget or keeping state. FillPageList picks the matching
 * slots of the node record and hands each to AddSlot, which applies visibility and capacity.
 * FilterEditKey must let through the marks that ConvertEnteredText interprets (x, h and b), so the
 * two change together.
 */
#include "shell/ElementGrid.h"

#include "canopen/AccessLevels.h"
#include "common/Cp1251.h"
#include "common/Helpers.h"
#include "common/Language.h"
#include "common/Numbers.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

bool EndsWith(const std::string& t, char c) { return !t.empty() && t.back() == c; }

// A 64-bit integer read from a "0x…" text; false when it is not one.
bool HexToDecimal(const std::string& hex, std::string& out)
{
    int64_t value = 0;
    if (!TryStrToInt64(hex, value)) return false;
    out = std::to_string(value);
    return true;
}

// Appends one object's visible elements. Position 0 is skipped only when others follow it, so an
// object with a single element still shows that one.
void AddSlot(const TNodeRecord& record, int32_t slotIndex, bool masterVisible, MUF_REQUEST_LIST& list, int& cut)
{
    const TOdIndexSlot* slot = record.Slot(slotIndex);
    if (!slot) return;
    const int32_t n = static_cast<int32_t>(slot->elements.size());
    for (int32_t pos = n > 1 ? 1 : 0; pos < n; ++pos) {
        const TOdElement& e = slot->elements[static_cast<size_t>(pos)];
        if (!OdElementStored(e)) continue;
        if ((e.flags & OD_FLAG_MASTER_ONLY) && !masterVisible) continue;
        // Goes on instead of stopping, so that cut ends up counting every visible element that
        // found no room.
        if (list.count >= kRequestListSize) {
            ++cut;
            continue;
        }
        list.abs[static_cast<size_t>(list.count++)] = e.absIndex;
    }
}

// The group of an object: that of its first element the driver delivered.
bool SlotGroup(const TOdIndexSlot& slot, int32_t& group)
{
    for (const TOdElement& e : slot.elements)
        if (OdElementStored(e)) {
            group = e.group;
            return true;
        }
    return false;
}

}  // namespace

AccessMark ElementAccessMark(uint8_t flags, int accessLevel)
{
    const uint32_t colour = LevelMayWriteElement(accessLevel, flags) ? LETTER_GREEN : LETTER_GREY;
    // The order decides when several flags are set: read-only wins over class 2, and class 2 over
    // Master-only.
    if (flags & OD_FLAG_READ_ONLY) return {'R', LETTER_RED};
    if (flags & OD_FLAG_CLASS2) return {'P', colour};
    if (flags & OD_FLAG_MASTER_ONLY) return {'S', colour};
    return {'W', colour};
}

PageChoice FillPageList(const TNodeRecord& record, const OdTreeRecord& choice, int treeMode, int accessLevel,
                        MUF_REQUEST_LIST& list, int& cut)
{
    list.count = 0;
    cut = 0;
    const bool masterVisible = LevelShowsMasterOnly(accessLevel);
    if (treeMode == OD_TREE_MODE_GROUPS) {
        if (choice.kind != OD_TREE_GROUP) return PageChoice::Unknown;
        for (int32_t s = 0; s < record.num_index; ++s) {
            const TOdIndexSlot* slot = record.Slot(s);
            int32_t group = 0;
            if (slot && SlotGroup(*slot, group) && group == choice.number) AddSlot(record, s, masterVisible, list, cut);
        }
        return PageChoice::Listed;
    }
    if (choice.kind == OD_TREE_GROUP) return PageChoice::Ignored;
    // An index without an entry or a slot still returns Listed, with an empty list.
    if (const AbsIndexEntry* where = record.AbsEntry(choice.number); where && where->slot >= 0)
        AddSlot(record, where->slot, masterVisible, list, cut);
    return PageChoice::Listed;
}

char FilterEditKey(int displayKind, char key, char decimalSeparator)
{
    if (displayKind == DISPLAY_BIN_BITS) return key == '0' || key == '1' ? key : 0;
    if (std::isdigit(static_cast<unsigned char>(key)) || key == '-') return key;
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(key)));
    // Hexadecimal letters pass in every display kind but the bit one; 'b' is among them and so
    // serves as the binary suffix too.
    if ((lower >= 'a' && lower <= 'f') || lower == 'h' || lower == 'x') return key;
    if (displayKind == DISPLAY_REAL && (key == '.' || key == ',')) return decimalSeparator;
    return 0;
}

// Works on a lower-case copy, so a refused entry leaves the caller's text as typed. The order of
// the tests matters: "1bh" and "0x1b" both give 27 because the hexadecimal forms are tried before
// the suffix 'b', while "101b" gives 5.
bool ConvertEnteredText(std::string& text)
{
    std::string t = text;
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (t.size() > 1) {
        if (EndsWith(t, 'h')) {
            if (!HexToDecimal("0x" + t.substr(0, t.size() - 1), t)) return false;
        } else if (t.rfind("0x", 0) == 0) {
            if (!HexToDecimal(t, t)) return false;
        } else if (EndsWith(t, 'b')) {
            const std::string digits = t.substr(0, t.size() - 1);
            // The unsigned cast keeps a minus sign out of the result when the top bit of 32 is
            // set.
            t = std::to_string(static_cast<uint32_t>(StrToIntDefBase(digits.c_str(), 0, 2)));
        }
    }
    text = t;
    return true;
}

// "0.125" gives 3 and "12" gives 0. The separator must be the one the limit text was formatted
// with, otherwise the result is 0.
int LimitDecimals(const std::string& limitText, char decimalSeparator)
{
    const size_t at = limitText.find(decimalSeparator);
    return at == std::string::npos ? 0 : static_cast<int>(Utf8Length(limitText.substr(at + 1)));
}

// Each number is preceded by its precision, as %.*f takes an int and then a double; a translation
// has to keep the three placeholders in this order. With 2 decimals, 150 against 0 to 100 reads
// '150.00' and [0.00...100.00].
std::string RangeQuestionText(double value, double minimum, double maximum, int decimals)
{
    return FormatTranslated(
        "Вводимое значение '%.*f' выходит за границы\r\nдопустимого диапазона [%.*f...%.*f]\r\nПродолжить?", decimals,
        value, decimals, minimum, decimals, maximum);
}


// The size must be above zero, as Qt requires of a point size.
QFont MonospacedFont(int points)
{
    QFont f("Consolas");
    f.setStyleHint(QFont::Monospace);
    f.setPointSize(points);
    return f;
}
