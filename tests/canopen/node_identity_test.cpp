// Identity codes of nodes, the device date-time word and broken-down time to seconds.
#include "CanopenFixtures.h"
#include "canopen/DeviceList.h"
#include "canopen/NodeIdentity.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(HardwareVersion, TextsAndCodes)
{
    // Each row is checked in both directions. A code is four nibbles, the highest one first in the
    // text: 0 to 9 and A stand for themselves, B is a space, C a comma, D a dot, E a minus and F a
    // slash, so 0x1A2C reads "1A2,".
    struct Case {
        uint16_t code;
        const char* text;
    } cases[] = {
        {0x1A2C, "1A2,"}, {0xBBBB, "    "}, {0x0123, "0123"}, {0xDEF0, ".-/0"}, {0x9A00, "9A00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HwVersionText(c.code), c.text);
        EXPECT_EQ(EncodeHwVersion(c.text), c.code) << c.text;
    }
}

TEST(HardwareVersion, EncodingOddTexts)
{
    // Encoding never fails on these texts. A character outside the alphabet gives nibble 0 but
    // still uses up one of the four places, which is why "ЖЖЖЖ5" is 0 and not 0x0005.
    struct Case {
        const char* text;
        uint16_t code;
    } cases[] = {
        {"", 0x0000},
        {"12", 0x0012},        // right-aligned: the high nibbles stay 0
        {"1A2,9", 0x1A2C},     // only the first four characters count
        {"a1", 0x0001},        // lower case is outside the alphabet
        {"Ж1", 0x0001},        // one character, however many bytes
        {"ЖЖЖЖ5", 0x0000},
        {"/", 0x000F},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodeHwVersion(c.text), c.code) << c.text;
}

TEST(SoftwareVersion, Texts)
{
    EXPECT_EQ(SwVersionText(0x1234), "v.12.34");
    EXPECT_EQ(SwVersionText(0x00AB), "v.00.AB");
    EXPECT_EQ(SwVersionText(0xFFFF), "v.FF.FF");
    // The year since 2000 starts at bit 9, the month at bit 5 and the day at bit 0, so this word
    // is 0x2A69. Fields are printed unchecked, hence month 00 or 15 in the next two cases.
    EXPECT_EQ(SwDateText((21 << 9) | (3 << 5) | 9), "2021-03-09");
    EXPECT_EQ(SwDateText(0), "2000-00-00");
    EXPECT_EQ(SwDateText(0xFFFF), "2063-15-31");
}

TEST(SoftwareDate, Encoding)
{
    // Text that is not a whole number falls back to the default, then each value is clamped: year
    // to 2000..2100, month to 0..12, day to 0..31. Only the year can still overflow its field:
    // 2100 gives 100, and 100 mod 64 is 36.
    struct Case {
        const char *year, *month, *day;
        int yearField, monthField, dayField;
    } cases[] = {
        {"2150", "13", "40", 36, 12, 31},  // clamped to 2100, then wrapped into six bits
        {"2021", "3", "9", 21, 3, 9},
        {"1999", "-1", "-5", 0, 0, 0},
        {"", "", "", 0, 0, 0},  // defaults: 2000, 0, 0
        {"abc", "x", "1.5", 0, 0, 0},
        {"2063", "12", "31", 63, 12, 31},
        {"2064", "1", "32", 0, 1, 31},
        {"2100", "12", "31", 36, 12, 31},
    };
    for (const auto& c : cases) {
        const uint16_t expected = static_cast<uint16_t>((c.yearField << 9) | (c.monthField << 5) | c.dayField);
        EXPECT_EQ(EncodeSwDate(c.year, c.month, c.day), expected) << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(DeviceTypeName, FromTheMakersBaseOrUnknown)
{
    // The text bases and MainTextMode are shared between tests, so the test starts from empty
    // bases and sets the mode before each group of lookups.
    ClearTextBases();
    ReplaceTextBase(0x42, MakerBase());
    MainTextMode = 0;
    EXPECT_EQ(DeviceTypeName(1, 0x42), "Привод");
    MainTextMode = 1;
    EXPECT_EQ(DeviceTypeName(1, 0x42), "Drive");
    MainTextMode = 0;
    // A type missing from the base falls back to a text holding the type as four hex digits.
    EXPECT_EQ(DeviceTypeName(2, 0x42), "Неизв. устройство (0002)");
    EXPECT_EQ(DeviceTypeName(0xBEEF, 0x43), "Неизв. устройство (BEEF)");  // another maker's base is empty
    // Failed EXPECT checks do not end the test, so this cleanup is reached even after a mismatch.
    ClearTextBases();
}

struct DateTimeCase {
    int year, month, day, hour, minute, second;
};

TEST(DeviceDateTime, RoundTrips)
{
    // 2063 is the last year that fits, as the word keeps the year since 2000 in six bits.
    const DateTimeCase cases[] = {
        {2063, 12, 31, 23, 59, 59}, {2000, 1, 1, 0, 0, 0}, {2024, 2, 29, 12, 34, 56}, {2021, 3, 9, 10, 11, 12},
    };
    for (const auto& c : cases) {
        const TDateTime t = EncodeDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second);
        const uint32_t word = EncodeDeviceDateTime(t);
        EXPECT_EQ(word & 0x3F, static_cast<uint32_t>(c.second));
        EXPECT_EQ(word >> 27, static_cast<uint32_t>(c.day));
        // Comparing text to the second keeps floating-point rounding in TDateTime from failing the
        // test.
        EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", DecodeDeviceDateTime(word)),
                  FormatDateTime("yyyy-mm-dd hh:nn:ss", t));
    }
}

TEST(DeviceDateTime, MillisecondsDropAndYearsWrap)
{
    // The 999 ms are cut off, not rounded up: the second stays 10.
    const uint32_t withMs = EncodeDeviceDateTime(EncodeDateTime(2030, 6, 15, 8, 9, 10, 999));
    EXPECT_EQ(withMs, EncodeDeviceDateTime(EncodeDateTime(2030, 6, 15, 8, 9, 10)));
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", DecodeDeviceDateTime(withMs)), "2030-06-15 08:09:10.000");
    const uint32_t y2064 = EncodeDeviceDateTime(EncodeDateTime(2064, 1, 1));
    EXPECT_EQ(FormatDateTime("yyyy", DecodeDeviceDateTime(y2064)), "2000");
}

TEST(DeviceDateTime, InvalidWordsDecodeToZero)
{
    // Packs the fields directly so that impossible dates can be built. The bad values used below
    // still fit their fields (month 13 in four bits, hour 24 in five, minute 60 in six), so they
    // do not spill into a neighbour and the decoder has to reject them itself.
    auto word = [](int year, int month, int day, int hour, int minute, int second) {
        return static_cast<uint32_t>(second) | (static_cast<uint32_t>(minute) << 6) | (static_cast<uint32_t>(hour) << 12) |
               (static_cast<uint32_t>(year - 2000) << 17) | (static_cast<uint32_t>(month) << 23) |
               (static_cast<uint32_t>(day) << 27);
    };
    EXPECT_EQ(DecodeDeviceDateTime(word(2021, 2, 30, 0, 0, 0)), 0.0);
    EXPECT_EQ(DecodeDeviceDateTime(word(2021, 13, 1, 0, 0, 0)), 0.0);
    EXPECT_EQ(DecodeDeviceDateTime(word(2021, 1, 1, 24, 0, 0)), 0.0);
    EXPECT_EQ(DecodeDeviceDateTime(word(2021, 1, 1, 0, 60, 0)), 0.0);
    EXPECT_EQ(DecodeDeviceDateTime(word(2021, 1, 1, 0, 0, 60)), 0.0);
    EXPECT_EQ(DecodeDeviceDateTime(word(2021, 0, 1, 0, 0, 0)), 0.0);
    // The last second of a valid day must decode, which shows that the zeros above come from the
    // bad fields.
    EXPECT_NE(DecodeDeviceDateTime(word(2021, 1, 1, 23, 59, 59)), 0.0);
}

TEST(DeviceDateTime, Texts)
{
    // A word with no day bits (below 1 << 27) is shown as a duration: the low six bits after the
    // colon, the rest before it. 0x1C5 is 453 = 7 * 64 + 5.
    EXPECT_EQ(DeviceDateTimeText(0x1C5), "07:05");
    EXPECT_EQ(DeviceDateTimeText((123u << 6) | 45), "123:45");
    EXPECT_EQ(DeviceDateTimeText(0), "00:00");
    EXPECT_EQ(DeviceDateTimeText(0x7FFFFFF), "2097151:63");  // the largest duration
    EXPECT_EQ(DeviceDateTimeText(EncodeDeviceDateTime(EncodeDateTime(2021, 3, 9, 10, 11, 12))),
              "2021-03-09 10:11:12");
}

TEST(TmToUnixTime, MatchesTheUtcCalendar)
{
    // Arguments run from seconds up to the year, with the month counted from 0 and the year from
    // 1900, as in struct tm.
    EXPECT_EQ(TmToUnixTime(0, 0, 0, 1, 0, 70), 0);
    // 1 March 2000: 10957 days up to 1 January 2000, plus 31 and 29.
    EXPECT_EQ(TmToUnixTime(0, 0, 0, 1, 2, 100), 11017 * 86400);
    // Every day from 1970 until the 32-bit limit, against the C library's UTC conversion.
    for (int year = 70; year < 138; ++year) {
        for (int month = 0; month < 12; ++month) {
            static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            for (int day = 1; day <= kDays[month]; ++day) {
                struct tm t = {};
                t.tm_year = year;
                t.tm_mon = month;
                t.tm_mday = day;
                // Three different values, so swapped time arguments would show.
                t.tm_hour = 13;
                t.tm_min = 14;
                t.tm_sec = 15;
                const time_t expected = timegm(&t);
                // timegm normalises t in place, turning 29 February 2021 into 1 March, so this
                // check must come after the call.
                if (t.tm_mday != day) continue;  // 29 February of a common year
                ASSERT_EQ(TmToUnixTime(15, 14, 13, day, month, year), expected) << year << "/" << month << "/" << day;
            }
        }
    }
}

TEST(TmToUnixTime, Refusals)
{
    EXPECT_EQ(TmToUnixTime(0, 0, 0, 1, 12, 100), -1);
    EXPECT_EQ(TmToUnixTime(0, 0, 0, 1, -1, 100), -1);
    // Times before 1970 are refused, so -1 cannot be mistaken for a valid result.
    EXPECT_EQ(TmToUnixTime(0, 0, 0, 1, 0, 69), -1);
    // 03:14:07 on 19 January 2038 is 2^31 - 1, the last second accepted.
    EXPECT_EQ(TmToUnixTime(7, 14, 3, 19, 0, 138), 2147483647);
    EXPECT_EQ(TmToUnixTime(8, 14, 3, 19, 0, 138), -1);  // past the 32-bit range
    EXPECT_EQ(TmToUnixTime(0, 0, 0, 1, 0, 1000), -1);
}

}  // namespace
