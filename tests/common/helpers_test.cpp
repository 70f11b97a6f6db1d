// Text, number and date helpers shared by every subsystem.
#include "common/FileMask.h"
#include "common/Helpers.h"
#include "common/Numbers.h"
#include "support/Guards.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <regex>
#include <thread>
#include <unistd.h>

#include <QTemporaryDir>

namespace {

// Pins exact results of free conversion functions, mostly through tables of inputs and expected
// values whose loop prints the failing input. No test passes data to another. The decimal
// separator and the time zone are set by guard objects that live for one loop pass, and ending the
// process is tried in a death-test child. Where a parser takes a fallback value, the tests pass
// one that no valid row yields, so a fallback cannot be mistaken for a parsed number.
TEST(HexTextToInt, ReadsTheTrailingRunOfDigits)
{
    // The run is found from the end of the text: "12G" gives 0 because its last character is no
    // hex digit, while "code:ff" stops at the colon and gives 0xFF.
    const struct {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"0x1A", 26},
        {"1a", 26},
        {"12G", 0},
        {"", 0},
        {"0x12345678", 0x12345678},
        {"123456789", 0x23456789},  // only the last eight digits count
        {"FFFFFFFF", 0xFFFFFFFF},
        {"code:ff", 0xFF},
        {"  7", 7},
        {"0xABCDEF0123456789", 0x23456789},
    };
    // The cast compares as unsigned, so 0xFFFFFFFF matches whether the function's own result type
    // is signed or not.
    for (const auto& c : cases) EXPECT_EQ(static_cast<uint32_t>(HexTextToInt(c.text)), c.value) << c.text;
}

// The second argument is the number of digits, taken from the low end of the value and written
// highest bit first. Zero or a negative count gives an empty text.
TEST(BitsToText, PlainAndDotted)
{
    EXPECT_EQ(BitsToText(5, 4), "0101");
    EXPECT_EQ(BitsToText(5, 0), "");
    EXPECT_EQ(BitsToText(5, -3), "");
    EXPECT_EQ(BitsToText(0x80000001u, 32), "10000000000000000000000000000001");
    // More digits than the value has bits: two zeros pad the 32 ones. Shifting a 32-bit value by
    // 32 or more is undefined in C++, so these positions cannot come from a plain shift.
    EXPECT_EQ(BitsToText(0xFFFFFFFFu, 34), "0011111111111111111111111111111111");

    EXPECT_EQ(BitsToDottedText(0xA5, 8), "1010.0101");
    // Groups of four are counted from the lowest bit, so the short group comes first: the low six
    // bits of 0xA5 are 100101, giving "10.0101".
    EXPECT_EQ(BitsToDottedText(0xA5, 6), "10.0101");
    EXPECT_EQ(BitsToDottedText(0xA5, 4), "0101");
    EXPECT_EQ(BitsToDottedText(0xA5, 1), "1");
    EXPECT_EQ(BitsToDottedText(0xA5, 0), "");
    EXPECT_EQ(BitsToDottedText(0x1234, 16), "0001.0010.0011.0100");
}

TEST(SanitizeFileName, ReplacesOnlyTheFourCharacters)
{
    EXPECT_EQ(SanitizeFileName("a:b:c/d?e\"f"), "a_b_c_d_e_f");
    // Backslashes pass through, so a folder prefix survives, and so do other characters that
    // Windows refuses in names.
    EXPECT_EQ(SanitizeFileName("dir\\name*<x>|.csv"), "dir\\name*<x>|.csv");
    EXPECT_EQ(SanitizeFileName("Осциллограмма 12:30"), "Осциллограмма 12_30");
}

// The second argument is a set of single delimiters, not one separator string. With empty pieces
// kept, n delimiters give n + 1 pieces: "a,,b," has three and gives four.
TEST(SplitString, KeepEmptyRules)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitString("a,,b,", ",", false), (V{"a", "b"}));
    EXPECT_EQ(SplitString("a,,b,", ",", true), (V{"a", "", "b", ""}));
    EXPECT_EQ(SplitString("", ",", false), V{});
    EXPECT_EQ(SplitString("", ",", true), V{""});
    // Without delimiters the text comes back whole as one piece, even when it is empty and empty
    // pieces are dropped; compare the empty text with "," above, which gives no piece.
    EXPECT_EQ(SplitString("", "", false), V{""});
    EXPECT_EQ(SplitString("a,b", "", false), V{"a,b"});
    EXPECT_EQ(SplitString("a b;c", " ;", false), (V{"a", "b", "c"}));

    EXPECT_EQ(SplitAnsiString("x;y", ";", false), (V{"x", "y"}));
    // A Cyrillic delimiter is one character; letters sharing its first byte are not split.
    EXPECT_EQ(SplitAnsiString("альфажбетажжгамма", "ж", false), (V{"альфа", "бета", "гамма"}));
    // In UTF-8 these letters share their first byte, 0xD0, so a search by bytes would cut the text
    // here.
    EXPECT_EQ(SplitAnsiString("аб", "в", false), V{"аб"});
    EXPECT_EQ(SplitAnsiString("а,ж", "ж,", true), (V{"а", "", ""}));
}

