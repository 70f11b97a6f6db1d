#include "canopen/ValueEntry.h"

#include "canopen/ErrorReporter.h"
#include "canopen/NodeOd.h"
#include "canopen/RequestLayer.h"
#include "canopen/TypeWord.h"
#include "canopen/ValueTexts.h"
#include "common/Helpers.h"
#include "common/Language.h"
#include "common/Numbers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

int32_t FloatBits(double value)
{
    const float f = static_cast<float>(value);
    int32_t raw;
    std::memcpy(&raw, &f, sizeof raw);
    return raw;
}

double Pow2(int q) { return static_cast<double>(1ull << (q & 0x1F)); }

// A number as the 32-bit word the device receives: truncated toward zero and kept within what the
// word can carry, read signed or unsigned (so "4000000000" reaches a U32 element intact).
int32_t ToRaw32(double value)
{
    const int64_t t = std::clamp<int64_t>(SaturateToInt64(value), std::numeric_limits<int32_t>::min(),
                                          std::numeric_limits<uint32_t>::max());
    return static_cast<int32_t>(static_cast<uint32_t>(t));
}

uint32_t BitFieldMask(int bits) { return (1u << bits) - 1u; }

TOdElement* FindElement(uint8_t node, int32_t slot, int32_t position)
{
    return node < kNodeCount ? CO_OD[node].Element(slot, position) : nullptr;
}

void ReportLimit(const std::string& name, std::string_view text, const char* relation, const ElementText& limit)
{
    ReportError(name + ": " + TranslateText("Введенное значение ").toStdString() + std::string(text) +
                    TranslateText(relation).toStdString() + limit.str(),
                true);
}

// What a value of the element's type can be on the device: the number its raw word carries
// (truncated toward zero; scaled for IQ and scaled floats; a bit field's own bits), and the range of
// that number. Kinds that carry no number the user typed (a count header, an integer of no type)
// have none.
struct Carried {
    double value = 0.0;
    double lo = 0.0, hi = 0.0;
    bool checked = false;
};

