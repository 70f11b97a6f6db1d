/*
 * Converts between calendar fields, day-count doubles, Unix seconds and QDateTime, and formats the
 * result as text. Dates pass through a whole number of days from 1970, which kEpochOffset shifts
 * to the 1899-12-30 origin. Encoding validates the fields first; decoding splits a value into
 * DateTimeParts, which ToQDateTime and FormatDateTime then read. No time zone is applied to the
 * values themselves.
 */
#include "common/DateTime.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace {

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so the leap day falls at the end of the year and month lengths
    // follow one formula. January and February belong to the year before.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted by 399 to round down and keep
    // yoe in 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Adding -3 to an unsigned month wraps round to m - 3. For January 1 this is (153 * 10 + 2) /
    // 5 = 306 days after March 1.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days. 1970-01-01 gives 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years; both must use the same constants.
void CivilFromDays(int64_t z, int& y, int& m, int& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days counted so far, so that dividing by 365 gives the right year even on
    // the last day of a leap year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp is 0 for March and 11 for February; the last two months move back into the next calendar
    // year below.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

const int64_t kEpochOffset = DaysFromCivil(1899, 12, 30);  // 1899-12-30 in days from 1970

const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

}  // namespace

bool IsValidDate(int year, int month, int day)
{
    // The month must be checked before it indexes kDays.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int max = month == 2 && leap ? 29 : kDays[month - 1];
    return day <= max;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out)
{
    if (!IsValidDate(year, month, day)) return false;
    // 1900-01-01 gives 2 and 1970-01-01 gives 25569. On failure out is left untouched.
    out = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpochOffset);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
        msec > 999)
        return false;
    // 18:00 gives 64800000 / 86400000 = 0.75. The result stays below 1, so it cannot spill into
    // the next day.
    out = ((hour * 3600.0 + minute * 60.0 + second) * 1000.0 + msec) / kMSecsPerDay;
    return true;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& out)
{
    TDateTime d = 0, t = 0;
    if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, minute, second, msec, t)) return false;
    // Before 1899-12-30 the fraction still counts forward from midnight of the (negative) day.
    out = d >= 0 ? d + t : d - t;
    return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec)
{
    // Invalid fields return 0, which also means 1899-12-30 at midnight. Use TryEncodeDateTime
    // where the difference matters.
    TDateTime out = 0;
    TryEncodeDateTime(year, month, day, hour, minute, second, msec, out);
    return out;
}

DateTimeParts DecodeDateTime(TDateTime value)
{
    DateTimeParts p;
    // Infinities, NaN and values too large for a sensible date return the default parts:
    // 1899-12-30 at midnight with dayOfWeek 0.
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6) return p;
    int64_t days = 0, ms = 0;
    if (value >= 0) {
        // Rounding the whole value before splitting it carries into the day: 1.9999999999 becomes
        // 172800000 ms, day 2 at 00:00, and never 24:00.
        const int64_t total = std::llround(value * kMSecsPerDay);
        days = total / 86400000;
        ms = total % 86400000;
    } else {
        // The day and the time are separate parts of a negative value: -1.25 is day -1
        // (1899-12-29) plus 21600000 ms, which is 06:00.
        days = static_cast<int64_t>(std::trunc(value));
        ms = std::llround(std::fabs(value - static_cast<double>(days)) * kMSecsPerDay);
        if (ms >= 86400000) { ms -= 86400000; --days; }
    }
    CivilFromDays(days + kEpochOffset, p.year, p.month, p.day);
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.msec = static_cast<int>(ms % 1000);
    const int64_t unixDays = days + kEpochOffset;  // 1970-01-01 was a Thursday
    // The remainder can be negative before 1970, so 7 is added first. Day 0 gives 4 + 1 = 5,
    // Thursday.
    p.dayOfWeek = static_cast<int>(((unixDays % 7) + 7 + 4) % 7) + 1;
    return p;
}

TDateTime FromQDateTime(const QDateTime& dt)
{
    const QDate d = dt.date();
    const QTime t = dt.time();
    return EncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
}

