// Colour values are stored as 0xBBGGRR (red in the low byte), as in the program's files.
#pragma once

#include <QColor>
#include <cstdint>

inline QColor ColorFromBGR(uint32_t value)
{
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

inline uint32_t ColorToBGR(const QColor& c)
{
    return static_cast<uint32_t>(c.red()) | (static_cast<uint32_t>(c.green()) << 8) |
           (static_cast<uint32_t>(c.blue()) << 16);
}
