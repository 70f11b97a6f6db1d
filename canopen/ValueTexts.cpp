/*
 * Turns an element's raw 32-bit value into the number, texts, display kind and flags the screens
 * show, by the kind in its type word. PrepareElementTexts fills the whole set, including default,
 * limits and units; FormatElementValue then renews the value on each refresh and relies on what
 * preparing left, such as an IQ element's units. Both share the integer and bit-field helpers.
 * RealValueOfWord does the same numeric conversion for a loose word without touching the element.
 * The remaining functions build names, number texts, captions and time texts from data already at
 * hand.
 */
#include "canopen/ValueTexts.h"

#include "canopen/DeviceList.h"
#include "canopen/TypeWord.h"
#include "common/Helpers.h"
#include "common/Language.h"
#include "common/Numbers.h"
#include "common/UnitSettings.h"

#include <QClipboard>
#include <QGuiApplication>
#include <cmath>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <vector>

namespace {

// The mask keeps the shift within 0 to 31, and the 64-bit one lets Q 31 give 2147483648 without
// overflow.
double Pow2(int q) { return static_cast<double>(1ull << (q & 0x1F)); }

float BitsToFloat(int32_t raw)
{
    float f;
    // Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0. A pointer
    // cast would break the aliasing rules.
    std::memcpy(&f, &raw, sizeof f);
    return f;
}

// Fixed-point text with 5 significant digits and the given decimals, current separator.
std::string Fixed(double value, int decimals) { return FloatToStrF(value, FloatFormat::Fixed, 5, decimals); }

// The value text, display kind and type text of a bit field holding v; shared by both operations.
void FormatBitField(TOdElement& e, uint32_t v, int bits, int language, const TTextSetDimContainer& texts)
{
    switch (BitFieldBase(e.type)) {
    case BITS_ENUM: {
        e.displayKind = DISPLAY_ENUM;
        const SetTextItem* item = nullptr;
        // An unknown text number, or a value without an item in the set, falls back to the plain
        // decimal number.
        if (const auto text = texts.texts.find(e.textNumber); text != texts.texts.end())
            item = EnumItem(texts, text->second.sets, v);
        e.valueText = item ? SelectLangText(*item, language) : std::to_string(v);
        e.unitsText = TranslateText("перечисление").toStdString();
        break;
    }
    case BITS_BIN:
        e.displayKind = DISPLAY_BIN_BITS;
        e.valueText = BitsToText(v, bits);
        e.unitsText = TranslateText("двоич.").toStdString();
        break;
    case BITS_DEC:
        e.displayKind = DISPLAY_DEC_BITS;
        e.valueText = std::to_string(v);
        e.unitsText = TranslateText("десятерич.").toStdString();
        break;
    default:
        e.displayKind = DISPLAY_HEX_BITS;
        e.valueText = FormatC("%0*X", bits, v);
        e.unitsText = TranslateText("шест-ричн.").toStdString();
        break;
    }
}

// Width 4 gives 0xF; width 0 gives 0, so such a field reads as 0.
uint32_t BitFieldMask(int bits) { return (1u << bits) - 1u; }  // bits is at most 15

// A count header shows the count from its type word, a typed integer its value read by its width;
// an integer of no type keeps its texts. Preparing also names the header and, for I16 words that
// ask for it, sign-extends the limits.
void IntegerTexts(TOdElement& e, bool prepare)
{
    const uint16_t w = e.type;
    if (IsCountHeader(w)) {
        // The count replaces whatever the device sent: type word 0x0005 yields 5 for any raw
        // value.
        e.value = w & 0xFF;
        e.realValue = e.value;
        e.valueText = std::to_string(e.value);
        if (prepare) e.unitsText = TranslateText("корень").toStdString();
        return;
    }
    const char* name = IntegerTypeName(w);
    // Integer types 6 and 7 have no name and leave here, before any text is touched.
    if (!*name) return;
    // Needs the decimal limit texts to be in place already, because it rewrites those whose value
    // changes: a minimum of 65280 (0xFF00) becomes -256, in number and text. Bit 4 set in the type
    // word turns this off.
    if (prepare && IntegerType(w) == INT_I16 && !(w & 0x0010)) SignExtendLimitTexts16(e);
    // The raw word in e.value stays as it is; the width and sign show in realValue and the text.
    // Raw 0xFF in an I8 gives -1, raw -1 in a U32 gives 4294967295.
    const int64_t v = ReadValueByWidth(w, e.value);
    e.realValue = static_cast<double>(v);
    e.valueText = std::to_string(v);
    e.unitsText = name;
}

}  // namespace