// The first three non-empty pieces are kept, and fewer are not padded: "7" gives "v.7".
TEST(FileVersionText, VersionRules)
{
    EXPECT_EQ(FormatFileVersionText("1.2.3.4"), "v.1.2.3");
    EXPECT_EQ(FormatFileVersionText("1.2.3"), "v.1.2.3");
    EXPECT_EQ(FormatFileVersionText("1.2.3.4.5"), "v.1.2.3");
    EXPECT_EQ(FormatFileVersionText("1..2.3.4"), "v.1.2.3");  // empty pieces do not count
    EXPECT_EQ(FormatFileVersionText("7"), "v.7");
    EXPECT_EQ(FormatFileVersionText(""), "");

    const std::string own = FileVersionText("");
    EXPECT_TRUE(std::regex_match(own, std::regex(R"(v\.\d+\.\d+\.\d+)"))) << own;
    // On Linux this link leads to the running program, so naming it by path must give the same
    // text as the empty path.
    EXPECT_EQ(FileVersionText("/proc/self/exe"), own);

    QTemporaryDir dir;
    const std::string other = dir.path().toStdString() + "/plain.txt";
    std::ofstream(other) << "no version here";
    EXPECT_EQ(FileVersionText(other), "");
    EXPECT_EQ(FileVersionText(dir.path().toStdString() + "/missing.exe"), "");
}

