/*
 * Turns the date text of a firmware file into an age, and the age into a colour and a translated
 * phrase. The text's digits are read at fixed columns, both moments are range-checked, and
 * FileTimeSeconds maps each to seconds on one calendar, so that a plain subtraction gives the age.
 * The colour and the phrase depend on the age alone; nothing is kept between calls.
 */
#include "firmware/FileAge.h"

#include "common/Language.h"

namespace {

constexpr int kLeapDays[12] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};
constexpr int kCommonDays[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Accepts digits only, no sign or blank, so the value is never negative; Plausible relies on that
// when it tests a text's time fields only from above.
bool ReadNumber(std::string_view text, size_t pos, size_t len, int& value)
{
    if (pos + len > text.size()) return false;
    value = 0;
    for (size_t i = pos; i < pos + len; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

bool Plausible(int year, int month, int day, int hour, int minute, int second)
{
    return year >= 1901 && year <= 2099 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 &&
           minute <= 59 && second <= 59;
}

}  // namespace

int64_t FileTimeSeconds(int year, int month, int day, int hour, int minute, int second)
{
    const int f = year - 1900;
    const int* table = (f % 4 == 0 && f != 0) ? kLeapDays : kCommonDays;
    // (f - 1) / 4 counts the leap days of earlier years. For 2024-03-01, f is 124: 60 + 30 - 1 +
    // 45260 + 1 - 25567 = 19783 days.
    const int64_t days = table[(month - 1) % 12] + (f - 1) / 4 - 1 + 365 * int64_t(f) + day - 25567;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

std::optional<uint32_t> FileAgeSeconds(std::string_view text, const DateTimeParts& now)
{
    int y, mo, d, h, mi, s;
    if (!ReadNumber(text, 0, 4, y) || !ReadNumber(text, 5, 2, mo) || !ReadNumber(text, 8, 2, d) ||
        !ReadNumber(text, 11, 2, h) || !ReadNumber(text, 14, 2, mi) || !ReadNumber(text, 17, 2, s))
        return std::nullopt;
    if (!Plausible(y, mo, d, h, mi, s) || !Plausible(now.year, now.month, now.day, now.hour, now.minute, now.second))
        return std::nullopt;
    const int64_t age = FileTimeSeconds(now.year, now.month, now.day, now.hour, now.minute, now.second) -
                        FileTimeSeconds(y, mo, d, h, mi, s);
    if (age <= 0) return 0u;
    // The accepted years span more seconds than 32 bits hold, so the age is capped instead of
    // wrapping.
    return age > int64_t(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(age);
}

std::optional<uint32_t> FileAgeSeconds(std::string_view text)
{
    return FileAgeSeconds(text, DecodeDateTime(Now()));
}

uint32_t FileAgeColour(uint32_t age, uint32_t limit)
{
    // The level 0.6 is a single-precision number; the product is formed wider (153.000006...).
    const long double k = static_cast<long double>(0.6f) * 255.0L;
    const long double a = age, half = limit / 2;
    uint32_t red, green;
    // A limit of 0 or 1 makes half 0; this test keeps the divisions below from dividing by it.
    if (age > limit || (half == 0 && a > half)) {
        red = 255;
        green = 0;
    } else if (a > half) {
        red = static_cast<uint32_t>(255.0L * static_cast<long double>(0.6f));
        // With limit 7200, age 5400 gives (1 - 1800 / 3600) * 153 = 76 after truncation, so the
        // result is 0x4C99.
        green = static_cast<uint32_t>((1.0L - (a - half) / half) * k) & 0xFF;
    } else if (a < half) {
        green = 153;
        red = static_cast<uint32_t>((1.0L - (half - a) / half) * k) & 0xFF;
    } else {
        red = 255;
        green = 255;
    }
    return green * 256 + red;
}

std::string FileAgeHint(uint32_t age)
{
    if (age < 360) return TranslateText("Файл только что скомпилирован").toStdString();
    if (age < 1080) return TranslateText("Файл скомпилирован недавно").toStdString();
    if (age < 3600) return TranslateText("Файл скомпилирован довольно давно").toStdString();
    return TranslateText("Файл скомпилирован очень давно").toStdString();
}
