/*
 * Turns the text attributes of panel components and the value of their element into states, texts,
 * colours and thumb positions, and computes where boxes and dialogs go. Number texts are parsed
 * afresh on each call, and one that does not read selects a fallback instead of an error. Results
 * feed one another: the mode from PanelActivationOf chooses the wording in PanelHintText, and the
 * number from VariableValue is what VariableThresholdColor compares with its bands. No state is
 * kept between calls.
 */
#include "panels/PanelRules.h"

#include "canopen/NodeIdentity.h"
#include "canopen/TypeWord.h"
#include "common/Helpers.h"
#include "common/Language.h"
#include "common/Numbers.h"

#include <algorithm>
#include <cmath>

namespace {

// Strips spaces only, so tabs stay; a text of nothing but spaces gives an empty one.
std::string Trimmed(std::string_view s)
{
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(' ');
    return std::string(s.substr(b, e - b + 1));
}

bool Number(std::string_view text, double& v) { return StrToFloatAnySep(text, v); }

}  // namespace

PanelActivation PanelActivationOf(const PanelAttrs& a, int32_t raw, std::string_view valueText)
{
    PanelActivation r;
    int32_t bit = 0;
    double from = 0, to = 0;
    // The bit is tried first, so a panel with both a bit number and a range follows the bit.
    if (TryStrToInt(a.bitNum, bit)) {
        r.mode = ActivationMode::Bit;
        r.active = CheckBoxBit(raw, bit);
    } else if (Number(a.valueFrom, from) && Number(a.valueTo, to)) {
        r.mode = ActivationMode::Range;
        double v = 0;
        // A value text that is no number, such as a word, leaves the raw value to be compared.
        if (!Number(valueText, v)) v = static_cast<double>(raw);
        // With from above to, no value fits.
        r.active = from <= v && v <= to;
    }
    // This also applies in mode None, where the starting true becomes false and PanelHintText has
    // no text to give.
    if (a.invertedLogic) r.active = !r.active;
    return r;
}

std::string PanelHintText(const PanelAttrs& a, ActivationMode mode, const TOdElement& e)
{
    if (mode == ActivationMode::None) return {};
    const std::string line = FormatC("'%s' --> '%s [%.4X.%.2X]'", Trimmed(e.groupText.str()).c_str(),
                                     e.displayName.str().c_str(), static_cast<unsigned>(e.index),
                                     static_cast<unsigned>(e.subindex));
    // Inverted logic swaps the bit value that activates the panel, hence 0 instead of 1.
    if (mode == ActivationMode::Bit)
        return FormatTranslated("Панель будет активирована,\r\nесли бит #%s параметра\r\n%s\r\nпримет значение %d",
                                a.bitNum.c_str(), line.c_str(), a.invertedLogic ? 0 : 1);
    if (a.invertedLogic)
        return FormatTranslated("Панель будет активирована,\r\nесли значение параметра\r\n%s\r\nвыйдет за диапазон [%s...%s]",
                                line.c_str(), a.valueFrom.c_str(), a.valueTo.c_str());
    return FormatTranslated("Панель будет активирована,\r\nесли значение параметра\r\n%s\r\nвойдёт в диапазон [%s...%s]",
                            line.c_str(), a.valueFrom.c_str(), a.valueTo.c_str());
}

VariableShown VariableValue(const VariableAttrs& a, const TOdElement& e, const std::function<std::string()>& enumText)
{
    VariableShown s;
    // The order of these branches is the order of precedence; a date-time returns with number
    // still 0, which colour = false keeps out of the bands.
    if (a.isDateTime) {
        s.text = DeviceDateTimeText(static_cast<uint32_t>(e.value));
        s.colour = false;
        return s;
    }
    if (a.isBits) {
        s.text = BitsToDottedText(static_cast<uint32_t>(e.value), VariableBitsWidth(e));
        s.number = e.value;
        return s;
    }
    if (a.enumId >= 0) {
        // An empty function object cannot be called, so the plain number stands in for the item
        // text.
        s.text = enumText ? enumText() : std::to_string(e.value);
        s.number = e.value;
        return s;
    }
    const std::string value = e.valueText.str();
    // The bands compare the displayed, scaled number; the raw value serves only when the text does
    // not read.
    if (!Number(value, s.number)) s.number = e.value;
    s.text = a.showDimension ? value + " " + e.unitsText.str() : value;
    return s;
}

