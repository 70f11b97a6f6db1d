// What the user sees of an element's raw value: the value text, the units or type text, the
// default, minimum and maximum texts, the real (scaled) value and the display kind, all kept in the
// element so that grids, panels, the oscilloscope and parameter-set windows only copy them. Also the
// small text helpers of the element grids and the oscilloscope.
#pragma once

#include "canopen/OdElement.h"
#include "canopen/TextBase.h"

#include <cstdint>
#include <string>
#include <string_view>


// Recomputes the value text and numbers after a new raw value arrived. `language` is a text
// language (0-3); it picks enumeration item texts and the units of floats with their own units.
// Enumerations and units come from `texts`, the base of the element's device; the short form takes
// the base of the device on the selected tab (GUI thread only). Timer threads pass the base they
// took on the GUI thread.
void FormatElementValue(TOdElement& e, int32_t scaleFormat, int32_t scaleBase, int language,
                        const TTextSetDimContainer& texts);
void FormatElementValue(TOdElement& e, int32_t scaleFormat, int32_t scaleBase, int language);

// The real value the element would show for a 32-bit object word that arrived by another road (a
// bit field takes its bits from it), without touching the element or formatting a text. `factor`
// is the factor of the element's scale descriptor (ElementScaleFactor).
double RealValueOfWord(const TOdElement& e, uint32_t word, float factor);
float ElementScaleFactor(const TOdElement& e);

// Fills every text of an element from its raw value, default, minimum and maximum (after a
// dictionary is built, after the name mode changes, when a parameter-set file is read).
void PrepareElementTexts(TOdElement& e, int language, const TTextSetDimContainer& texts);
void PrepareElementTexts(TOdElement& e, int language);

// The element's name in the interface language (0 Russian: full, English, short; 1 English:
// English, short, full; other languages: no name), with " [IIII.SS]" when `withAddress` is set.
// A missing element gives an empty text.
std::string ElementDisplayName(const TOdElement* e, bool withAddress, int interfaceLanguage);
// The same in the interface language of the settings.
std::string ElementDisplayName(const TOdElement* e, bool withAddress);

// "value units" when the value text is a number and the units text is a real unit (not empty and no
// type name such as "U16" or "IQ15"); otherwise the value text alone.
std::string ValueWithUnits(const TOdElement& e);

// A number for oscilloscope labels. Units containing "U32" give the value truncated, "I32", "16" or
// "8" the value rounded half away from zero, both without units. Otherwise "NaN", "Inf", "-Inf", a
// whole number, or 5 significant digits with `separator` (0: the current decimal separator),
// followed by a blank and the units when `appendUnits` is set.
std::string NumberToText(double value, const char* units, bool appendUnits, char separator = 0);

// Replaces "%g" by the group text and "%p" by the parameter text; any other "%" stays as it is.
std::string ExpandCaptionTemplate(std::string_view pattern, std::string_view group, std::string_view param);
// The same with the caption template of the settings ("%g :: %p" by default).
std::string ExpandCaptionTemplate(std::string_view group, std::string_view param);

void CopyTextToClipboard(const std::string& text);

// Complements red, green and blue of a 0xBBGGRR colour and keeps the top byte.
inline uint32_t InvertColor(uint32_t color) { return color ^ 0x00FFFFFFu; }

// Seconds since 1970 as UTC through wcsftime; empty when the format is empty or the result is
// longer than twice the format.
std::wstring GmTimeToWideText(int64_t seconds, const std::wstring& format);
