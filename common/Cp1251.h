// The one windows-1251 codec of the program. Inside, every text is UTF-8; windows-1251 bytes exist
// only at the edges (files declared windows-1251, device texts, translation keys).
#pragma once

#include <QByteArray>
#include <QString>
#include <string>
#include <string_view>

// Every byte maps to one code point; the unassigned 0x98 maps to U+0098 so that all 256 bytes
// round-trip.
std::string Cp1251ToUtf8(std::string_view bytes);

// Characters without a windows-1251 byte become `replacement`; malformed UTF-8 sequences too.
std::string Utf8ToCp1251(std::string_view utf8, char replacement = '?');

QString Cp1251ToQString(std::string_view bytes);
QByteArray QStringToCp1251(const QString& text, char replacement = '?');

// The code point of one windows-1251 byte, and the byte of a code point (-1 when there is none).
char32_t Cp1251ByteToCodePoint(unsigned char byte);
int CodePointToCp1251Byte(char32_t cp);

// The code point that starts at byte i of a UTF-8 text, i moved past it; false for a byte that starts
// no well-formed sequence (overlong, a surrogate, cut short), i moved past that byte alone.
bool NextUtf8CodePoint(std::string_view utf8, size_t& i, char32_t& cp);

// Number of characters (code points) in a UTF-8 text, and its first `count` characters. Fixed text
// fields of the program count characters, never bytes.
size_t Utf8Length(std::string_view utf8);
std::string Utf8Left(std::string_view utf8, size_t count);

// Bytes that should be UTF-8 but may hold stray windows-1251 bytes (a file saved by another editor):
// well-formed sequences are kept, every other byte is taken as windows-1251. A valid UTF-8 text comes
// back unchanged.
std::string Utf8OrCp1251ToUtf8(std::string_view bytes);