int VariableBitsWidth(const TOdElement& e)
{
    // In a float with its own units, bits 9-10 of the type word hold the decimals (see
    // SliderDecimals), so bit 10 may be clear there and the flags must be tested too.
    return (e.type & 0x400) != 0 || (e.flags & (OD_FLAG_SCALED_FLOAT | OD_FLAG_UNIT_FLOAT)) != 0 ? 32 : 16;
}

ColorRef VariableThresholdColor(const VariableAttrs& a, double v)
{
    if (!a.coloring) return clWindow;
    for (const ThresholdBand& b : a.bands) {
        double from = 0, to = 0;
        // Bands may share a bound: with 0..10 and 10..20, a value of 10 takes the colour of the
        // first. A band with an unreadable text is skipped.
        if (Number(b.from, from) && Number(b.to, to) && from <= v && v <= to) return b.color;
    }
    return clWindow;
}

SliderRange SliderLimits(const SliderAttrs& a)
{
    SliderRange r;
    // Each limit falls back on its own, so a minimum of 150 with an unreadable maximum gives
    // 150..100, a range SliderWritable refuses.
    if (!Number(a.minimum, r.min)) r.min = 0.0;
    if (!Number(a.maximum, r.max)) r.max = 100.0;
    return r;
}

int SliderPositionOf(const SliderRange& r, double x)
{
    // Written as a negation so that a NaN limit also ends here, as does the equal pair that would
    // divide by zero.
    if (!(r.max > r.min)) return 0;
    // In a range of 0..10, a value of 2.52 gives 50.4 and so position 50.
    const double p = (x - r.min) / (r.max - r.min) * kSliderPositions;
    return std::clamp(SaturateToInt32(p), 0, kSliderPositions);
}

double SliderValueAt(const SliderRange& r, int position)
{
    // Position 50 in 0..10 gives 2.5, also when the thumb was put there by 2.52: a value that
    // passes through a position loses up to one 200th of the range.
    return r.min + static_cast<double>(position) / kSliderPositions * (r.max - r.min);
}

std::string SliderValueText(double x, int decimals, std::string_view units, bool showDimension)
{
    // Five significant digits, or as many as the whole part has: a value of 100000 shows as such,
    // not in exponent form, which a slider's narrow label cuts off.
    int precision = 5;
    // For 123456 the logarithm is about 5.09, giving 6 digits; 42 stays at the minimum of 5. Zero,
    // fractions and non-finite values skip the logarithm.
    if (std::isfinite(x) && std::fabs(x) >= 1.0)
        precision = std::clamp(static_cast<int>(std::floor(std::log10(std::fabs(x)))) + 1, 5, 18);
    std::string text = FloatToStrF(x, FloatFormat::Fixed, precision, decimals);
    if (showDimension) {
        text += ' ';
        text += units;
    }
    return text;
}

int SliderDecimals(const TOdElement& e)
{
    if (e.flags & (OD_FLAG_IQ | OD_FLAG_SCALED_FLOAT)) {
        ScaleDescriptor d;
        DecodeScaleDescriptor(d, e.scaleFormat, e.scaleBase);
        return d.decimals;
    }
    // A type word of 0x400 gives 2 decimals here.
    if (e.flags & OD_FLAG_UNIT_FLOAT) return (e.type >> 9) & 3;
    return 0;
}

int32_t CheckBoxWrittenValue(int32_t raw, int32_t bitNum, bool checked)
{
    // The mask is unsigned so that bit 31 can be set without signed overflow. For a raw value of
    // 5, setting bit 1 gives 7 and clearing bit 0 gives 4.
    const uint32_t mask = 1u << (bitNum & 31);
    const uint32_t v = checked ? static_cast<uint32_t>(raw) | mask : static_cast<uint32_t>(raw) & ~mask;
    return static_cast<int32_t>(v);
}

// 12 points make 16 pixels; 10 points make 13.33, rounded to 13.
int FontPixelSize(int points) { return static_cast<int>(std::lround(points * 96.0 / 72.0)); }