// Refreshes the value part of an element. For IQ and scaled floats it leaves unitsText,
// displayKind and the limit texts alone, so PrepareElementTexts has to have set them. The scale
// comes from the arguments, not from the element's own fields.
void FormatElementValue(TOdElement& e, int32_t scaleFormat, int32_t scaleBase, int language,
                        const TTextSetDimContainer& texts)
{
    const uint16_t w = e.type;
    e.realValue = e.value;
    ScaleDescriptor sd;
    DecodeScaleDescriptor(sd, scaleFormat, scaleBase, texts, MainTextMode.load());
    // Each branch below sets just its own kind bit, so the old ones go first; flags outside the
    // mask survive the refresh.
    e.flags &= static_cast<uint8_t>(~OD_FLAG_KIND_MASK);

    switch (TypeKind(w)) {
    case KIND_INTEGER:
        IntegerTexts(e, false);
        return;
    case KIND_IQ:
        e.flags |= OD_FLAG_IQ;
        e.q = w & 0x1F;
        // Q comes from the type word; the descriptor's own Q has already gone into sd.scale. A
        // 16-bit value 0xFF80 with Q 8 reads as -128, giving -0.5 unscaled, and a scale of 2 makes
        // it -1.0.
        e.unscaledValue = static_cast<double>(ReadValueByWidth(w, e.value)) / Pow2(e.q);
        e.realValue = e.unscaledValue * sd.scale;
        e.valueText = Fixed(e.realValue, sd.decimals);
        return;
    case KIND_BITS: {
        const int bits = BitFieldWidth(w);
        // The field is expected with its lowest bit at position 0: CO_SET_ELEMENT_RAW shifts it
        // down before calling. The masked value is stored back into the element.
        e.value = static_cast<int32_t>(static_cast<uint32_t>(e.value) & BitFieldMask(bits));
        e.realValue = e.value;
        FormatBitField(e, static_cast<uint32_t>(e.value), bits, language, texts);
        return;
    }
    default:
        // Kind has two bits, so only floats arrive here. Bit 11 tells a float scaled by the
        // descriptor from one that carries its decimals and units in the type word.
        if (w & 0x0800) {
            e.flags |= OD_FLAG_SCALED_FLOAT;
            e.unscaledValue = BitsToFloat(e.value);
            e.realValue = e.unscaledValue * sd.scale;
            e.valueText = Fixed(e.realValue, sd.decimals);
        } else {
            e.flags |= OD_FLAG_UNIT_FLOAT;
            e.unscaledValue = e.realValue = BitsToFloat(e.value);
            // Decimals sit in bits 10-9, and bits 8-6 and 5-0 select the units caption, which is
            // rebuilt each time in the requested language.
            e.valueText = Fixed(e.realValue, (w >> 9) & 3);
            e.unitsText = UnitsCaption(texts, (w >> 6) & 7, w & 0x3F, language);
        }
        return;
    }
}

// Gives the factor RealValueOfWord expects, so a caller converting many words of one element can
// decode the descriptor once. A scale base of 0 gives 1.0.
float ElementScaleFactor(const TOdElement& e)
{
    ScaleDescriptor sd;
    DecodeScaleDescriptor(sd, static_cast<int16_t>(e.scaleFormat), e.scaleBase);
    return sd.scale;
}

// Converts a word without changing the element. The factor counts for IQ values and scaled floats;
// the other kinds ignore it.
double RealValueOfWord(const TOdElement& e, uint32_t word, float factor)
{
    const uint16_t w = e.type;
    const int32_t raw = static_cast<int32_t>(word);
    switch (TypeKind(w)) {
    case KIND_INTEGER:
        if (IsCountHeader(w)) return w & 0xFF;
        if (!*IntegerTypeName(w)) return raw;
        return static_cast<double>(ReadValueByWidth(w, raw));
    case KIND_IQ: return static_cast<double>(ReadValueByWidth(w, raw)) / Pow2(w & 0x1F) * factor;
    // Here the word is the whole object, so the field is shifted down first: type word 0x2034
    // means 3 bits from bit 4, and word 0x50 gives 5.
    case KIND_BITS: return (word >> (w & 0xF)) & BitFieldMask(BitFieldWidth(w));
    default:
        if (w & 0x0800) return static_cast<double>(BitsToFloat(raw)) * factor;
        return BitsToFloat(raw);
    }
}

// Uses the current text base, whereas the refresh in CO_UPDATE_ELEMENT passes the base that
// belongs to the node's manufacturer key.
void FormatElementValue(TOdElement& e, int32_t scaleFormat, int32_t scaleBase, int language)
{
    const TextBasePtr texts = CurrentTextBase();
    FormatElementValue(e, scaleFormat, scaleBase, language, *texts);
}

