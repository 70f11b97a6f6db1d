#include "common/Helpers.h"

#include "common/Numbers.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <locale.h>
#include <system_error>
#include <unistd.h>

#ifndef MOVARA_VERSION
#define MOVARA_VERSION ""
#endif

int TerminateOwnProcess(uint32_t processId)
{
    if (processId != static_cast<uint32_t>(getpid())) return -1;
    _exit(0);
}

int32_t HexTextToInt(std::string_view text)
{
    uint32_t sum = 0;
    int shift = 0;
    for (size_t i = text.size(); i-- > 0;) {
        const char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
        else break;
        // Digits beyond the eighth fall out of the 32-bit sum; keep scanning so the rule stays
        // "the run at the end", but they add nothing.
        if (shift < 32) sum |= digit << shift;
        shift += 4;
    }
    return static_cast<int32_t>(sum);
}

std::string BitsToText(uint32_t value, int count)
{
    std::string out;
    if (count <= 0) return out;
    out.reserve(static_cast<size_t>(count));
    for (int bit = count - 1; bit >= 0; --bit) out.push_back(bit < 32 && (value >> bit) & 1u ? '1' : '0');
    return out;
}

std::string BitsToDottedText(uint32_t value, int count)
{
    const std::string bits = BitsToText(value, count);
    std::string out;
    for (size_t i = 0; i < bits.size(); ++i) {
        if (i > 0 && (bits.size() - i) % 4 == 0) out.push_back('.');
        out.push_back(bits[i]);
    }
    return out;
}

std::string SanitizeFileName(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c == '/' || c == '?' || c == '"' || c == ':') c = '_';
    return out;
}

namespace {

// Splits `text` into pieces of whole units; `isDelimiterAt(i, len)` tells whether the unit starting
// at byte i is a delimiter and sets its length in bytes.
template <typename Test>
std::vector<std::string> SplitBy(std::string_view text, bool keepEmpty, Test isDelimiterAt)
{
    std::vector<std::string> pieces;
    std::string current;
    size_t i = 0;
    while (i < text.size()) {
        size_t len = 1;
        if (isDelimiterAt(i, len)) {
            if (!current.empty() || keepEmpty) pieces.push_back(current);
            current.clear();
        } else {
            current.append(text.substr(i, len));
        }
        i += len;
    }
    if (!current.empty() || keepEmpty) pieces.push_back(current);
    return pieces;
}

// Byte length of the UTF-8 sequence that starts with `lead` (1 for stray bytes).
size_t Utf8SequenceLength(unsigned char lead)
{
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

}  // namespace

std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters, bool keepEmpty)
{
    if (delimiters.empty()) return {text};
    return SplitBy(text, keepEmpty, [&](size_t i, size_t&) { return delimiters.find(text[i]) != std::string::npos; });
}

