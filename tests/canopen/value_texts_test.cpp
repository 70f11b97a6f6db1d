// Value texts of dictionary elements, run with both decimal separators, and the text helpers of
// the element grids and the oscilloscope.
#include "CanopenFixtures.h"
#include "canopen/DeviceList.h"
#include "canopen/TypeWord.h"
#include "canopen/ValueTexts.h"
#include "common/UnitSettings.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Signed, since the raw values of the tables and of the element are int32_t.
int32_t FloatBits(float f)
{
    int32_t raw;
    std::memcpy(&raw, &f, sizeof raw);
    return raw;
}

// Places the number of decimals in a scale format, from bit 5 up. The bits below hold the power of
// two that divides scaleBase, and the unit number starts at bit 10. Decimals(1) | 10 with base
// 1000 thus means one decimal and a factor of 1000 / 1024 = 0.9765625.
constexpr int32_t Decimals(int d) { return d << 5; }
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Makes an element that looks used: stale texts and foreign flag bits are already in it, so a test
// sees what the formatter replaced and what it left alone.
TOdElement Element(uint16_t type, int32_t raw, int32_t scaleFormat = 0, int16_t scaleBase = 0)
{
    TOdElement e;
    e.type = type;
    e.value = raw;
    e.scaleFormat = static_cast<uint16_t>(scaleFormat);
    e.scaleBase = scaleBase;
    e.flags = OD_FLAG_READ_ONLY | OD_FLAG_WRITE_PENDING;  // bits that belong to others stay
    e.valueText = "old";
    e.unitsText = "old units";
    return e;
}

// Input and full outcome of one FormatElementValue call. A value or units column that reads "old"
// or "old units" states that the formatter must not touch that text.
struct FormatCase {
    const char* what;
    uint16_t type;
    int32_t raw;
    int32_t scaleFormat;
    int16_t scaleBase;
    int language;
    const char* value;  // with "." for the decimal separator
    const char* units;
    double real;  // NaN: not checked
    uint8_t kindFlags;
    // 0 means that the display kind is not checked for this row.
    int16_t displayKind;
    // What the element's value holds afterwards. It is mostly the raw word unchanged, but a count
    // header stores its count (77 becomes 5) and a bit field its masked bits (0x1A in 4 bits
    // becomes 10).
    int32_t storedRaw;
};

