// How an element of a node becomes an oscilloscope channel: its name, label, group and units, the
// key of its remembered scale, the scale a new channel starts with, the colour it gets, and the
// texts of the channel grid's number cells.
#pragma once

#include "canopen/OdElement.h"
#include "scope/Oscilloscope.h"

#include <cstdint>
#include <string>
#include <string_view>

class TDoubleFileDB;

// The remembered scale's key: the device tab's caption cut before its first "   v." and trimmed,
// followed by the element's name, hashed as a program text.
uint32_t ChannelScaleKey(std::string_view tabCaption, std::string_view elementName);

// The channel of an element: name "<name> [IIII.SS]", label "<short name> [IIII.SS]" (or
// "[IIII.SS]" without a short name), group and units; the scale key from the tab caption.
ChannelIdentity ChannelOfElement(int node, int32_t absIndex, const TOdElement& e, std::string_view tabCaption);

// The scale of a channel just set up: the remembered one when the store has the key; else a round
// figure of the element's current value (1234 gives 1000, 0.35 gives 0.3); else, for a value near
// zero or not a number, one from the element's scale or decimals (that one is remembered at once);
// 200 otherwise.
double DefaultChannelScale(const TOdElement& e, uint32_t key, TDoubleFileDB& store);

// The first palette colour (in slot order, the last excepted) that no slot has, in use or not;
// the last palette entry when all are taken.
uint32_t FreePaletteColour(const Toscilloscope& scope);

// A scale or offset as the channel grid shows it: 4 significant digits, "." as decimal mark.
std::string ChannelNumberText(double value);
