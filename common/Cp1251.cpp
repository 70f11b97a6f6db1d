/*
 * Converts text between windows-1251, UTF-8 and QString by way of single code points. One table
 * with two fixed ranges serves both directions, so a byte survives the round trip. All UTF-8 input
 * is split by NextCodePoint, which moves forward even on bad input; the loops here rely on that to
 * end.
 */
#include "common/Cp1251.h"

#include <array>

namespace {

// Code points of the bytes 0x80-0xBF; 0xC0-0xFF are U+0410-U+044F.
constexpr std::array<char16_t, 64> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// U+0410 takes the two-byte branch: 0xC0 | 0x10 and 0x80 | 0x10 give D0 90. The value is not
// checked for surrogates.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one UTF-8 sequence at `i`; returns false (and advances by one byte) on a malformed one.
bool NextCodePoint(std::string_view s, size_t& i, char32_t& cp)
{
    // The caller must make sure that i is inside the text.
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = 0;
    // The smallest code point that needs this length. It exposes overlong forms: C0 80 decodes to
    // 0, which is below 0x80.
    char32_t min = 0;
    if (b0 < 0x80) { cp = b0; ++i; return true; }
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    else { ++i; return false; }
    if (i + len > s.size()) { ++i; return false; }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        // Only the lead byte is given up, so the next byte gets its own chance: in E2 41 42 the 41
        // is still read as "A". On failure cp may hold a partial value and must not be used.
        if ((b & 0xC0) != 0x80) { ++i; return false; }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return false; }
    i += len;
    return true;
}

}  // namespace

bool NextUtf8CodePoint(std::string_view utf8, size_t& i, char32_t& cp) { return NextCodePoint(utf8, i, cp); }

char32_t Cp1251ByteToCodePoint(unsigned char byte)
{
    if (byte < 0x80) return byte;
    if (byte >= 0xC0) return 0x0410 + (byte - 0xC0);
    return kHigh[byte - 0x80];
}

// The result is an int so that -1 cannot be confused with byte 0xFF. U+20AC is entry 8 of the
// table and gives 0x88.
int CodePointToCp1251Byte(char32_t cp)
{
    if (cp < 0x80) return static_cast<int>(cp);
    if (cp >= 0x0410 && cp <= 0x044F) return static_cast<int>(0xC0 + (cp - 0x0410));
    for (size_t k = 0; k < kHigh.size(); ++k)
        if (kHigh[k] == cp) return static_cast<int>(0x80 + k);
    return -1;
}

std::string Cp1251ToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    // Through unsigned char, since a plain char may be negative and would pick the wrong range.
    for (char c : bytes) AppendUtf8(out, Cp1251ByteToCodePoint(static_cast<unsigned char>(c)));
    return out;
}

std::string Utf8ToCp1251(std::string_view utf8, char replacement)
{
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp = 0;
        // Each malformed byte gives its own replacement, so a sequence cut to E2 82 becomes two.
        if (!NextCodePoint(utf8, i, cp)) { out.push_back(replacement); continue; }
        const int b = CodePointToCp1251Byte(cp);
        out.push_back(b < 0 ? replacement : static_cast<char>(b));
    }
    return out;
}

QString Cp1251ToQString(std::string_view bytes)
{
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    // Every code point of the table fits one UTF-16 unit, so the QString has as many units as
    // there are bytes.
    for (char c : bytes) out.append(QChar(static_cast<char16_t>(Cp1251ByteToCodePoint(static_cast<unsigned char>(c)))));
    return out;
}

QByteArray QStringToCp1251(const QString& text, char replacement)
{
    // Going through UTF-8 joins surrogate pairs, so such a character becomes one replacement, not
    // two.
    const std::string utf8 = text.toStdString();
    const std::string bytes = Utf8ToCp1251(utf8, replacement);
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

size_t Utf8Length(std::string_view utf8)
{
    size_t n = 0, i = 0;
    char32_t cp = 0;
    // A malformed byte counts as one character, the same as in Utf8Left, so lengths and cuts
    // agree.
    while (i < utf8.size()) { NextCodePoint(utf8, i, cp); ++n; }
    return n;
}

std::string Utf8Left(std::string_view utf8, size_t count)
{
    size_t i = 0, n = 0;
    char32_t cp = 0;
    while (i < utf8.size() && n < count) { NextCodePoint(utf8, i, cp); ++n; }
    return std::string(utf8.substr(0, i));
}

std::string Utf8OrCp1251ToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        // NextCodePoint moves i even when it fails, so the start is kept to find the stray byte
        // again.
        const size_t start = i;
        char32_t cp = 0;
        // Windows-1251 bytes that happen to form a valid sequence stay as they are: D0 90 is kept
        // as U+0410, while C0 followed by a space becomes U+0410 through the table.
        if (NextCodePoint(bytes, i, cp)) out.append(bytes.substr(start, i - start));
        else AppendUtf8(out, Cp1251ByteToCodePoint(static_cast<unsigned char>(bytes[start])));
    }
    return out;
}