// The IQ rows turn on the width: 65280 is 0xFF00, which as a 16-bit word is -256 and with Q 8
// gives -1.00, while as a 32-bit word it gives 255.00. A scaleBase of 0 acts as a factor of 1.
// Values are rounded to five significant digits, so 123457 turns into exponent form, 1.2346E+005,
// and 188.3801 is padded to 188.380. The infinity rows carry NaN in the real column, which leaves
// their number unchecked.
const FormatCase kFormatCases[] = {
    {"U8 keeps its low byte", 0x0805, 511, 0, 0, 0, "255", "U8", 255, 0, 0, 511},
    {"I8", 0x0900, 0x80, 0, 0, 0, "-128", "I8", -128, 0, 0, 0x80},
    {"U16", 0x0A00, 0x12345, 0, 0, 0, "9029", "U16", 9029, 0, 0, 0x12345},
    {"I16 from its low half", 0x0B00, 65535, 0, 0, 0, "-1", "I16", -1, 0, 0, 65535},
    {"U32 all ones", 0x0C00, -1, 0, 0, 0, "4294967295", "U32", 4294967295.0, 0, 0, -1},
    {"I32", 0xCD00, -5, 0, 0, 0, "-5", "I32", -5, 0, 0, -5},
    {"count header", 0x0005, 77, 0, 0, 0, "5", "old units", 5, 0, 0, 5},
    {"writable count header", 0x4005, 0, 0, 0, 0, "5", "old units", 5, 0, 0, 5},
    {"integer of no type", 0x0E00, 42, 0, 0, 0, "old", "old units", 42, 0, 0, 42},
    {"IQ 16-bit negative", 0x1008, 65280, Decimals(2), 0, 0, "-1.00", "old units", -1, OD_FLAG_IQ, 0, 65280},
    {"IQ 32-bit", 0x1408, 65280, Decimals(2), 0, 0, "255.00", "old units", 255, OD_FLAG_IQ, 0, 65280},
    {"IQ 16 bits on the device", 0x1808, 65280, Decimals(2), 0, 0, "-1.00", "old units", -1, OD_FLAG_IQ, 0, 65280},
    {"IQ 32-bit signed", 0x1C08, -256, Decimals(2), 0, 0, "-1.00", "old units", -1, OD_FLAG_IQ, 0, -256},
    {"IQ scaled", 0x1C0A, 1024, Decimals(1) | 10, 1000, 0, "1.0", "old units", 0.9765625, OD_FLAG_IQ, 0, 1024},
    {"IQ negative scale", 0x1C00, 3, Decimals(3), -1, 0, "-3.000", "old units", -3, OD_FLAG_IQ, 0, 3},
    {"IQ five digits", 0x1C00, 123457, Decimals(3), 0, 0, "1.2346E+005", "old units", 123457, OD_FLAG_IQ, 0,
     123457},
    {"IQ rounds to 5 digits", 0x1C10, 12345678, Decimals(3), 0, 0, "188.380", "old units", 12345678 / 65536.0,
     OD_FLAG_IQ, 0, 12345678},
    {"scaled float", 0x3800, FloatBits(1.25f), Decimals(3), 2, 0, "2.500", "old units", 2.5, OD_FLAG_SCALED_FLOAT,
     0, FloatBits(1.25f)},
    {"scaled float in exponent form", 0xB800, FloatBits(123456.7f), Decimals(1), 0, 0, "1.2346E+005", "old units",
     123456.703125, OD_FLAG_SCALED_FLOAT, 0, FloatBits(123456.7f)},
    {"float with its own units", 0x3000 | (1 << 9) | (1 << 6) | 2, FloatBits(1.5f), 0, 0, 0, "1.5", "коб/мин", 1.5,
     OD_FLAG_UNIT_FLOAT, 0, FloatBits(1.5f)},
    {"float units in English", 0x3000 | (3 << 9) | (2 << 6) | 0, FloatBits(-0.25f), 0, 0, 1, "-0.250", "uV", -0.25,
     OD_FLAG_UNIT_FLOAT, 0, FloatBits(-0.25f)},
    {"float NaN", 0x3000 | (1 << 9), 0x7FC00000, 0, 0, 0, "NAN", "В", kNaN, OD_FLAG_UNIT_FLOAT, 0, 0x7FC00000},
    {"float infinity", 0x3000, 0x7F800000, 0, 0, 0, "INF", "В", kNaN, OD_FLAG_UNIT_FLOAT, 0, 0x7F800000},
    {"float minus infinity", 0x3800, static_cast<int32_t>(0xFF800000u), 0, 0, 0, "-INF", "old units", kNaN,
     OD_FLAG_SCALED_FLOAT, 0, static_cast<int32_t>(0xFF800000u)},
    {"hex field", 0x2340, 10, 0, 0, 0, "000A", "шест-ричн.", 10, 0, DISPLAY_HEX_BITS, 10},
    {"hex field masked", 0x2340, 0x1A, 0, 0, 0, "000A", "шест-ричн.", 10, 0, DISPLAY_HEX_BITS, 10},
    {"display base from bits 9-8 only", 0x2F43, 10, 0, 0, 0, "000A", "шест-ричн.", 10, 0, DISPLAY_HEX_BITS, 10},
    {"binary field", 0x2180, 5, 0, 0, 0, "00000101", "двоич.", 5, 0, DISPLAY_BIN_BITS, 5},
    {"decimal field", 0x2240, 0x1F, 0, 0, 0, "15", "десятерич.", 15, 0, DISPLAY_DEC_BITS, 15},
    {"field of no bits", 0x2300, 7, 0, 0, 0, "0", "шест-ричн.", 0, 0, DISPLAY_HEX_BITS, 0},
};

void CheckFormatted(const FormatCase& c, const TOdElement& e, char sep)
{
    SCOPED_TRACE(testing::Message() << c.what << " (separator " << sep << ")");
    // The tables are written with ".", and the expected text is converted to the separator under
    // test.
    EXPECT_EQ(e.valueText, WithSeparator(c.value, sep));
    EXPECT_EQ(e.unitsText, std::string(c.units));
    // NaN compares unequal even to itself, so it can serve as the marker for rows without a number
    // to check.
    if (!std::isnan(c.real)) {
        EXPECT_DOUBLE_EQ(e.realValue, c.real);
    }
    // Compares all the flags at once: the two foreign bits have survived, and of the kind marks
    // just the one of this element is set.
    EXPECT_EQ(e.flags, OD_FLAG_READ_ONLY | OD_FLAG_WRITE_PENDING | c.kindFlags);
    EXPECT_EQ(e.value, c.storedRaw);
    if (c.displayKind) {
        EXPECT_EQ(e.displayKind, c.displayKind);
    }
}

