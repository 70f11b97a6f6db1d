// How old a firmware file is, and how the programmers' windows show it: a colour that fades from
// green (just built) through olive to dark red at two hours, and a hint in words.
#pragma once

#include "common/DateTime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Colours reach their end (pure red) at this age.
constexpr uint32_t kFileAgeColourLimit = 7200;

// Seconds since 1970-01-01 00:00:00 of a date and time on the same clock (no time zone), for the
// years 1901 to 2099.
int64_t FileTimeSeconds(int year, int month, int day, int hour, int minute, int second);

// Age of a "YYYY-MM-DD hh:mm:ss" text against `now` (local time); 0 for a time in the future.
// No age for a text whose fields are no numbers, no date or outside the years 1901 to 2099.
std::optional<uint32_t> FileAgeSeconds(std::string_view text, const DateTimeParts& now);
// The same against the current local time.
std::optional<uint32_t> FileAgeSeconds(std::string_view text);

// 0x00BBGGRR colour of an age: green just built, red at and beyond the limit.
uint32_t FileAgeColour(uint32_t age, uint32_t limit);
// The hint shown on the date (translated).
std::string FileAgeHint(uint32_t age);
