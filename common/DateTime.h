// The program's date-time value: days since 1899-12-30 as a double, the time of day as the fraction.
// Files and devices store it in this form, so it stays a plain double.
#pragma once

#include <QDateTime>
#include <cstdint>
#include <string>
#include <string_view>

using TDateTime = double;

struct DateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, msec = 0;
    int dayOfWeek = 0;  // 1 = Sunday ... 7 = Saturday
};

constexpr double kMSecsPerDay = 86400000.0;

bool IsValidDate(int year, int month, int day);
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out);
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& out);
// Encodes without checks beyond what the arithmetic needs; callers pass valid fields.
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int msec = 0);
DateTimeParts DecodeDateTime(TDateTime value);

// Local wall-clock time now (real local time, daylight saving included).
TDateTime Now();
TDateTime FromQDateTime(const QDateTime& dt);     // fields as they are in dt's own time spec
QDateTime ToQDateTime(TDateTime value);           // local time
TDateTime FromUnixSeconds(int64_t seconds);       // UTC fields
int64_t ToUnixSeconds(TDateTime utcValue);

// Formats with the patterns the program uses: d dd ddd dddd m mm mmm mmmm yy yyyy h hh n nn s ss
// z zzz, and text in single or double quotes copied as it is; "m"/"mm" right after an hour is the
// minute. Other characters are copied. Month and day names are English.
std::string FormatDateTime(std::string_view pattern, TDateTime value);