// Formats each row under both separators from a fresh element, since formatting may rewrite the
// value itself and a second run would start from the changed one.
TEST(FormatElementValue, Table)
{
    const TTextSetDimContainer base = MakerBase();
    for (char sep : {'.', ','}) {
        SeparatorGuard guard(sep);
        for (const auto& c : kFormatCases) {
            TOdElement e = Element(c.type, c.raw, c.scaleFormat, c.scaleBase);
            // Stale marks of the other kinds must go, and the element's own must be set.
            e.flags |= static_cast<uint8_t>(OD_FLAG_KIND_MASK & ~c.kindFlags);
            FormatElementValue(e, c.scaleFormat, c.scaleBase, c.language, base);
            CheckFormatted(c, e, sep);
        }
    }
}

// The oscilloscope converts a recording's words without formatting texts: the numbers must be the
// ones the element would show.
TEST(RealValueOfWord, AgreesWithTheFormattedValue)
{
    const TTextSetDimContainer base = MakerBase();
    for (const auto& c : kFormatCases) {
        SCOPED_TRACE(c.what);
        // The two functions differ here: RealValueOfWord takes the field out of the whole word at
        // its position, whereas FormatElementValue expects a value already shifted down.
        if (TypeKind(c.type) == KIND_BITS && (c.type & 0xF) != 0) continue;  // a shifted field: below
        TOdElement e = Element(c.type, c.raw, c.scaleFormat, c.scaleBase);
        const TOdElement before = e;
        const double real = RealValueOfWord(e, static_cast<uint32_t>(c.raw), ElementScaleFactor(e));
        EXPECT_EQ(e.value, before.value);
        EXPECT_EQ(e.valueText, before.valueText);
        FormatElementValue(e, c.scaleFormat, c.scaleBase, c.language, base);
        // A NaN has to be matched by a NaN and can't be compared for equality; infinities go
        // through the ordinary comparison.
        if (std::isnan(e.realValue)) EXPECT_TRUE(std::isnan(real));
        else EXPECT_DOUBLE_EQ(real, e.realValue);
    }
    // A bit field takes its bits from the word at its position.
    EXPECT_EQ(RealValueOfWord(Element(0x2343, 0), 0x50, 1.0f), 10.0);
    EXPECT_EQ(RealValueOfWord(Element(0x2180, 0), 0xFFFFFF05u, 1.0f), 5.0);
}

// A plain integer has no kind mark of its own, so after formatting none may be left, even when all
// of them were set before.
TEST(FormatElementValue, StaleKindMarksAreCleared)
{
    TOdElement e = Element(0x0805, 1);
    e.flags |= OD_FLAG_KIND_MASK;
    FormatElementValue(e, 0, 0, 0, TTextSetDimContainer());
    EXPECT_EQ(e.flags & OD_FLAG_KIND_MASK, 0);
}

// Q is 4, so 40 / 16 gives the unscaled 2.5, and the factor 3 makes it 7.5. Both numbers are kept
// on the element, along with Q.
TEST(FormatElementValue, IqUnscaledValueAndQ)
{
    TOdElement e = Element(0x1C04, 40);
    FormatElementValue(e, Decimals(1), 3, 0, TTextSetDimContainer());
    EXPECT_EQ(e.q, 4);
    EXPECT_DOUBLE_EQ(e.unscaledValue, 2.5);
    EXPECT_DOUBLE_EQ(e.realValue, 7.5);
    // No separator is forced in this test, so the expected text uses the one currently set.
    EXPECT_EQ(e.valueText, WithSeparator("7.5", DecimalSeparator));
}

