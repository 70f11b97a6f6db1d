// Values as the drive's services meet them: SDO payloads (little-endian, up to four bytes) and the
// numbers of test commands (decimal or 0x hexadecimal, 32 bits, no sign).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace codrv::sim {

inline uint32_t Little32(std::string_view bytes)
{
    uint32_t raw = 0;
    for (size_t k = 0; k < bytes.size() && k < 4; ++k) raw |= uint32_t(uint8_t(bytes[k])) << (8 * k);
    return raw;
}

inline std::string Bytes32(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int k = 0; k < 4; ++k) bytes[k] = static_cast<char>(value >> (8 * k));
    return bytes;
}

inline bool CommandNumber(const std::string& text, uint32_t& out)
{
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || *end || text[0] == '-' || v > 0xFFFFFFFFull) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace codrv::sim