// Writes default and limits first as plain decimals, then lets the kind's branch replace them
// where the raw number is not what the user reads. WriteElementText parses minText and maxText
// back to check typed input, so they must be in the units the user types.
void PrepareElementTexts(TOdElement& e, int language, const TTextSetDimContainer& texts)
{
    const uint16_t w = e.type;
    ScaleDescriptor sd;
    DecodeScaleDescriptor(sd, static_cast<int16_t>(e.scaleFormat), e.scaleBase, texts, MainTextMode.load());
    // Without a units text the format name stands in, such as "IQ8" for Q 8. ValueWithUnits
    // recognises the "IQ" and does not append it to the value.
    if (sd.unitsText.empty()) sd.unitsText = "IQ" + std::to_string(w & 0x1F);

    // Limits are held as signed words, so a U32 maximum of 0xFFFFFFFF would otherwise print as -1
    // instead of 4294967295.
    const bool unsigned32 = DecodeTypeWord(w).code == TYPE_CODE_U32;
    auto decimal = [unsigned32](int32_t v) {
        return unsigned32 ? std::to_string(static_cast<uint32_t>(v)) : std::to_string(v);
    };
    e.defText = decimal(e.def);
    e.minText = decimal(e.min);
    e.maxText = decimal(e.max);
    e.flags &= static_cast<uint8_t>(~OD_FLAG_KIND_MASK);

    switch (TypeKind(w)) {
    case KIND_INTEGER:
        IntegerTexts(e, true);
        return;
    case KIND_IQ: {
        e.q = w & 0x1F;
        e.displayKind = DISPLAY_REAL;
        e.flags |= OD_FLAG_IQ;
        const float pow2 = static_cast<float>(Pow2(e.q));
        auto scaled = [&](int64_t raw) { return static_cast<float>(raw) / pow2 * sd.scale; };
        e.unscaledValue = static_cast<float>(ReadValueByWidth(w, e.value)) / pow2;
        e.realValue = scaled(ReadValueByWidth(w, e.value));
        e.valueText = Fixed(e.realValue, sd.decimals);
        // A 16-bit value's limits arrive zero-extended like the value itself.
        if (IqIs16Bit(w)) SignExtendLimits16(e);
        // The sign extension must come before these texts: with Q 8 and scale 1 a minimum of
        // 0xFF00 is -1, but would print as 255 unextended.
        e.defText = Fixed(scaled(e.def), sd.decimals);
        e.minText = Fixed(scaled(e.min), sd.decimals);
        e.maxText = Fixed(scaled(e.max), sd.decimals);
        e.unitsText = sd.unitsText;
        return;
    }
    case KIND_BITS: {
        const int bits = BitFieldWidth(w);
        // Masks a copy; unlike FormatElementValue, preparing leaves e.value untouched.
        const uint32_t v = static_cast<uint32_t>(e.value) & BitFieldMask(bits);
        e.realValue = v;
        FormatBitField(e, v, bits, language, texts);
        return;
    }
    default:
        e.displayKind = DISPLAY_REAL;
        e.unscaledValue = BitsToFloat(e.value);
        if (w & 0x0800) {
            e.flags |= OD_FLAG_SCALED_FLOAT;
            // Default and limits are float bit patterns too, so the decimals written above are
            // replaced: 0x3F800000 reads 1 times the scale, not 1065353216.
            auto scaled = [&](int32_t raw) { return BitsToFloat(raw) * sd.scale; };
            e.realValue = scaled(e.value);
            e.valueText = Fixed(e.realValue, sd.decimals);
            e.defText = Fixed(scaled(e.def), sd.decimals);
            e.minText = Fixed(scaled(e.min), sd.decimals);
            e.maxText = Fixed(scaled(e.max), sd.decimals);
            e.unitsText = sd.unitsText;
        } else {
            e.flags |= OD_FLAG_UNIT_FLOAT;
            const int decimals = (w >> 9) & 3;
            e.realValue = e.unscaledValue;
            e.valueText = Fixed(e.realValue, decimals);
            e.unitsText = UnitsCaption(texts, (w >> 6) & 7, w & 0x3F, language);
            e.defText = Fixed(BitsToFloat(e.def), decimals);
            e.minText = Fixed(BitsToFloat(e.min), decimals);
            e.maxText = Fixed(BitsToFloat(e.max), decimals);
        }
        return;
    }
}