// A bit field whose display base is 0 is an enumeration. Its textNumber leads through the text
// base to a list of items, and the raw value picks the item. Where a link or an item is missing,
// the number itself is shown and the units still say that it is an enumeration.
TEST(FormatElementValue, EnumerationTexts)
{
    const TTextSetDimContainer base = MakerBase();
    struct Case {
        uint16_t textNumber;
        int32_t raw;
        // 0 is Russian, 1 English, 2 the short Russian text and 3 the short English one.
        int language;
        const char* value;
    } cases[] = {
        {100, 0, 0, "Стоп"}, {100, 1, 0, "Пуск"}, {100, 1, 1, "Run"}, {100, 1, 2, "П"},
        {100, 1, 3, "Run"},  // no short English: the English text
        {100, 2, 0, "2"},    // beyond the items: the number
        {101, 1, 0, "1"},    // the linked enumeration is missing
        {555, 1, 0, "1"},    // no text entry
    };
    for (const auto& c : cases) {
        TOdElement e = Element(0x2030, c.raw);
        e.textNumber = c.textNumber;
        FormatElementValue(e, 0, 0, c.language, base);
        EXPECT_EQ(e.valueText, c.value) << c.textNumber << "/" << c.raw << "/" << c.language;
        EXPECT_EQ(e.unitsText, "перечисление");
        EXPECT_EQ(e.displayKind, DISPLAY_ENUM);
    }
}

TEST(FormatElementValue, EnumerationsOfTheSelectedDevice)
{
    // Two makers number their enumerations independently: each device's element shows its own.
    TTextSetDimContainer other = MakerBase();
    // The same set number as in the first base but other items, so a lookup in the wrong base
    // gives a wrong text and not a missing one.
    other.sets[20] = {Item("Выкл@Off"), Item("Вкл@On")};
    ClearTextBases();
    ReplaceTextBase(0xA, MakerBase());
    ReplaceTextBase(0xB, other);
    DeviceList[0].node = 1;
    DeviceList[0].manufacturerKey = 0xA;
    DeviceList[1].node = 2;
    DeviceList[1].manufacturerKey = 0xB;
    TOdElement e = Element(0x2030, 1);
    e.textNumber = 100;
    // The overload without a base finds it through the selected tab: the tab's device, then that
    // device's manufacturer key. The element is the same in both calls; switching the tab alone
    // turns "Run" into "On".
    CurrentTab = 0;
    FormatElementValue(e, 0, 0, 1);
    EXPECT_EQ(e.valueText, "Run");
    CurrentTab = 1;
    FormatElementValue(e, 0, 0, 1);
    EXPECT_EQ(e.valueText, "On");
    // The tab, the device entries and the text bases are global, so they are put back for the
    // tests that follow.
    CurrentTab = -1;
    ResetDeviceEntry(DeviceList[0]);
    ResetDeviceEntry(DeviceList[1]);
    ClearTextBases();
}

// The limit is 31 characters. In UTF-8 a Cyrillic letter takes two bytes, so the second half of
// the test would come out much shorter if bytes were counted.
TEST(FormatElementValue, LongTextsAreCut)
{
    TTextSetDimContainer base = MakerBase();
    base.sets[20][0].t0 = std::string(40, 'x');
    base.sets[20][1].t0 = "Очень длинное название состояния привода";
    TOdElement e = Element(0x2030, 0);
    e.textNumber = 100;
    FormatElementValue(e, 0, 0, 0, base);
    EXPECT_EQ(e.valueText, std::string(31, 'x'));
    e.value = 1;
    FormatElementValue(e, 0, 0, 0, base);
    EXPECT_EQ(e.valueText, "Очень длинное название состояни");  // 31 characters, not bytes
}

// Like FormatCase, with the default and the limits added as raw words in the element's own format:
// for an IQ or float row they go through the same scaling as the value.
struct PrepareCase {
    const char* what;
    uint16_t type;
    int32_t raw, def, min, max;
    int32_t scaleFormat;
    int16_t scaleBase;
    const char* value;
    const char* units;
    const char* defText;
    const char* minText;
    const char* maxText;
    int16_t displayKind;
};

