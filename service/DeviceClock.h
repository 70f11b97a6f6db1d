// The checks before the device clock is set: the date and the time the user chose, as a device
// date-time word. The word holds the years 2000 to 2063 only.
#pragma once

#include "common/DateTime.h"

#include <cstdint>
#include <optional>
#include <string>

constexpr int kClockFirstYear = 2000;
constexpr int kClockLastYear = 2063;

struct ClockWordResult {
    std::optional<uint32_t> word;
    std::string error;  // translated, when there is no word
};
// `date` (its day only) with the time text "hh:nn:ss" (also "h:n" and "h:n:s"); milliseconds are
// dropped.
ClockWordResult ClockWordFor(TDateTime date, const std::string& timeText);