std::vector<std::string> SplitAnsiString(std::string_view text, std::string_view delimiters, bool keepEmpty)
{
    if (delimiters.empty()) return {std::string(text)};
    // The delimiter set as whole characters.
    std::vector<std::string_view> delims;
    for (size_t i = 0; i < delimiters.size();) {
        const size_t len = std::min(Utf8SequenceLength(static_cast<unsigned char>(delimiters[i])), delimiters.size() - i);
        delims.push_back(delimiters.substr(i, len));
        i += len;
    }
    return SplitBy(text, keepEmpty, [&](size_t i, size_t& len) {
        len = std::min(Utf8SequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
        const std::string_view ch = text.substr(i, len);
        for (const auto& d : delims)
            if (d == ch) return true;
        return false;
    });
}

std::string FormatFileVersionText(std::string_view fileVersion)
{
    if (fileVersion.empty()) return "";
    const std::vector<std::string> pieces = SplitString(std::string(fileVersion), ".", false);
    if (pieces.size() >= 4) return FormatC("v.%s.%s.%s", pieces[0].c_str(), pieces[1].c_str(), pieces[2].c_str());
    return FormatC("v.%s", std::string(fileVersion).c_str());
}

std::string FileVersionText(const std::string& filePath)
{
    if (!filePath.empty()) {
        std::error_code ec;
        if (!std::filesystem::equivalent(filePath, "/proc/self/exe", ec) || ec) return "";
    }
    return FormatFileVersionText(MOVARA_VERSION);
}

int32_t RoundHalfAway(double value)
{
    // std::round is exactly "add one half away from zero and truncate", without the rounding error
    // of the addition itself (0.49999999999999994 + 0.5 is 1.0 in doubles).
    return SaturateToInt32(std::round(value));
}

std::string FormatDateTimeText(TDateTime value) { return FormatDateTime("dd.mm.yyyy hh:nn:ss", value); }

TDateTime ParseDateTimeText(std::string_view text, TDateTime def)
{
    if (text.empty()) return def;
    const std::string copy(text);
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (sscanf(copy.c_str(), "%2d.%2d.%4d %2d:%2d:%2d", &day, &month, &year, &hour, &minute, &second) != 6)
        return def;
    TDateTime out = def;
    return TryEncodeDateTime(year, month, day, hour, minute, second, 0, out) ? out : def;
}

int32_t StrToIntDefBase(const char* text, int32_t def, int base)
{
    if (!text) return def;
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, base);
    if (*end != '\0') return def;
    // The platform's long is 32 bits: an out-of-range text reads as the nearest limit.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

namespace {

std::string NormalizeSeparator(std::string_view text, char sep)
{
    const char other = sep == ',' ? '.' : ',';
    std::string copy(text);
    const size_t pos = copy.find(other);
    if (pos != std::string::npos) copy[pos] = sep;
    return copy;
}

}  // namespace

std::string NormalizeDecimalSeparator(std::string_view text) { return NormalizeSeparator(text, DecimalSeparator.load()); }

double StrToFloatDefAnySep(const char* text, double def)
{
    if (!text) return def;
    double value = def;
    return StrToFloatAnySep(text, value) ? value : def;
}

bool StrToFloatAnySep(std::string_view text, double& value)
{
    // One reading of the separator for both steps, so a concurrent change cannot split them.
    const char sep = DecimalSeparator.load();
    return TryStrToFloat(NormalizeSeparator(text, sep), value, sep);
}

double WideStrToFloatDef(const wchar_t* text, double def)
{
    if (!text || !*text) return def;
    // C-format numbers: the "C" locale whatever the process locale is.
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    wchar_t* end = nullptr;
    const double v = cLocale ? wcstod_l(text, &end, cLocale) : wcstod(text, &end);
    return *end == L'\0' ? v : def;
}

namespace {

// Seconds from 1970-01-01 00:00:00 UTC to the broken-down time read as UTC; fields beyond their
// range carry over as in timegm (day 31 of February is 2 March). -1 before 1970 or past year 9999.
int64_t UtcTmToSeconds(const std::tm& tm)
{
    const int64_t year = static_cast<int64_t>(tm.tm_year) + 1900 + tm.tm_mon / 12;
    const int month = tm.tm_mon % 12;
    TDateTime firstOfMonth = 0;
    if (year < 1 || year > 9999 || month < 0 ||
        !TryEncodeDate(static_cast<int>(year), month + 1, 1, firstOfMonth))
        return -1;
    const int64_t seconds = ToUnixSeconds(firstOfMonth) + (static_cast<int64_t>(tm.tm_mday) - 1) * 86400 +
                            static_cast<int64_t>(tm.tm_hour) * 3600 + static_cast<int64_t>(tm.tm_min) * 60 +
                            tm.tm_sec;
    return seconds < 0 ? -1 : seconds;
}

}  // namespace

int64_t ParseUtcTimeNarrow64(const std::string& text, const char* format)
{
    if (!format) return -1;
    std::tm tm{};
    if (!strptime(text.c_str(), format, &tm)) return -1;
    const int64_t seconds = UtcTmToSeconds(tm);
    if (seconds < 0) return -1;
    // Written back from the instant read, so a date that does not exist (30 February) differs.
    const time_t t = static_cast<time_t>(seconds);
    std::tm utc{};
    if (!gmtime_r(&t, &utc)) return -1;
    char back[32];
    // A date pattern, which reads no argument list: the check of C formats has nothing to check here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const size_t n = strftime(back, sizeof back, format, &utc);
#pragma GCC diagnostic pop
    if (n == 0 && !text.empty()) return -1;
    if (text != std::string_view(back, n)) return -1;
    return seconds;
}

int32_t ParseUtcTimeNarrow(const std::string& text, const char* format)
{
    const int64_t seconds = ParseUtcTimeNarrow64(text, format);
    return seconds > INT32_MAX ? -1 : static_cast<int32_t>(seconds);
}

int32_t ParseUtcTimeText(const std::wstring& text, const wchar_t* format)
{
    if (!format) return -1;
    auto narrow = [](std::wstring_view w) {
        std::string s;
        s.reserve(w.size());
        for (wchar_t c : w) s.push_back(static_cast<char>(static_cast<uint32_t>(c) & 0xFF));
        return s;
    };
    const std::string narrowFormat = narrow(format);
    return ParseUtcTimeNarrow(narrow(text), narrowFormat.c_str());
}