Carried CarriedByType(uint16_t w, double number, const ScaleDescriptor& sd, bool binary, int32_t binaryRaw)
{
    Carried c;
    auto range = [&c](double lo, double hi) {
        c.lo = lo;
        c.hi = hi;
        c.checked = true;
    };
    switch (TypeKind(w)) {
    case KIND_FLOAT:
        c.value = (w & 0x0800) ? number / sd.scale : number;
        range(-std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
        break;
    case KIND_BITS:
        c.value = binary ? binaryRaw : std::trunc(number);
        range(0, std::ldexp(1.0, BitFieldWidth(w)) - 1);
        break;
    case KIND_IQ:
        c.value = std::trunc(number / sd.scale * Pow2(w & 0x1F));
        if (IqIs16Bit(w))
            range(std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
        else
            range(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
        break;
    default:
        if (IsCountHeader(w)) break;
        c.value = std::trunc(number);
        switch (IntegerType(w)) {
        case INT_U8: range(0, std::numeric_limits<uint8_t>::max()); break;
        case INT_I8: range(std::numeric_limits<int8_t>::min(), std::numeric_limits<int8_t>::max()); break;
        case INT_U16: range(0, std::numeric_limits<uint16_t>::max()); break;
        case INT_I16: range(std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()); break;
        case INT_U32: range(0, std::numeric_limits<uint32_t>::max()); break;
        case INT_I32: range(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()); break;
        default: break;
        }
        break;
    }
    return c;
}

bool Fits(const Carried& c) { return !c.checked || (std::isfinite(c.value) && c.value >= c.lo && c.value <= c.hi); }

// The range in the units the user typed (an IQ value's and a scaled float's scaled back).
std::string RangeText(uint16_t w, const Carried& c, const ScaleDescriptor& sd)
{
    double factor = 1.0;
    if (TypeKind(w) == KIND_IQ) factor = sd.scale / Pow2(w & 0x1F);
    if (TypeKind(w) == KIND_FLOAT && (w & 0x0800)) factor = sd.scale;
    double lo = c.lo * factor, hi = c.hi * factor;
    if (lo > hi) std::swap(lo, hi);
    return FormatC("[%.10g...%.10g]", lo, hi);
}

}  // namespace

int WriteElementText(uint8_t node, int32_t slot, int32_t position, std::string_view text,
                     const std::optional<std::string>& pressedBy)
{
    TOdElement* e = FindElement(node, slot, position);
    if (!e) return 1;
    ScaleDescriptor sd;
    DecodeScaleDescriptor(sd, static_cast<int16_t>(e->scaleFormat), e->scaleBase);
    const std::string name = ElementDisplayName(e, true);
    const uint16_t w = e->type;

    if (AccessClass(w) == ACCESS_READ_ONLY)
        ReportError(name + ": " + TranslateText("тип параметра только для чтения").toStdString(), true);

    double number = 0.0;
    const bool isNumber = StrToFloatAnySep(text, number);
    int32_t raw = 0;
    bool binary = false;
    switch (TypeKind(w)) {
    case KIND_FLOAT:
        if (w & 0x0800) {
            if (isNumber) raw = FloatBits(number / sd.scale);
        } else {
            if (!isNumber) return 1;
            raw = FloatBits(number);
        }
        break;
    case KIND_BITS:
        if (!isNumber) return 1;
        binary = BitFieldBase(w) == BITS_BIN;
        raw = binary ? BinaryTextToValue(text) : ToRaw32(number);
        break;
    case KIND_IQ:
        if (!isNumber) return 1;
        raw = ToRaw32(number / sd.scale * Pow2(w & 0x1F));
        break;
    default:
        if (!IsCountHeader(w)) {
            if (!isNumber) return 1;
            raw = IntegerType(w) <= INT_I32 ? ToRaw32(number) : 0;
        }
        break;
    }
    if (!isNumber) return 1;

    // A value the type cannot carry would reach the device cut to the element's width, another
    // value altogether (99999 into an I16 arrives as -31073): it is refused, never narrowed.
    const Carried carried = CarriedByType(w, number, sd, binary, raw);
    if (!Fits(carried)) {
        ReportError(name + ": " + TranslateText("Введенное значение ").toStdString() + std::string(text) +
                        TranslateText(" не помещается в тип параметра ").toStdString() + RangeText(w, carried, sd) +
                        TranslateText(", запись не отправлена").toStdString(),
                    true);
        return 1;
    }

    // A limit text that is no number (the NaN of a float limit) is not checked.
    double maximum = 0.0, minimum = 0.0;
    const bool haveMax = TryStrToFloat(e->maxText.str(), maximum);
    const bool haveMin = TryStrToFloat(e->minText.str(), minimum);
    if (e->min != 0 || e->max != 0) {
        // Binary digits are compared as the value they stand for, not as a decimal number.
        const double checked = binary ? raw : number;
        if (haveMax && checked > maximum) ReportLimit(name, text, TRANSLATABLE(" больше максимума "), e->maxText);
        if (haveMin && checked < minimum) ReportLimit(name, text, TRANSLATABLE(" меньше минимума "), e->minText);
    }

    if (CO_WRITE_ELEMENT(node, e->absIndex, raw, std::nullopt, pressedBy)) e->flags |= OD_FLAG_WRITE_PENDING;
    return 0;
}

bool RawFitsElement(uint16_t w, uint32_t raw)
{
    int bits = 32;
    bool sign = false;
    switch (TypeKind(w)) {
    case KIND_INTEGER:
        if (IsCountHeader(w)) {
            bits = 8;
            break;
        }
        switch (IntegerType(w)) {
        case INT_U8: bits = 8; break;
        case INT_I8: bits = 8, sign = true; break;
        case INT_U16: bits = 16; break;
        case INT_I16: bits = 16, sign = true; break;
        default: break;
        }
        break;
    case KIND_IQ:
        if (IqIs16Bit(w)) bits = 16, sign = true;
        break;
    case KIND_BITS: bits = BitFieldWidth(w); break;
    default: break;
    }
    if (bits >= 32) return true;
    const uint32_t high = raw >> bits;
    if (high == 0) return true;
    // A signed value the model keeps sign-extended.
    return sign && (raw >> (bits - 1)) == (0xFFFFFFFFu >> (bits - 1));
}

bool ParseElementText(const TOdElement* e, std::string_view text, int32_t& raw, bool emptyAllowed)
{
    if (!e) return false;
    if (text.empty()) {
        if (!emptyAllowed) return false;
        raw = 0;
        return true;
    }
    ScaleDescriptor sd;
    DecodeScaleDescriptor(sd, static_cast<int16_t>(e->scaleFormat), e->scaleBase);
    const std::string t = NormalizeDecimalSeparator(text);
    const uint16_t w = e->type;
    double number = 0.0;
    switch (TypeKind(w)) {
    case KIND_FLOAT:
        if (!TryStrToFloat(t, number)) return false;
        raw = FloatBits(w & 0x0800 ? number / sd.scale : number);
        return true;
    case KIND_BITS: {
        if (BitFieldBase(w) == BITS_BIN) {
            raw = BinaryTextToValue(text);
            return true;
        }
        int32_t value = 0;
        if (!TryStrToInt(t, value)) return false;
        raw = value;
        return true;
    }
    case KIND_IQ:
        if (!TryStrToFloat(t, number)) return false;
        raw = ToRaw32(number / sd.scale * Pow2(w & 0x1F));
        return true;
    default: {
        if (IsCountHeader(w)) return false;
        int64_t value = 0;
        if (!TryStrToInt64(t, value)) return false;
        raw = static_cast<int32_t>(static_cast<uint32_t>(value));
        return true;
    }
    }
}

bool CO_WRITE_ELEMENT(uint8_t node, int32_t absIndex, int32_t raw, std::optional<uint32_t> builtInLife,
                      const std::optional<std::string>& pressedBy)
{
    // A write the node's model does not know could never be sent; it would only hold up the ring.
    const TOdElement* e = node < kNodeCount ? CO_OD[node].ElementAt(absIndex) : nullptr;
    if (!e) {
        ReportError(FormatC("CO_WRITE_ELEMENT err: node %d has no element %d", node, absIndex), true);
        return false;
    }
    CO_REQUEST r{};
    r.node = node;
    r.abs_index = absIndex;
    r.value = static_cast<uint32_t>(raw);
    r.operation = CO_OPERATION_WRITE;
    if (builtInLife) r.flags = CO_REQUEST_THIS_LIFE;
    WriteTarget target;
    target.device = DeviceHold::Of(node);
    target.name = ElementDisplayName(e, true);
    target.press = pressedBy.has_value();
    target.caption = pressedBy.value_or(std::string());
    if (Req_buf.Put(r, builtInLife.value_or(0), std::move(target)) != 0) {
        ReportError("dll_CO_SDO_request(&req) WRITE FAIL", true);
        return false;
    }
    return true;
}

bool CO_UPDATE_ELEMENT(uint8_t node, int32_t slot, int32_t position, int language)
{
    if (node >= kNodeCount || CO_OD[node].ready != 1) return false;
    TOdElement* e = FindElement(node, slot, position);
    if (!e) return false;
    CO_OD_ELEM copy{};
    if (!CO_GET_OD_ELEMENT(node, copy, e->absIndex)) return true;
    switch (copy.updating) {
    case CO_UPDATING_DONE:
        // The copy holds what the drive answered before its restart, or a write's end: the value
        // waits for the read asked for since.
        if (e->valueLife == OD_VALUE_BEFORE_RESTART) return true;
        e->valueLife = OD_VALUE_OF_THIS_LIFE;
        if (e->requestStatus != OD_VALUE_VALID) {
            e->flags |= OD_FLAG_ANSWERED;
            e->flags &= static_cast<uint8_t>(~OD_FLAG_WRITE_PENDING);
        }
        e->requestStatus = OD_VALUE_VALID;
        break;
    case CO_UPDATING_QUEUED:
    case CO_UPDATING_RUNNING:
        e->requestStatus = OD_REQUEST_RUNNING;
        return true;
    default:  // an error, a time-out, or a state the driver does not define: nothing waits for it
        e->requestStatus = OD_REQUEST_ERROR;
        return true;
    }
    e->value = copy.value;
    if (TypeKind(e->type) == KIND_BITS)
        e->value = static_cast<int32_t>(static_cast<uint32_t>(copy.value) & BitFieldMask(BitFieldWidth(e->type)));
    FormatElementValue(*e, static_cast<int16_t>(e->scaleFormat), e->scaleBase, language,
                       *TextBaseForKey(CO_OD[node].manufacturerKey));
    return true;
}

void CO_SET_ELEMENT_RAW(uint8_t node, int32_t slot, int32_t position, uint32_t word, int language)
{
    TOdElement* e = FindElement(node, slot, position);
    if (!e) return;
    CO_OD_ELEM copy{};
    CO_GET_OD_ELEMENT(node, copy, e->absIndex);
    const uint16_t w = e->type;
    if (TypeKind(w) == KIND_BITS)
        e->value = static_cast<int32_t>((word >> (w & 0xF)) & BitFieldMask(BitFieldWidth(w)));
    else
        e->value = static_cast<int32_t>(word);
    FormatElementValue(*e, static_cast<int16_t>(e->scaleFormat), e->scaleBase, language,
                       *TextBaseForKey(CO_OD[node].manufacturerKey));
}

int BinaryTextToValue(std::string_view text)
{
    const std::string first = Utf8Left(text, 8);
    int position = 8 - static_cast<int>(Utf8Length(first));  // the left padding is "0"
    int value = 0;
    for (unsigned char c : first) {
        if ((c & 0xC0) == 0x80) continue;  // inside a character of several bytes
        if (c == '1') value |= 1 << (7 - position);
        ++position;
    }
    return value;
}
