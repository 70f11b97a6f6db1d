/*
 * Converts between the packed words in which a device keeps its type, versions, dates and times
 * and the texts or date values the program works with. The functions keep no state of their own.
 * Fields are cut out by shift and mask, so an encoder and its decoder must use the same bit
 * positions. Decoding to a date value checks the fields, while SwDateText prints them as they
 * stand.
 */
#include "canopen/NodeIdentity.h"

#include "canopen/DeviceList.h"
#include "canopen/TextBase.h"
#include "common/Language.h"
#include "common/Numbers.h"

#include <algorithm>

namespace {

// A character's position is its 4-bit code, so both directions depend on this order: A is 10, the
// space 11 and the slash 15.
constexpr char kNibbleAlphabet[] = "0123456789A ,.-/";

// An integer text, or the default when the text is none.
int IntOr(std::string_view text, int def)
{
    int32_t v;
    return TryStrToInt(text, v) ? v : def;
}

}  // namespace

std::string DeviceTypeName(uint16_t typeNumber, uint32_t manufacturerKey)
{
    const TextBasePtr base = TextBaseForKey(manufacturerKey);
    // A type without an item gets the hexadecimal form, whose format closes the bracket opened in
    // the translated text: 0x12 ends in "(0012)".
    if (const SetTextItem* item = EnumItem(*base, ENUM_DEVICE_TYPES, typeNumber))
        return SelectLangText(*item, MainTextMode.load());
    return TranslateText("Неизв. устройство (").toStdString() + FormatC("%04X)", typeNumber);
}

std::string HwVersionText(uint16_t code)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[static_cast<size_t>(i)] = kNibbleAlphabet[(code >> (12 - 4 * i)) & 0xF];
    return text;
}

// A shorter text fills the low nibbles: "12" gives 0x0012, which HwVersionText shows as "0012".
uint16_t EncodeHwVersion(std::string_view text)
{
    // Characters, not bytes: a letter outside the alphabet may take several bytes.
    unsigned code = 0;
    int count = 0;
    for (size_t i = 0; i < text.size() && count < 4; ++count) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        unsigned nibble = 0;
        // The search spans 16 characters, leaving out the terminating zero, whose position 16
        // would not fit a nibble.
        if (len == 1)
            if (const char* p = std::char_traits<char>::find(kNibbleAlphabet, 16, static_cast<char>(lead)))
                nibble = static_cast<unsigned>(p - kNibbleAlphabet);
        code = (code << 4) | nibble;
        i += std::min(len, text.size() - i);
    }
    return static_cast<uint16_t>(code);
}

std::string SwVersionText(uint16_t version)
{
    std::string text = FormatC("v.%04X", version);
    text.insert(4, ".");
    return text;
}

std::string SwDateText(uint16_t date)
{
    // 0x2A69 splits into 21, 3 and 9, hence 2021-03-09; bit 15 is ignored.
    return FormatC("%d-%02d-%02d", ((date >> 9) & 0x3F) + 2000, (date >> 5) & 0xF, date & 0x1F);
}

uint16_t EncodeSwDate(std::string_view yearText, std::string_view monthText, std::string_view dayText)
{
    const int year = std::min(IntOr(yearText, 2000), 2100);
    // The remainder keeps the field within six bits: 2070 gives 6, which reads back as 2006.
    const int yearField = year < 2000 ? 0 : (year - 2000) % 64;
    const int month = std::clamp(IntOr(monthText, 0), 0, 12);
    const int day = std::clamp(IntOr(dayText, 0), 0, 31);
    return static_cast<uint16_t>((yearField << 9) | (month << 5) | day);
}

uint32_t EncodeDeviceDateTime(TDateTime value)
{
    const DateTimeParts p = DecodeDateTime(value);
    // A date's day is at least 1, which puts the word at 0x8000000 or above, outside the range of
    // durations.
    return (static_cast<uint32_t>(p.second) & 0x3F) | ((static_cast<uint32_t>(p.minute) & 0x3F) << 6) |
           ((static_cast<uint32_t>(p.hour) & 0x1F) << 12) | ((static_cast<uint32_t>(p.year - 2000) & 0x3F) << 17) |
           ((static_cast<uint32_t>(p.month) & 0xF) << 23) | ((static_cast<uint32_t>(p.day) & 0x1F) << 27);
}

TDateTime DecodeDeviceDateTime(uint32_t w)
{
    TDateTime t;
    if (!TryEncodeDateTime(static_cast<int>((w >> 17) & 0x3F) + 2000, static_cast<int>((w >> 23) & 0xF),
                           static_cast<int>(w >> 27), static_cast<int>((w >> 12) & 0x1F),
                           static_cast<int>((w >> 6) & 0x3F), static_cast<int>(w & 0x3F), 0, t))
        return 0.0;
    return t;
}

std::string DeviceDateTimeText(uint32_t w)
{
    // 0x1905 holds 100 minutes and 5 seconds and gives "100:05".
    if (IsDeviceDuration(w)) return FormatC("%02u:%02u", (w >> 6) & 0x1FFFFF, w & 0x3F);
    return FormatDateTime("yyyy-mm-dd hh:nn:ss", DecodeDeviceDateTime(w));
}

int32_t TmToUnixTime(int second, int minute, int hour, int dayOfMonth, int month, int yearsSince1900)
{
    static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    if (month < 0 || month > 11 || yearsSince1900 <= 69) return -1;
    // January and February count leap days up to the year before, since their own year's 29
    // February is still to come.
    const int64_t y = static_cast<int64_t>(yearsSince1900) + 1900 - (month < 2 ? 1 : 0);
    // For 1 January 1970 the terms before the subtraction are 25550 + 0 + 1 + 492 - 19 + 4 =
    // 26028, making that date day 0.
    const int64_t days = 365 * static_cast<int64_t>(yearsSince1900) + kDaysBefore[month] + dayOfMonth + y / 4 -
                         y / 100 + y / 400 - 26028;
    const int64_t seconds = ((days * 24 + hour) * 60 + minute) * 60 + second;
    if (seconds < 0 || seconds > INT32_MAX) return -1;
    return static_cast<int32_t>(seconds);
}
