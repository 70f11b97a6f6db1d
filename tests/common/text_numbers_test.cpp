// The windows-1251 codec, number texts and date-time values.
#include "common/Cp1251.h"
#include "common/DateTime.h"
#include "common/Numbers.h"
#include "support/Guards.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Table-driven checks of the conversions between bytes, text, numbers and dates. The codec tests
// go both ways between windows-1251 and UTF-8, and the number tests cover formatting, parsing and
// clamping. Several functions take the decimal separator from shared state, which a SeparatorGuard
// sets for a test, while others are given it as an argument. Dates are floating-point day counts,
// so those tests also look at rounding near midnight.
TEST(Cp1251, EveryByteRoundTrips)
{
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        const std::string utf8 = Cp1251ToUtf8(one);
        EXPECT_EQ(Utf8ToCp1251(utf8), one) << "byte " << b;
        EXPECT_EQ(QStringToCp1251(Cp1251ToQString(one)), QByteArray(one.data(), 1)) << "byte " << b;
    }
}

TEST(Cp1251, KnownLetters)
{
    EXPECT_EQ(Cp1251ToUtf8("\xCF\xF0\xE8\xE2\xE5\xF2"), "Привет");
    EXPECT_EQ(Utf8ToCp1251("Ёё№"), "\xA8\xB8\xB9");
    EXPECT_EQ(Cp1251ToUtf8("\x98"), "\xC2\x98");  // the unassigned byte keeps its own code point
    // The literal is split because a hex escape takes all hex digits that follow: "\x88b" would be
    // read as one escape.
    EXPECT_EQ(Utf8ToCp1251("a€b"), "a\x88" "b");
}

TEST(Cp1251, UnmappableAndMalformedBecomeReplacement)
{
    // One question mark stands for each character that has no windows-1251 byte, not for each of
    // its three UTF-8 bytes.
    EXPECT_EQ(Utf8ToCp1251("日本"), "??");
    // The lead byte C3 lacks its continuation byte. Only that byte is replaced, and the "b" after
    // it survives.
    EXPECT_EQ(Utf8ToCp1251(std::string("a\xC3") + "b"), "a?b");
    EXPECT_EQ(Utf8ToCp1251("\xED\xA0\x80"), "???");  // an encoded surrogate is malformed
}

TEST(Cp1251, CharacterCounting)
{
    EXPECT_EQ(Utf8Length("Вход"), 4u);
    EXPECT_EQ(Utf8Left("Параметр", 3), "Пар");
    EXPECT_EQ(Utf8Left("ab", 10), "ab");
}

struct FloatCase {
    double value;
    const char* dot;
};