void PrepareElementTexts(TOdElement& e, int language)
{
    const TextBasePtr texts = CurrentTextBase();
    PrepareElementTexts(e, language, *texts);
}

std::string ElementDisplayName(const TOdElement* e, bool withAddress, int interfaceLanguage)
{
    // No element gives an empty name, without the address part.
    if (!e) return std::string();
    std::string name;
    // Takes the first name that is not empty in the language's order of preference.
    auto firstOf = [&name](const ElementName& a, const ElementName& b, const ElementName& c) {
        name = !a.empty() ? a.str() : !b.empty() ? b.str() : c.str();
    };
    // A language other than 0 or 1 picks no name, which leaves just the address if it was asked
    // for.
    if (interfaceLanguage == 0) firstOf(e->fullName, e->engName, e->shortName);
    else if (interfaceLanguage == 1) firstOf(e->engName, e->shortName, e->fullName);
    // Index 0x2001 with subindex 3 gives " [2001.03]".
    if (withAddress)
        name += FormatC(" [%.4X.%.2X]", static_cast<unsigned>(e->index), static_cast<unsigned>(e->subindex));
    return name;
}

std::string ElementDisplayName(const TOdElement* e, bool withAddress)
{
    return ElementDisplayName(e, withAddress, ProgramSettings.ProgLanguage);
}

std::string ValueWithUnits(const TOdElement& e)
{
    double number;
    const std::string& units = e.unitsText;
    // A text that is no number, such as an enumeration item, stands alone.
    if (!TryStrToFloat(e.valueText.str(), number) || units.empty()) return e.valueText;
    // For these elements the units field holds a storage type, not a physical unit, so it is kept
    // out of the text.
    for (const char* typeName : {"IQ", "U8", "I8", "U16", "I16", "U32", "I32"})
        if (units.find(typeName) != std::string::npos) return e.valueText;
    return e.valueText.str() + " " + units;
}

// The units double as a type name: integer names give whole numbers and return before any units
// are appended. A separator of 0 means the program's current one.
std::string NumberToText(double value, const char* units, bool appendUnits, char separator)
{
    const std::string u = units ? units : "";
    if (u.find("U32") != std::string::npos) return std::to_string(SaturateToInt64(value));
    if (u.find("I32") != std::string::npos || u.find("16") != std::string::npos || u.find('8') != std::string::npos)
        return std::to_string(RoundHalfAway(value));
    std::string text;
    // NaN and infinity are settled before the whole-number test, whose cast to int64_t is
    // undefined for them. Whole numbers below 9.0e15 keep all their digits, so 1234567 is not cut
    // to 5 significant ones.
    if (std::isnan(value)) text = "NaN";
    else if (std::isinf(value)) text = value > 0 ? "Inf" : "-Inf";
    else if (std::fabs(value - std::trunc(value)) < 1e-10 && std::fabs(value) < 9.0e15)
        text = std::to_string(static_cast<int64_t>(value >= 0 ? value + 0.5 : value - 0.5));
    else text = FloatToStrF(value, FloatFormat::General, 5, 0, separator ? separator : DecimalSeparator.load());
    if (appendUnits) text += " " + u;
    return text;
}

// Makes a single pass over the pattern, so a "%p" inside the inserted group name is not expanded
// again.
std::string ExpandCaptionTemplate(std::string_view pattern, std::string_view group, std::string_view param)
{
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // A "%" at the end or before any other letter is copied as it stands.
        if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 'g' || pattern[i + 1] == 'p')) {
            out += pattern[i + 1] == 'g' ? group : param;
            ++i;
        } else {
            out.push_back(pattern[i]);
        }
    }
    return out;
}

std::string ExpandCaptionTemplate(std::string_view group, std::string_view param)
{
    return ExpandCaptionTemplate(ProgramSettings.GroupParamFormat, group, param);
}

void CopyTextToClipboard(const std::string& text)
{
    // The clipboard pointer may be null, in which case nothing is copied; the text is taken as
    // UTF-8.
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromUtf8(text));
}

std::wstring GmTimeToWideText(int64_t seconds, const std::wstring& format)
{
    if (format.empty()) return std::wstring();
    const time_t t = static_cast<time_t>(seconds);
    struct tm parts;
    // Breaks the seconds down as UTC, not local time; a time that cannot be represented gives an
    // empty text.
    if (!gmtime_r(&t, &parts)) return std::wstring();
    std::vector<wchar_t> buffer(format.size() * 2);
    const size_t n = wcsftime(buffer.data(), buffer.size(), format.c_str(), &parts);
    // The count n excludes the terminator, and 0 from wcsftime gives an empty text.
    return std::wstring(buffer.data(), n);
}
