/*
 * Checks a typed time and then the year of the date, and packs both into the device's word; the
 * first check that fails gives the error.
 */
#include "service/DeviceClock.h"

#include "canopen/NodeIdentity.h"
#include "common/Language.h"
#include "common/Numbers.h"

#include <cmath>
#include <regex>

ClockWordResult ClockWordFor(TDateTime date, const std::string& timeText)
{
    static const std::regex kTime(R"(\s*(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?\s*)");
    std::smatch m;
    TDateTime time = 0;
    // Without seconds they count as 0: "7:05" is 07:05:00.
    if (!std::regex_match(timeText, m, kTime) ||
        !TryEncodeTime(std::stoi(m[1]), std::stoi(m[2]), m[3].matched ? std::stoi(m[3]) : 0, 0, time))
        return {std::nullopt, TranslateText("Время не распознано: введите его как чч:мм:сс").toStdString()};
    const DateTimeParts d = DecodeDateTime(std::floor(date));
    if (d.year < kClockFirstYear || d.year > kClockLastYear)
        return {std::nullopt, FormatTranslated("Часы устройства принимают даты с %d по %d год",
                                      kClockFirstYear, kClockLastYear)};
    // The date's own time of day is cut off before the typed time is added.
    return {EncodeDeviceDateTime(std::floor(date) + time), {}};
}
