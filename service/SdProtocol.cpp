/*
 * Converts names between the program's UTF-8 and the card's windows-1251, and decodes packed dates
 * and catalogue packets. The functions keep no state, so they need no order of calls. Names from a
 * packet are checked as raw bytes before conversion, since the length limit counts windows-1251
 * bytes.
 */
#include "service/SdProtocol.h"

#include "common/Cp1251.h"

#include <algorithm>
#include <cstdio>

namespace sd {

std::optional<std::array<uint32_t, 3>> PackName(const std::string& utf8)
{
    const std::string bytes = Utf8ToCp1251(utf8);
    if (bytes.size() > kMaxNameBytes) return std::nullopt;
    std::array<uint32_t, 3> words{};
    // "AB" gives 0x4241 in the first word; bytes past the end stay zero.
    for (size_t i = 0; i < bytes.size(); ++i)
        words[i / 4] += uint32_t(static_cast<uint8_t>(bytes[i])) << (8 * (i % 4));
    return words;
}

Kind KindOfName(const std::string& name)
{
    const size_t dot = name.find('.');
    // npos would pass dot >= 1, hence the separate test.
    return dot != std::string::npos && dot >= 1 ? Kind::File : Kind::Catalogue;
}

bool IsNavigationName(const std::string& name) { return name == "/" || name == "." || name == ".."; }

}  // namespace sd

std::string SdEntryDateText(uint16_t date, uint16_t time)
{
    char text[48];
    // Date 0x5821 gives 01.01.2024: day 1, month 1, year 1980 + 44.
    std::snprintf(text, sizeof text, "%02u.%02u.%04u в %02u:%02u:%02u", date & 0x1Fu, (date >> 5) & 0x0Fu,
                  1980u + (date >> 9), time >> 11, (time >> 5) & 0x3Fu, 2u * (time & 0x1Fu));
    return text;
}

bool SafeCardName(std::string_view bytes)
{
    if (bytes.empty() || bytes.size() > sd::kMaxNameBytes || bytes == "." || bytes == "..") return false;
    for (char c : bytes) {
        // As a signed char, a Cyrillic letter would be negative and refused as a control
        // character.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

SdCataloguePacket ReadCataloguePacket(const uint8_t* packet, size_t received, size_t packetBytes)
{
    SdCataloguePacket out;
    if (!packet || received == 0) return out;
    // The count byte is taken off first: 100 bytes received hold 99 / 22 = 4 entries, whatever the
    // packet claims.
    const size_t limit = std::min({sd::CatalogueCapacity(std::min(packetBytes, sd::kMaxPacketBytes)),
                                   (std::min(received, sd::kMaxPacketBytes) - 1) / sd::kEntryBytes});
    // Counts "." and refused names too, so it may exceed entries.size().
    out.count = std::min<size_t>(packet[0], limit);
    for (size_t k = 0; k < out.count; ++k) {
        const uint8_t* r = packet + 1 + k * sd::kEntryBytes;
        // Reaches 13 when no zero ends the field; such a name is refused.
        size_t length = 0;
        while (length < sd::kEntryNameBytes && r[length] != 0) ++length;
        const std::string_view raw(reinterpret_cast<const char*>(r), length);
        if (raw == ".") continue;
        // ".." is the way up, listed by the device in every catalogue but the root.
        if (length == sd::kEntryNameBytes || (raw != ".." && !SafeCardName(raw))) {
            out.refused.push_back(Cp1251ToUtf8(raw));
            continue;
        }
        SD_CTLG_ELEM e;
        e.Name = Cp1251ToUtf8(raw);
        e.Attributes = r[13];
        e.Time = static_cast<uint16_t>(r[14] | r[15] << 8);
        e.Date = static_cast<uint16_t>(r[16] | r[17] << 8);
        e.Size = uint32_t(r[18]) | uint32_t(r[19]) << 8 | uint32_t(r[20]) << 16 | uint32_t(r[21]) << 24;
        out.entries.push_back(std::move(e));
    }
    return out;
}
