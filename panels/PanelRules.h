// The rules by which shown control panels follow the device and the designer lays them out, apart
// from any widget: the container panel's activation and its hint, the value field's text and band
// colour, the slider's mapping between thumb positions and values, the check box's bit, the
// align-to-grid command and the placement of configuration dialogs.
#pragma once

#include "canopen/OdElement.h"
#include "panels/ComponentXml.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---- container panel ----

enum class ActivationMode { None, Bit, Range };
struct PanelActivation {
    bool active = true;
    ActivationMode mode = ActivationMode::None;
};
// Whether the panel follows an object at all (index and subindex both above 0).
inline bool PanelRuleBound(const PanelAttrs& a) { return a.index > 0 && a.subindex > 0; }
// A bit number that reads as an integer n makes the rule bit (n & 31) of the raw value; otherwise
// two range texts that read as numbers (either separator) make it from <= v <= to, v being the
// value text as a number or else the raw value; otherwise there is no rule and the panel is
// active. Inverted logic inverts the result.
PanelActivation PanelActivationOf(const PanelAttrs& a, int32_t raw, std::string_view valueText);
// Why an inactive panel is inactive, translated: the element's group, name and address and the
// condition that would activate it. Empty for no rule.
std::string PanelHintText(const PanelAttrs& a, ActivationMode mode, const TOdElement& e);

// ---- value field ----

// What a value field shows of its element: date-time beats bits, bits beat an enumeration, an
// enumeration beats the plain value text (with units when asked). `colour` is false for a date-time
// (never coloured); `number` is what the bands colour by.
struct VariableShown {
    std::string text;
    bool colour = true;
    double number = 0.0;
};
// `enumText` gives the enumeration's item text of the element's value (asked only when needed).
VariableShown VariableValue(const VariableAttrs& a, const TOdElement& e, const std::function<std::string()>& enumText);
// 32 for elements of 32 bits (type word bit 10, or a float), else 16.
int VariableBitsWidth(const TOdElement& e);
// The first band (1, 2, 3) whose two texts read as numbers and hold v, bounds included; clWindow
// when colouring is off or no band holds it.
ColorRef VariableThresholdColor(const VariableAttrs& a, double v);

// ---- slider ----

inline constexpr int kSliderPositions = 200;
struct SliderRange {
    double min = 0.0;
    double max = 100.0;
};
// The limit texts as numbers; one that does not read counts as 0 (minimum) or 100 (maximum).
SliderRange SliderLimits(const SliderAttrs& a);
// The thumb position of a value: trunc((x - min) / (max - min) * 200) kept within 0..200, and 0
// when max is not above min.
int SliderPositionOf(const SliderRange& r, double x);
// The value of a thumb position: min + p / 200 * (max - min).
double SliderValueAt(const SliderRange& r, int position);
// Whether the user's position may be written: not when max is not above min (every position
// would give a value outside the range).
inline bool SliderWritable(const SliderRange& r) { return r.max > r.min; }
// The value label: x in fixed notation with `decimals` digits (precision 5), then " " and the
// units when shown.
std::string SliderValueText(double x, int decimals, std::string_view units, bool showDimension);
// Digits after the point of an element: its scale's decimals for an IQ or scaled float, the type
// word's bits 9-10 for a float with its own units, else 0.
int SliderDecimals(const TOdElement& e);

// ---- check box ----

inline bool CheckBoxBit(int32_t raw, int32_t bitNum) { return ((static_cast<uint32_t>(raw) >> (bitNum & 31)) & 1u) != 0; }
// The raw value with the bit set or cleared.
int32_t CheckBoxWrittenValue(int32_t raw, int32_t bitNum, bool checked);

// ---- fonts and sizes ----

// Pixel size of a font size in points at 96 dpi, as the panels were laid out.
int FontPixelSize(int points);
// Automatic widths: the caption's advance + 8 (button, value field, slider) or + 18 (check box).
inline constexpr int kAutoWidthMargin = 8;
inline constexpr int kCheckBoxAutoWidthMargin = 18;

// ---- configuration dialogs ----

// Index and subindex as the dialogs show them ("%04X", "%02X"), and read back as hexadecimal,
// keeping the previous value when the text does not read.
std::string HexFieldText(int32_t value, int digits);
int32_t ParseHexField(std::string_view text, int32_t previous);
// A decimal field (width, height, font size, bit number), keeping the previous value.
int32_t ParseDecimalField(std::string_view text, int32_t previous);

// Where a configuration dialog goes: right of its component, vertically centred on it, then
// kept on the monitor (when known): not left of or above it, to the left of the component when it
// would reach the right edge, raised when it would reach the bottom; then, whatever room the sides
// left, moved onto the monitor (its left and top edges first, so a dialog larger than the monitor
// keeps its title bar on it).
QPoint PlaceConfigDialog(const std::optional<QRect>& monitor, QPoint componentOnScreen, QSize componentSize,
                         QSize dialogSize);

// ---- align to grid ----

struct AlignResult {
    bool settled = false;  // the last pass moved nothing apart
    int passes = 0;
};
inline constexpr int kAlignMaxPasses = 201;
// The designer's align command on the boxes of a container's components, in child order: every
// pass snaps each box to the grid and pushes apart the first overlapping pair (the lower one down,
// at equal height the right one right, by one step past the other's edge); passes repeat until one
// finds no overlap, at most 201 in all.
AlignResult AlignComponentsToGrid(std::vector<QRect>& boxes, int step);