const PrepareCase kPrepareCases[] = {
    {"U8", 0x0805, 511, 1, 0, 255, 0, 0, "255", "U8", "1", "0", "255", 0},
    {"I16 limits sign-extended", 0x0B00, 65535, 0xFFFE, 0x8000, 65535, 0, 0, "-1", "I16", "-2", "-32768", "-1", 0},
    {"I16 limits as delivered", 0x0B10, 65535, 0xFFFE, 0x8000, 65535, 0, 0, "-1", "I16", "65534", "32768", "65535",
     0},
    {"U32 unsigned texts", 0x0C00, -1, -1, 0, -2, 0, 0, "4294967295", "U32", "4294967295", "0", "4294967294", 0},
    {"I32 signed texts", 0x0D00, -1, -1, -100, 100, 0, 0, "-1", "I32", "-1", "-100", "100", 0},
    {"count header", 0x0003, 9, 0, 0, 0, 0, 0, "3", "корень", "0", "0", "0", 0},
    {"integer of no type", 0x0F00, 9, 4, 5, 6, 0, 0, "old", "old units", "4", "5", "6", 0},
    {"IQ 16-bit limits", 0x1008, 0xFF00, 0x0100, 0xFF00, 0x7F00, Decimals(2) | (1 << 10), 0, "-1.00", "А", "1.00",
     "-1.00", "127.00", DISPLAY_REAL},
    {"IQ 16 bits on the device", 0x1808, 0xFF00, 0, 0x8000, 0x7FFF, Decimals(1) | (1 << 10), 0, "-1.0", "А", "0.0",
     "-128.0", "128.0", DISPLAY_REAL},
    {"IQ 32-bit limits unchanged", 0x1C08, 0xFF00, 0, 0xFF00, 0x10000, Decimals(0) | (1 << 10), 0, "255", "А", "0",
     "255", "256", DISPLAY_REAL},
    {"IQ scaled limits", 0x1C00, 4, 2, -2, 8, Decimals(2) | 1, 3, "6.00", "В", "3.00", "-3.00", "12.00",
     DISPLAY_REAL},
    {"float with its own units", 0x3000 | (2 << 9) | (1 << 6) | 1, FloatBits(1.5f), FloatBits(0.5f),
     FloatBits(-1.0f), FloatBits(100.0f), 0, 0, "1.50", "кА", "0.50", "-1.00", "100.00", DISPLAY_REAL},
    {"scaled float", 0x3800, FloatBits(1.5f), FloatBits(1.0f), FloatBits(-2.0f), FloatBits(3.0f),
     Decimals(1) | (2 << 10), 2, "3.0", "об/мин", "2.0", "-4.0", "6.0", DISPLAY_REAL},
    {"binary field keeps limits in decimal", 0x2140, 0x35, 1, 0, 15, 0, 0, "0101", "двоич.", "1", "0", "15",
     DISPLAY_BIN_BITS},
};

TEST(PrepareElementTexts, Table)
{
    const TTextSetDimContainer base = MakerBase();
    for (char sep : {'.', ','}) {
        SeparatorGuard guard(sep);
        for (const auto& c : kPrepareCases) {
            SCOPED_TRACE(testing::Message() << c.what << " (separator " << sep << ")");
            TOdElement e = Element(c.type, c.raw);
            e.def = c.def;
            e.min = c.min;
            e.max = c.max;
            // Unlike FormatElementValue, PrepareElementTexts is given no scale arguments and reads
            // the scale from the element, so it has to be stored there before the call.
            e.scaleFormat = static_cast<uint16_t>(c.scaleFormat);
            e.scaleBase = c.scaleBase;
            PrepareElementTexts(e, 0, base);
            EXPECT_EQ(e.valueText, WithSeparator(c.value, sep));
            EXPECT_EQ(e.unitsText, std::string(c.units));
            EXPECT_EQ(e.defText, WithSeparator(c.defText, sep));
            EXPECT_EQ(e.minText, WithSeparator(c.minText, sep));
            EXPECT_EQ(e.maxText, WithSeparator(c.maxText, sep));
            if (c.displayKind) {
                EXPECT_EQ(e.displayKind, c.displayKind);
            }
        }
    }
}

// FormatElementValue would store the masked field, 5. Here the text shows those 4 bits, while the
// value must still be the full 0x35 afterwards.
TEST(PrepareElementTexts, BitFieldRawValueStaysWhole)
{
    TOdElement e = Element(0x2140, 0x35);
    PrepareElementTexts(e, 0, MakerBase());
    EXPECT_EQ(e.value, 0x35);
    EXPECT_EQ(e.valueText, "0101");
}

