#include "panels/ColorRef.h"

#include "common/Colors.h"

#include <cctype>

ColorRef ReadColorRef(const char* text, ColorRef fallback)
{
    if (!text) return fallback;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) return fallback;
    uint64_t value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > 0xFFFFFFFFull) return fallback;
    }
    if (*p) return fallback;
    const auto bits = static_cast<ColorRef>(value);
    return negative ? static_cast<ColorRef>(0u - bits) : bits;
}

std::string ColorRefUnsignedText(ColorRef color) { return std::to_string(color); }

std::string ColorRefSignedText(ColorRef color) { return std::to_string(static_cast<int32_t>(color)); }

QColor ColorRefToQColor(ColorRef color, const QPalette& palette)
{
    if (!(color & kSystemColorFlag)) return ColorFromBGR(color & 0xFFFFFFu);
    // The system colours by number, each taken from the palette role that plays its part.
    static const QPalette::ColorRole kRoles[] = {
        QPalette::Window,         // 0 scroll bar
        QPalette::Dark,           // 1 desktop
        QPalette::Highlight,      // 2 active caption
        QPalette::Mid,            // 3 inactive caption
        QPalette::Window,         // 4 menu
        QPalette::Base,           // 5 window
        QPalette::Shadow,         // 6 window frame
        QPalette::WindowText,     // 7 menu text
        QPalette::WindowText,     // 8 window text
        QPalette::HighlightedText,  // 9 caption text
        QPalette::Window,         // 10 active border
        QPalette::Window,         // 11 inactive border
        QPalette::Mid,            // 12 application workspace
        QPalette::Highlight,      // 13 highlight
        QPalette::HighlightedText,  // 14 highlighted text
        QPalette::Window,         // 15 button face
        QPalette::Dark,           // 16 button shadow
        QPalette::PlaceholderText,  // 17 grey text
        QPalette::ButtonText,     // 18 button text
        QPalette::WindowText,     // 19 inactive caption text
        QPalette::Light,          // 20 button highlight
        QPalette::Shadow,         // 21 dark shadow
        QPalette::Midlight,       // 22 light
        QPalette::ToolTipText,    // 23 tooltip text
        QPalette::ToolTipBase,    // 24 tooltip background
    };
    const uint32_t number = color & 0xFFu;
    return palette.color(number < std::size(kRoles) ? kRoles[number] : QPalette::Window);
}

ColorRef QColorToColorRef(const QColor& color) { return ColorToBGR(color); }