TEST(RoundHalfAway, Table)
{
    // Values outside int32 clamp to its nearest limit and NaN gives 0. Converting such doubles
    // directly is undefined in C++, so they need handling before the cast.
    const struct {
        double x;
        int32_t r;
    } cases[] = {
        {0.49, 0}, {0.5, 1}, {-0.5, -1}, {2.5, 3}, {-2.5, -3}, {-0.49, 0}, {1.4999, 1},
        {0.49999999999999994, 0},  // the addition x + 0.5 alone would round this up to 1
        {3e9, std::numeric_limits<int32_t>::max()}, {-3e9, std::numeric_limits<int32_t>::min()},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(RoundHalfAway(c.x), c.r) << c.x;
}

TEST(DateTimeText, FormatsAndParses)
{
    const TDateTime def = 12345.5;
    const TDateTime feb = EncodeDateTime(2020, 2, 1, 3, 4, 5);
    EXPECT_EQ(FormatDateTimeText(feb), "01.02.2020 03:04:05");
    EXPECT_DOUBLE_EQ(ParseDateTimeText("01.02.2020 03:04:05", def), feb);
    // Parsing is looser than formatting: leading zeros may be missing.
    EXPECT_DOUBLE_EQ(ParseDateTimeText("1.2.2020 3:4:5", def), feb);
    EXPECT_DOUBLE_EQ(ParseDateTimeText("31.02.2020 10:00:00", def), def) << "no such date";
    // Hour 24 is refused, not carried over into the next day.
    EXPECT_DOUBLE_EQ(ParseDateTimeText("01.02.2020 24:00:00", def), def);
    EXPECT_DOUBLE_EQ(ParseDateTimeText("01.02.2020", def), def) << "time missing";
    EXPECT_DOUBLE_EQ(ParseDateTimeText("", def), def);
    EXPECT_DOUBLE_EQ(ParseDateTimeText("garbage", def), def);
    const TDateTime t = EncodeDateTime(1999, 12, 31, 23, 59, 59);
    EXPECT_DOUBLE_EQ(ParseDateTimeText(FormatDateTimeText(t), def), t);
}

TEST(StrToIntDefBase, Table)
{
    // Base 0 takes the base from the prefix, so "010" is octal 8. Leading blanks pass but trailing
    // ones give the fallback, and empty text gives 0 instead of the fallback. Overflow clamps:
    // "4294967295" becomes 2147483647, not -1.
    const struct {
        const char* text;
        int base;
        int32_t value;
    } cases[] = {
        {"12x", 10, -7},  {"", 10, 0},   {"ff", 16, 255},       {"0x1F", 0, 31}, {"010", 0, 8},
        {" -42", 10, -42}, {"+7", 10, 7}, {"101", 2, 5},         {"12 ", 10, -7}, {"2", 2, -7},
        {"4294967295", 10, 2147483647},   {"-9999999999", 10, -2147483647 - 1},   {"7fffffff", 16, 2147483647},
    };
    for (const auto& c : cases) EXPECT_EQ(StrToIntDefBase(c.text, -7, c.base), c.value) << c.text << " base " << c.base;
    EXPECT_EQ(StrToIntDefBase(nullptr, -7, 10), -7);
}

TEST(DecimalSeparators, EitherSeparatorIsAccepted)
{
    for (char sep : {',', '.'}) {
        SeparatorGuard g(sep);
        const char other = sep == ',' ? '.' : ',';
        auto withSep = [](std::string s, char from, char to) {
            for (char& c : s)
                if (c == from) c = to;
            return s;
        };
        // Written with "." standing for the current separator and "#" for the other one.
        const struct {
            const char* text;
            bool ok;
            double value;
        } cases[] = {
            {"3.5", true, 3.5}, {"3#5", true, 3.5}, {"-0#25", true, -0.25}, {"1e3", true, 1000.0},
            {"1#000#5", false, 0}, {"1.000#5", false, 0}, {"", false, 0}, {"abc", false, 0}, {" 2#5 ", true, 2.5},
        };
        for (const auto& c : cases) {
            // The order matters. With "," current, "1.000#5" becomes "1,000#5" and then "1,000.5";
            // replacing "#" first would turn both marks into commas.
            const std::string text = withSep(withSep(c.text, '.', sep), '#', other);
            double v = -1.0;
            EXPECT_EQ(StrToFloatAnySep(text, v), c.ok) << text << " sep " << sep;
            EXPECT_DOUBLE_EQ(v, c.ok ? c.value : -1.0) << text << " (a failure leaves the value alone)";
            EXPECT_DOUBLE_EQ(StrToFloatDefAnySep(text.c_str(), 9.0), c.ok ? c.value : 9.0) << text;
        }
        // Only the first foreign separator is replaced: with "," current, "1.000.5" becomes
        // "1,000.5", which is still no number.
        EXPECT_EQ(NormalizeDecimalSeparator(withSep("1#000#5", '#', other)),
                  std::string("1") + sep + "000" + other + "5");
        EXPECT_DOUBLE_EQ(StrToFloatDefAnySep(nullptr, 9.0), 9.0);
    }
}

TEST(WideStrToFloatDef, WholeTextOnly)
{
    EXPECT_DOUBLE_EQ(WideStrToFloatDef(L"1.5", -1), 1.5);
    EXPECT_DOUBLE_EQ(WideStrToFloatDef(L"-2e-3", -1), -0.002);
    EXPECT_DOUBLE_EQ(WideStrToFloatDef(L" 4", -1), 4.0);
    EXPECT_DOUBLE_EQ(WideStrToFloatDef(L"1,5", -1), -1.0) << "C format: the comma is left over";
    EXPECT_DOUBLE_EQ(WideStrToFloatDef(L"1.5 ", -1), -1.0);
    EXPECT_DOUBLE_EQ(WideStrToFloatDef(L"", -1), -1.0);
    EXPECT_DOUBLE_EQ(WideStrToFloatDef(nullptr, -1), -1.0);
    // The letter must count as leftover text; dropping it in a narrowing step would let this read
    // as 12.
    EXPECT_DOUBLE_EQ(WideStrToFloatDef(L"12\u0416", -1), -1.0);
}

TEST(ParseUtcTimeText, SameSecondsInEveryTimeZone)
{
    const wchar_t* fmt = L"%Y-%m-%d %H:%M:%S";
    // POSIX zone strings count hours west of UTC, so "MSK-3" is three hours ahead. The last two
    // zones have summer time in opposite halves of the year, so each date below falls into summer
    // time in one of them. Reading the text as local time would shift the MSK result by 10800
    // seconds.
    for (const char* tz : {"UTC0", "MSK-3", "EST5EDT,M3.2.0,M11.1.0", "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
        TimeZoneGuard zone(tz);
        EXPECT_EQ(ParseUtcTimeText(L"2020-01-01 00:00:00", fmt), 1577836800) << tz;
        EXPECT_EQ(ParseUtcTimeText(L"2020-07-01 12:30:15", fmt), 1593606615) << tz << " (summer time)";
        EXPECT_EQ(ParseUtcTimeText(L"1970-01-01 00:00:00", fmt), 0) << tz;
    }
}

// A text is accepted only if the parsed time, formatted again, gives the same text. Since -1
// reports failure, the second before 1970, whose true value is -1, cannot be told from an error.
TEST(ParseUtcTimeText, RejectsWhatDoesNotReadBack)
{
    const wchar_t* fmt = L"%Y-%m-%d %H:%M:%S";
    EXPECT_EQ(ParseUtcTimeText(L"2020-1-1 00:00:00", fmt), -1) << "month and day are written with two digits";
    EXPECT_EQ(ParseUtcTimeText(L"2020-01-01 00:00:00x", fmt), -1);
    EXPECT_EQ(ParseUtcTimeText(L"", fmt), -1);
    EXPECT_EQ(ParseUtcTimeText(L"1969-12-31 23:59:59", fmt), -1) << "before 1970";
    EXPECT_EQ(ParseUtcTimeText(L"2038-01-19 03:14:07", fmt), 2147483647);
    EXPECT_EQ(ParseUtcTimeText(L"2038-01-19 03:14:08", fmt), -1) << "beyond int32";
    EXPECT_EQ(ParseUtcTimeNarrow64("2038-01-19 03:14:08", "%Y-%m-%d %H:%M:%S"), 2147483648);
    EXPECT_EQ(ParseUtcTimeText(L"2024-02-30 12:00:00", fmt), -1) << "no such day";
    EXPECT_EQ(ParseUtcTimeText(L"2024-02-29 24:00:00", fmt), -1) << "no such hour";
    EXPECT_EQ(ParseUtcTimeText(L"2020-01-01 00:00:00", nullptr), -1);
    // A formatted text longer than 31 characters never matches.
    EXPECT_EQ(ParseUtcTimeText(L"2020-01-01 00:00:00 and then some more", L"%Y-%m-%d %H:%M:%S and then some more"),
              -1);
    // These 24 characters stay within the limit of 31, so literal words in the format are fine in
    // themselves.
    EXPECT_EQ(ParseUtcTimeText(L"2020-01-01 00:00:00 more", L"%Y-%m-%d %H:%M:%S more"), 1577836800);
    // Each wide character counts by its low byte.
    EXPECT_EQ(ParseUtcTimeText(std::wstring(L"2020-01-01") + wchar_t(0x100 + 'T') + L"00:00:00", L"%Y-%m-%dT%H:%M:%S"),
              1577836800);
    // Without a time in the format the result is midnight UTC.
    EXPECT_EQ(ParseUtcTimeNarrow("01.03.2021", "%d.%m.%Y"), 1614556800);
}

// Threads parse different days at once, so a result passing through a shared buffer could come out
// as another thread's day. Mismatches are counted atomically and checked after the joins.
TEST(ParseUtcTimeText, SafeFromManyThreads)
{
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 2000; ++i) {
                // Days stay within 1 to 28, and adding t sets the threads on different days at the
                // same step.
                const int day = 1 + (i + t) % 28;
                char text[32];
                snprintf(text, sizeof text, "2021-03-%02d 10:00:00", day);
                const int32_t expected = 1614592800 + (day - 1) * 86400;  // 2021-03-01 10:00:00 UTC
                if (ParseUtcTimeNarrow(text, "%Y-%m-%d %H:%M:%S") != expected) ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(TerminateOwnProcess, EndsAtOnceWithCodeZero)
{
    // This style runs the test binary anew for the child instead of continuing from a bare fork.
    // Exit code 4 would mean that the call returned.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An exit handler would turn the code into 3 if the process ended the ordinary way.
    EXPECT_EXIT(
        {
            std::atexit([] { _exit(3); });
            TerminateOwnProcess(static_cast<uint32_t>(getpid()));
            _exit(4);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(TerminateOwnProcess(static_cast<uint32_t>(getpid()) + 1), -1) << "another process is left alone";
}

TEST(MatchesFileMask, WildcardsWithoutRegardToCase)
{
    const struct {
        const char* name;
        const char* mask;
        bool match;
    } cases[] = {
        {"X12.out", "X*.out", true},      {"x12.OUT", "X*.out", true},   {"A.out", "X*.out", false},
        {"X.out", "X*.out", true},        {"X12.out.bak", "X*.out", false}, {"fw_01.efw", "fw_??.efw", true},
        {"fw_1.efw", "fw_??.efw", false}, {"Прошивка.efw", "прошивка*", true}, {"ab", "*a*b*", true},
        {"aab", "a*ab", true},            {"abc", "", false},            {"", "*", true},
        {"abc", "*", true},               {"abc", "abc", true},          {"abcd", "abc", false},
    };
    for (const auto& c : cases) EXPECT_EQ(MatchesFileMask(c.name, c.mask), c.match) << c.name << " " << c.mask;
}

}  // namespace