// With no unit text to show, the units fall back to the format itself: the low bits of 0x100C are
// 12, hence "IQ12".
TEST(PrepareElementTexts, IqWithoutUnitsShowsQ)
{
    TOdElement e = Element(0x100C, 0);
    PrepareElementTexts(e, 0, TTextSetDimContainer());  // a base never read: no unit texts
    EXPECT_EQ(e.unitsText, "IQ12");
    EXPECT_EQ(e.flags & OD_FLAG_KIND_MASK, OD_FLAG_IQ);
}

TEST(PrepareElementTexts, UnitsFollowTheMainTextMode)
{
    // IQ units follow the main window's text mode; own-unit floats follow the language passed.
    const TTextSetDimContainer base = MakerBase();
    // Set to English while the calls below pass language 0, so each result shows which of the two
    // settings it followed.
    MainTextMode = 1;
    TOdElement iq = Element(0x1000, 1, 2 << 10);
    PrepareElementTexts(iq, 0, base);
    EXPECT_EQ(iq.unitsText, "rpm");
    TOdElement fl = Element(0x3000 | 2, FloatBits(1.0f));
    PrepareElementTexts(fl, 0, base);
    EXPECT_EQ(fl.unitsText, "об/мин");
    // MainTextMode is global; left at 1 it would change the unit texts expected by other tests.
    MainTextMode = 0;
}

// Names are blanked one after another to walk the order of fallbacks. Language 0 tries the full,
// the English and then the short name; language 1 tries the English, the short and then the full
// one.
TEST(ElementDisplayName, LanguagesAndAddress)
{
    TOdElement e;
    e.index = 0x2001;
    e.subindex = 3;
    e.fullName = "Скорость";
    e.shortName = "Скор.";
    e.engName = "Speed";
    EXPECT_EQ(ElementDisplayName(&e, false, 0), "Скорость");
    EXPECT_EQ(ElementDisplayName(&e, false, 1), "Speed");
    EXPECT_EQ(ElementDisplayName(&e, true, 1), "Speed [2001.03]");
    // Other languages have no name here: the result is empty although all three names are set.
    EXPECT_EQ(ElementDisplayName(&e, false, 2), "");
    e.fullName = "";
    EXPECT_EQ(ElementDisplayName(&e, false, 0), "Speed");
    e.engName = "";
    EXPECT_EQ(ElementDisplayName(&e, false, 0), "Скор.");
    EXPECT_EQ(ElementDisplayName(&e, false, 1), "Скор.");
    e.shortName = "";
    e.fullName = "Полное";
    EXPECT_EQ(ElementDisplayName(&e, false, 1), "Полное");
    // A null element gives an empty text, without the address that was asked for.
    EXPECT_EQ(ElementDisplayName(nullptr, true, 0), "");
    const int8_t language = ProgramSettings.ProgLanguage;
    // The call without a language takes it from the program settings. The previous setting is kept
    // and restored, since the settings are shared with other tests.
    ProgramSettings.ProgLanguage = 1;
    EXPECT_EQ(ElementDisplayName(&e, true), "Полное [2001.03]");
    ProgramSettings.ProgLanguage = language;
}

// Units are added when the value text is a number and the units are real ones. Type names such as
// I16 and IQ15 are not, and neither texts such as "Пуск" nor NAN count as numbers.
TEST(ValueWithUnits, OnlyNumbersWithRealUnits)
{
    struct Case {
        const char* value;  // with "." for the decimal separator
        const char* units;
        bool withUnits;
    } cases[] = {
        {"1500", "об/мин", true}, {"12.5", "В", true},         {"12.5", "", false},
        {"-3", "I16", false},     {"7", "IQ15", false},        {"00000101", "двоич.", true},
        {"Пуск", "перечисление", false}, {"NAN", "А", false}, {"1.2346E+005", "В", true},
    };
    for (char sep : {'.', ','}) {
        SeparatorGuard guard(sep);
        for (const auto& c : cases) {
            TOdElement e;
            e.valueText = WithSeparator(c.value, sep);
            e.unitsText = c.units;
            const std::string expected = e.valueText.str() + (c.withUnits ? std::string(" ") + c.units : "");
            EXPECT_EQ(ValueWithUnits(e), expected) << c.value << " " << c.units;
        }
    }
    SeparatorGuard comma(',');
    TOdElement e;
    // This text is set directly, without conversion to the current separator, so it is not
    // recognised as a number and gets no units.
    e.valueText = "12.5";  // not a number with the comma separator
    e.unitsText = "В";
    EXPECT_EQ(ValueWithUnits(e), "12.5");
}