std::string HexFieldText(int32_t value, int digits)
{
    // The width is a minimum: a longer value is not cut, and -1 prints as FFFFFFFF.
    return FormatC("%0*X", digits, static_cast<unsigned>(value));
}

int32_t ParseHexField(std::string_view text, int32_t previous)
{
    if (text.empty()) return previous;
    return StrToIntDefBase(std::string(text).c_str(), previous, 16);
}

int32_t ParseDecimalField(std::string_view text, int32_t previous)
{
    if (text.empty()) return previous;
    return StrToIntDefBase(std::string(text).c_str(), previous, 10);
}

QPoint PlaceConfigDialog(const std::optional<QRect>& monitor, QPoint componentOnScreen, QSize componentSize,
                         QSize dialogSize)
{
    const QPoint p = componentOnScreen;
    int x = p.x() + componentSize.width() + 10;
    int y = p.y() - (dialogSize.height() - componentSize.height()) / 2;
    if (monitor) {
        const int left = monitor->x(), top = monitor->y();
        const int right = left + monitor->width(), bottom = top + monitor->height();
        if (x < left) x = left;
        if (y < top) y = top;
        // On a monitor 1920 wide, a component at x 1800 and 100 wide puts a 300 wide dialog at
        // 1910; that passes the edge, so it goes to 1800 - 300 - 10 = 1490.
        if (x + dialogSize.width() >= right) x = p.x() - dialogSize.width() - 10;
        if (y + dialogSize.height() >= bottom) y = bottom - dialogSize.height();
        // Whatever room the sides leave, the dialog stays on the monitor, its title bar first.
        x = std::max(left, std::min(x, right - dialogSize.width()));
        y = std::max(top, std::min(y, bottom - dialogSize.height()));
    }
    return {x, y};
}

namespace {

// Rounds a coordinate of 0 or more to the nearest multiple, halves up: with step 8, 11 gives 8 and
// 12 gives 16.
int Snap(int v, int step) { return step * ((v + step / 2) / step); }

// One pass; true when no overlap was found.
bool AlignPass(std::vector<QRect>& boxes, int step)
{
    // All boxes are snapped before any comparison, so overlaps are judged between final grid
    // positions.
    for (QRect& b : boxes) b.moveTo(Snap(b.x(), step), Snap(b.y(), step));
    for (size_t i = 0; i < boxes.size(); ++i) {
        QRect& a = boxes[i];
        a.moveTo(Snap(a.x(), step), Snap(a.y(), step));
        const int lA = a.x(), rA = lA + a.width(), tA = a.y(), bA = tA + a.height();
        for (size_t j = 0; j < boxes.size(); ++j) {
            if (j == i) continue;
            QRect& b = boxes[j];
            const int lB = b.x(), rB = lB + b.width(), tB = b.y(), bB = tB + b.height();
            // The comparisons are strict, so boxes that merely touch do not overlap.
            if (!(lA < rB && rA > lB && tA < bB && bA > tB)) continue;
            const int cA = (tA + bA) / 2, cB = (tB + bB) / 2;
            if (cA > cB) {
                a.moveTop(Snap(bB + step, step));
            } else if (cB > cA) {
                // With step 8, a bottom edge at 20 gives Snap(28) = 32. The added step outweighs
                // any rounding down, so the pair ends up apart.
                b.moveTop(Snap(bA + step, step));
            } else if ((lA + rA) / 2 > (lB + rB) / 2) {
                a.moveLeft(Snap(b.x() + b.width() + step, step));
            } else {
                b.moveLeft(Snap(a.x() + a.width() + step, step));
            }
            // One move may create an overlap with a box already checked, so the pass ends and the
            // next one starts over.
            return false;
        }
    }
    return true;
}

}  // namespace

AlignResult AlignComponentsToGrid(std::vector<QRect>& boxes, int step)
{
    AlignResult r;
    // A step of 0 would divide by zero in Snap; the boxes stay as they are, with settled false and
    // no passes.
    if (step <= 0) return r;
    // Pushing boxes apart can go on without settling, hence the limit. One overlap that a single
    // push resolves takes two passes, the second confirming it.
    do {
        r.settled = AlignPass(boxes, step);
        ++r.passes;
    } while (!r.settled && r.passes < kAlignMaxPasses);
    return r;
}
