// The texts of a node's identity codes (product code and revision number) and their inverses, and
// the 32-bit date-time word in which devices keep times.
//
// Product code: bits 0-15 device type (item of enumeration 56 of the node's text base), bits 16-31
// hardware version as four 4-bit characters, highest first. Revision number: bits 0-15 software
// version, bits 16-31 software date (bits 9-14 year - 2000, 5-8 month, 0-4 day).
#pragma once

#include "common/DateTime.h"

#include <cstdint>
#include <string>
#include <string_view>

// Product code of a node whose identification failed.
constexpr uint32_t kProductCodeFailed = 0xBAD;

std::string DeviceTypeName(uint16_t typeNumber, uint32_t manufacturerKey);
// Four characters of the alphabet "0123456789A ,.-/".
std::string HwVersionText(uint16_t code);
// From the first four characters of the text, the last of them in the lowest nibble; a character
// outside the alphabet counts as 0.
uint16_t EncodeHwVersion(std::string_view text);
std::string SwVersionText(uint16_t version);  // 0x1234 -> "v.12.34"
std::string SwDateText(uint16_t date);        // "2021-03-09"
// Year 2000..2100 (default 2000, earlier years give field 0), month 0..12, day 0..31; texts that
// are no integers take the defaults.
uint16_t EncodeSwDate(std::string_view year, std::string_view month, std::string_view day);

// Device date-time word: bits 0-5 second, 6-11 minute, 12-16 hour, 17-22 year - 2000, 23-26 month,
// 27-31 day. A word with day field 0 is a duration: bits 0-5 seconds, 6-26 minutes.
uint32_t EncodeDeviceDateTime(TDateTime value);
// 0.0 for a word that holds no valid date and time.
TDateTime DecodeDeviceDateTime(uint32_t word);
// "mm:ss" for a duration (minutes at least two digits), else "yyyy-mm-dd hh:nn:ss".
std::string DeviceDateTimeText(uint32_t word);
inline bool IsDeviceDuration(uint32_t word) { return word < 0x8000000u; }

// Seconds since 1970-01-01 00:00 of a broken-down time read as UTC (month 0-11, years since 1900);
// -1 for a month outside 0..11, a year before 1970, or a time outside the 32-bit range.
int32_t TmToUnixTime(int second, int minute, int hour, int dayOfMonth, int month, int yearsSince1900);