// Numbers are shown with five significant digits, but a type name as units makes them integers:
// halves round away from zero (2.5 to 3, -2.5 to -3) and 1e12 is held at the I32 maximum. Null
// units act as empty ones, and the space before them is still appended.
TEST(NumberToText, Table)
{
    struct Case {
        double value;
        const char* units;
        bool append;
        // 0 stands for the separator currently set; any other character is used for this call
        // alone.
        char sep;
        const char* expected;
    } cases[] = {
        {2.0, "A", true, 0, "2 A"},
        {0.123456, "A", false, 0, "0.12346"},
        {0.123456, nullptr, true, ',', "0,12346 "},
        {0.123456, nullptr, true, '.', "0.12346 "},
        {kNaN, "В", true, 0, "NaN В"},
        {std::numeric_limits<double>::infinity(), "", false, 0, "Inf"},
        {-std::numeric_limits<double>::infinity(), "", false, 0, "-Inf"},
        {-7.00000000001, "", false, 0, "-7"},
        {1e20, "", false, '.', "1E20"},
        {123456.7, "", false, '.', "1.2346E5"},
        {4294967295.9, "U32", true, 0, "4294967295"},
        {2.5, "I16", true, 0, "3"},
        {-2.5, "I32", true, 0, "-3"},
        {0.49, "U8", true, 0, "0"},
        {1e12, "I32", true, 0, "2147483647"},
    };
    for (char locale : {'.', ','}) {
        SeparatorGuard guard(locale);
        for (const auto& c : cases) {
            const std::string expected = c.sep ? c.expected : WithSeparator(c.expected, locale);
            EXPECT_EQ(NumberToText(c.value, c.units, c.append, c.sep), expected) << c.value;
        }
        // A separator passed as an argument must not leak into the global one.
        EXPECT_EQ(DecimalSeparator.load(), locale);
    }
}

// A percent sign not followed by g or p stays as it is. Doubling it is no escape: in "%%g" the
// first sign is kept and "%g" is still replaced, which gives "%G".
TEST(ExpandCaptionTemplate, Placeholders)
{
    EXPECT_EQ(ExpandCaptionTemplate("%g :: %p", "G", "P"), "G :: P");
    EXPECT_EQ(ExpandCaptionTemplate("%p%", "G", "P"), "P%");
    EXPECT_EQ(ExpandCaptionTemplate("100%x %g", "Привод", "P"), "100%x Привод");
    EXPECT_EQ(ExpandCaptionTemplate("%%g", "G", "P"), "%G");
    EXPECT_EQ(ExpandCaptionTemplate("", "G", "P"), "");
    const std::string pattern = ProgramSettings.GroupParamFormat;
    // The call with two arguments takes its pattern from the settings, so the pattern is changed
    // for one check and then restored.
    ProgramSettings.GroupParamFormat = "%p (%g)";
    EXPECT_EQ(ExpandCaptionTemplate("G", "P"), "P (G)");
    ProgramSettings.GroupParamFormat = pattern;
}

// The low three bytes are inverted and the top one is carried over: 0x345678 becomes 0xCBA987
// under an unchanged 0x12.
TEST(SmallHelpers, InvertColorKeepsTheTopByte)
{
    EXPECT_EQ(InvertColor(0x0000CD), 0xFFFF32u);
    EXPECT_EQ(InvertColor(0x12345678), 0x12CBA987u);
}

// The clipboard belongs to the Qt application object, so this test needs a running
// QGuiApplication.
TEST(SmallHelpers, ClipboardGetsUnicodeText)
{
    CopyTextToClipboard("Скорость [2001.03] = 1500");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("Скорость [2001.03] = 1500"));
}

// The time is given in seconds since 1970 and shown in GMT, so the expected text does not depend
// on the machine's time zone.
TEST(SmallHelpers, GmTimeToWideText)
{
    EXPECT_EQ(GmTimeToWideText(1577836800, L"%Y-%m-%d %H:%M:%S"), L"2020-01-01 00:00:00");
    EXPECT_EQ(GmTimeToWideText(0, L""), L"");
    // The format has six characters, so the result may take twelve. Three full dates and times do
    // not fit, and the outcome is an empty text, not a cut one.
    EXPECT_EQ(GmTimeToWideText(0, L"%c%c%c"), L"");  // longer than twice the format
}

}  // namespace