QDateTime ToQDateTime(TDateTime value)
{
    const DateTimeParts p = DecodeDateTime(value);
    return QDateTime(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second, p.msec));
}

TDateTime Now() { return FromQDateTime(QDateTime::currentDateTime()); }

TDateTime FromUnixSeconds(int64_t seconds)
{
    // The offset is negative, so subtracting it adds 25569 days.
    return static_cast<double>(seconds) / 86400.0 - static_cast<double>(kEpochOffset);
}

int64_t ToUnixSeconds(TDateTime utcValue)
{
    // Rounded, because a second has no exact form as a fraction of a day.
    return std::llround((utcValue + static_cast<double>(kEpochOffset)) * 86400.0);
}

std::string FormatDateTime(std::string_view pat, TDateTime value)
{
    const DateTimeParts p = DecodeDateTime(value);
    std::string out;
    char buf[16];
    // Decides what "m" means. Only an hour sets it and the next field clears it; separators and
    // quoted text leave it alone. So in "hh:mm mm" the first is the minute and the second the
    // month.
    bool lastWasHour = false;
    size_t i = 0;
    // Counts the repeats of a letter at i in either case; c must be lower case.
    auto run = [&](char c) {
        size_t n = 0;
        while (i + n < pat.size() && std::tolower(static_cast<unsigned char>(pat[i + n])) == c) ++n;
        return n;
    };
    while (i < pat.size()) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(pat[i])));
        if (pat[i] == '"' || pat[i] == '\'') {
            const char q = pat[i];
            const size_t end = pat.find(q, i + 1);
            // An unclosed quote copies the rest of the pattern. The other kind of quote inside is
            // plain text.
            const size_t stop = end == std::string_view::npos ? pat.size() : end;
            out.append(pat.substr(i + 1, stop - i - 1));
            i = stop == pat.size() ? stop : stop + 1;
            continue;
        }
        size_t n = 0;
        switch (c) {
        case 'y':
            n = run('y');
            if (n <= 2) snprintf(buf, sizeof buf, "%02d", p.year % 100);
            else snprintf(buf, sizeof buf, "%04d", p.year);
            out += buf;
            break;
        case 'm':
            n = run('m');
            // Three or more letters name the month even right after an hour.
            if (lastWasHour && n <= 2) {
                snprintf(buf, sizeof buf, n == 1 ? "%d" : "%02d", p.minute);
                out += buf;
            } else if (n == 1 || n == 2) {
                snprintf(buf, sizeof buf, n == 1 ? "%d" : "%02d", p.month);
                out += buf;
            } else {
                out += n == 3 ? kShortMonths[p.month - 1] : kLongMonths[p.month - 1];
            }
            lastWasHour = false;
            i += n;
            continue;
        case 'd':
            n = run('d');
            if (n <= 2) {
                snprintf(buf, sizeof buf, n == 1 ? "%d" : "%02d", p.day);
                out += buf;
            } else {
                out += n == 3 ? kShortDays[p.dayOfWeek - 1] : kLongDays[p.dayOfWeek - 1];
            }
            break;
        case 'h':
            n = run('h');
            snprintf(buf, sizeof buf, n == 1 ? "%d" : "%02d", p.hour);
            out += buf;
            i += n;
            lastWasHour = true;
            continue;
        case 'n':
            n = run('n');
            snprintf(buf, sizeof buf, n == 1 ? "%d" : "%02d", p.minute);
            out += buf;
            break;
        case 's':
            n = run('s');
            snprintf(buf, sizeof buf, n == 1 ? "%d" : "%02d", p.second);
            out += buf;
            break;
        case 'z':
            n = run('z');
            // "z" and "zz" are not padded: 7 ms gives "7", and "zzz" gives "007".
            snprintf(buf, sizeof buf, n < 3 ? "%d" : "%03d", p.msec);
            out += buf;
            break;
        default:
            out.push_back(pat[i]);
            n = 1;
            // A separator between the hour and "mm" keeps the minute meaning ("hh:mm").
            i += n;
            continue;
        }
        lastWasHour = false;
        i += n;
    }
    return out;
}