TEST(FloatToStr, GeneralFormatTable)
{
    // The values lie on both sides of the switch to exponent form. Output has at most 15
    // significant digits: 123456789012345 is still written out, while a 16-digit number is rounded
    // and becomes 1.23456789012346E15. On the small side 0.0001 stays plain and 0.00001 turns into
    // 1E-5.
    const FloatCase cases[] = {
        {0.0, "0"},
        {1.0, "1"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.333333333333333"},
        {123456789012345.0, "123456789012345"},
        {1234567890123456.0, "1.23456789012346E15"},
        {1e20, "1E20"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {-1.5e-7, "-1.5E-7"},
        {100.0, "100"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
    };
    for (char sep : {'.', ','}) {
        SeparatorGuard g(sep);
        for (const auto& c : cases) {
            // The table is written with a point, so the expected text gets the separator under
            // test.
            std::string expected = c.dot;
            for (char& ch : expected)
                if (ch == '.') ch = sep;
            EXPECT_EQ(FloatToStr(c.value), expected) << c.dot << " with '" << sep << "'";
        }
    }
}

TEST(FloatToStrF, FixedFormatTable)
{
    // Precision limits the significant digits and digits sets the decimals: 1.23456789 with 5 and
    // 8 is first rounded to 1.2346, then padded to 1.23460000. 100000 needs six digits before the
    // point, more than the precision of 5, so it falls back to exponent form. A value that rounds
    // to zero loses its minus sign.
    SeparatorGuard g('.');
    struct Case {
        double value;
        int precision, digits;
        const char* text;
    } cases[] = {
        {1.23456, 5, 2, "1.23"},
        {1.23456789, 5, 8, "1.23460000"},
        {-0.004, 5, 2, "0.00"},
        {0.006, 5, 2, "0.01"},
        {99999.0, 5, 1, "99999.0"},
        {100000.0, 5, 2, "1.0000E+005"},
        {-123.456, 5, 0, "-123"},
        {2.5, 15, 3, "2.500"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToStrF(c.value, FloatFormat::Fixed, c.precision, c.digits), c.text) << c.value;
    // A separator passed as an argument wins over the one set by the guard.
    EXPECT_EQ(FloatToStrF(1.5, FloatFormat::Fixed, 5, 1, ','), "1,5");
    EXPECT_EQ(FloatToStrF(-1234.56, FloatFormat::Exponent, 4, 2), "-1.235E+03");
}

TEST(TryStrToFloat, AcceptsOnlyTheGivenSeparator)
{
    struct Case {
        const char* text;
        char sep;
        bool ok;
        double value;
    } cases[] = {
        {"3.5", '.', true, 3.5},  {"3,5", ',', true, 3.5},   {"3,5", '.', false, 0},
        {" -2 ", '.', true, -2},  {"1e3", '.', true, 1000},  {"1E-2", ',', true, 0.01},
        {"", '.', false, 0},      {".", '.', false, 0},      {"1e", '.', false, 0},
        {"1.0.0", '.', false, 0}, {"abc", '.', false, 0},    {".5", '.', true, 0.5},
        {"5.", '.', true, 5},     {"1e999", '.', false, 0},  {"+7", '.', true, 7},
    };
    for (const auto& c : cases) {
        // A start value that no case expects shows whether a failed parse has written to the
        // output.
        double v = -99;
        EXPECT_EQ(TryStrToFloat(c.text, v, c.sep), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        } else {
            EXPECT_EQ(v, -99) << "value untouched for " << c.text;
        }
    }
    SeparatorGuard g(',');
    EXPECT_THROW(StrToFloat("2.5"), std::invalid_argument);
    EXPECT_DOUBLE_EQ(StrToFloat("2,5"), 2.5);
}

TEST(TryStrToInt, PlatformRules)
{
    // Hexadecimal texts may use all 32 bits, so $FFFFFFFF gives -1, while the decimal 2147483648
    // is out of range. Leading blanks are accepted, trailing ones are not, unlike in
    // TryStrToFloat.
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"12", true, 12},           {"  -7", true, -7},       {"$FF", true, 255},
        {"0x10", true, 16},         {"$FFFFFFFF", true, -1},  {"2147483647", true, 2147483647},
        {"2147483648", false, 0},   {"12x", false, 0},        {"", false, 0},
        {"-", false, 0},            {"1 ", false, 0},         {"-2147483648", true, INT32_MIN},
    };
    for (const auto& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    EXPECT_EQ(StrToIntDef("zz", 42), 42);
}

TEST(Saturate, ClampsAndTruncates)
{
    // Out-of-range values stop at the nearest limit, fractions are cut towards zero (-2.9 gives
    // -2) and NaN becomes 0.
    EXPECT_EQ(SaturateToInt32(1e12), INT32_MAX);
    EXPECT_EQ(SaturateToInt32(-1e12), INT32_MIN);
    EXPECT_EQ(SaturateToInt32(-2.9), -2);
    EXPECT_EQ(SaturateToInt32(std::nan("")), 0);
    EXPECT_EQ(SaturateToUInt32(-5.0), 0u);
    EXPECT_EQ(SaturateToUInt32(5e9), UINT32_MAX);
    EXPECT_EQ(SaturateToInt16(40000.0), INT16_MAX);
    EXPECT_EQ(SaturateToInt64(std::numeric_limits<double>::infinity()), INT64_MAX);
}

TEST(FormatC, AlwaysUsesPoint)
{
    SeparatorGuard g(',');
    EXPECT_EQ(FormatC("%.2f|%04X|%s", 1.5, 0x2A, "x"), "1.50|002A|x");
}

TEST(DateTime, EncodeDecodeKnownDays)
{
    TDateTime d = 0;
    // Day 0 is 30 December 1899; the other dates count from there.
    ASSERT_TRUE(TryEncodeDate(1899, 12, 30, d));
    EXPECT_EQ(d, 0.0);
    ASSERT_TRUE(TryEncodeDate(2000, 1, 1, d));
    EXPECT_EQ(d, 36526.0);
    EXPECT_FALSE(TryEncodeDate(2020, 2, 30, d));
    EXPECT_TRUE(TryEncodeDate(2020, 2, 29, d));
    EXPECT_FALSE(TryEncodeDate(2100, 2, 29, d));
    ASSERT_TRUE(TryEncodeDateTime(2020, 2, 1, 3, 4, 5, 6, d));
    const DateTimeParts p = DecodeDateTime(d);
    EXPECT_EQ(p.year, 2020);
    EXPECT_EQ(p.month, 2);
    EXPECT_EQ(p.day, 1);
    EXPECT_EQ(p.hour, 3);
    EXPECT_EQ(p.minute, 4);
    EXPECT_EQ(p.second, 5);
    EXPECT_EQ(p.msec, 6);
    EXPECT_EQ(p.dayOfWeek, 7);  // a Saturday
    // The last millisecond of a day stays on that day.
    const DateTimeParts late = DecodeDateTime(EncodeDateTime(2021, 12, 31, 23, 59, 59, 999));
    // 23:59:59.999 is 86399999/86400000 of a day, so close to 1 that careless rounding would carry
    // it into 1 January.
    EXPECT_EQ(late.day, 31);
    EXPECT_EQ(late.msec, 999);
}

TEST(DateTime, FormatPatterns)
{
    const TDateTime t = EncodeDateTime(2024, 3, 7, 9, 5, 4, 12);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd", t), "2024-03-07");
    EXPECT_EQ(FormatDateTime("hh:nn:ss", t), "09:05:04");
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss", t), "07.03.2024 09:05:04");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd_hh;nn;ss", t), "2024-03-07_09;05;04");
    // Directly after the hours, mm means minutes: 05 here, not the month 03.
    EXPECT_EQ(FormatDateTime("hh:mm", t), "09:05");
    EXPECT_EQ(FormatDateTime("d.m.yy z", t), "7.3.24 12");
    EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", t), "09:05:04.012");
    // Quoted text of either kind is copied, so the h in quotes is not read as an hour.
    EXPECT_EQ(FormatDateTime("'at' hh\"h\"", t), "at 09h");
}

TEST(DateTime, UnixSeconds)
{
    // 25569 is the number of days from 30 December 1899 to 1 January 1970.
    EXPECT_EQ(FromUnixSeconds(0), 25569.0);
    EXPECT_EQ(ToUnixSeconds(EncodeDateTime(2020, 1, 1)), 1577836800);
}

}  // namespace
