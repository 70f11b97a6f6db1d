// Colours of control panels as their files store them: 0x00BBGGRR for a plain colour, bit 31 set
// for a system colour (its low byte the system colour's number: clBtnFace 15, clWindow 5,
// clWindowText 8). Read one way whatever sign the file wrote; written unsigned or signed as each
// attribute has always been written; a system colour is drawn from the palette and stays a system
// colour when written back, never becoming the RGB it happened to show.
#pragma once

#include <QColor>
#include <QPalette>
#include <cstdint>
#include <string>

using ColorRef = uint32_t;

inline constexpr ColorRef kSystemColorFlag = 0x80000000u;
inline constexpr ColorRef clBtnFace = 0x8000000Fu;
inline constexpr ColorRef clWindow = 0x80000005u;
inline constexpr ColorRef clWindowText = 0x80000008u;
inline constexpr ColorRef clRed = 0x000000FFu;
inline constexpr ColorRef clLime = 0x0000FF00u;

// A decimal colour text, with an optional sign ("-2147483640" and "2147483656" are the same
// colour: a minus takes the value modulo 2^32). Blanks before the number are allowed; anything
// else, a missing text and a magnitude beyond 32 bits give `fallback`.
ColorRef ReadColorRef(const char* text, ColorRef fallback);
// "%lu" and "%i" of the same 32 bits.
std::string ColorRefUnsignedText(ColorRef color);
std::string ColorRefSignedText(ColorRef color);

// The colour to paint: a plain colour as it is, a system colour from the palette (clBtnFace the
// window colour, clWindow the base colour, clWindowText the text colour, and the other system
// colours by their nearest role).
QColor ColorRefToQColor(ColorRef color, const QPalette& palette);
// A colour chosen by the user (always a plain colour).
ColorRef QColorToColorRef(const QColor& color);
