/*
 * Unpacks the bit fields of an element's type word and scale format, and brings raw 32-bit values
 * to the width and sign their type calls for. The kind taken from the word decides how its other
 * bits are read, so each function branches on it first. The sign-extension helpers at the end do
 * the same for 16-bit default, minimum and maximum values.
 */
#include "canopen/TypeWord.h"

#include "canopen/DeviceList.h"

#include <string>

void DecodeTypeWord(uint16_t w, TypeWordInfo& info)
{
    // Cleared first, because each kind sets only the fields it has.
    info = TypeWordInfo();
    switch (TypeKind(w)) {
    case KIND_INTEGER: {
        // With bit 0x0800 clear the word is a count, and its integer type is not looked at.
        if (!(w & 0x0800)) {
            info.code = TYPE_CODE_COUNT;
            break;
        }
        static constexpr uint8_t kCodes[8] = {TYPE_CODE_U8,  TYPE_CODE_I8,  TYPE_CODE_U16,  TYPE_CODE_I16,
                                              TYPE_CODE_U32, TYPE_CODE_I32, TYPE_CODE_NONE, TYPE_CODE_NONE};
        info.code = kCodes[IntegerType(w)];
        break;
    }
    case KIND_IQ: {
        static constexpr uint8_t kCodes[4] = {TYPE_CODE_IQ_00, TYPE_CODE_IQ_01, TYPE_CODE_IQ_10, TYPE_CODE_IQ_11};
        info.code = kCodes[(w >> 10) & 3];
        info.q = static_cast<int16_t>(w & 0x1F);
        break;
    }
    case KIND_BITS:
        info.code = TYPE_CODE_BITS;
        // Low bits 0x342 give shift 2, width 4 and base 3.
        info.shift = static_cast<int16_t>(w & 0xF);
        info.width = static_cast<int16_t>((w >> 4) & 0xF);
        info.base = static_cast<uint8_t>((w >> 8) & 0xF);
        break;
    default:
        info.code = (w & 0x0800) ? TYPE_CODE_SCALED_FLOAT : TYPE_CODE_UNIT_FLOAT;
        break;
    }
}

TypeWordInfo DecodeTypeWord(uint16_t word)
{
    TypeWordInfo info;
    DecodeTypeWord(word, info);
    return info;
}

// The result is 64 bits wide so that a U32 keeps its range: raw -1 reads as 4294967295. As I8, raw
// 0x80 reads as -128.
int64_t ReadValueByWidth(uint16_t w, int32_t raw)
{
    const uint32_t u = static_cast<uint32_t>(raw);
    switch (TypeKind(w)) {
    case KIND_INTEGER:
        if (IsCountHeader(w)) break;
        switch (IntegerType(w)) {
        case INT_U8: return u & 0xFF;
        case INT_I8: return static_cast<int8_t>(u & 0xFF);
        case INT_U16: return u & 0xFFFF;
        case INT_I16: return static_cast<int16_t>(u & 0xFFFF);
        case INT_U32: return u;
        default: break;
        }
        break;
    case KIND_IQ:
        // A 16-bit value may arrive zero-extended: it keeps its own sign either way.
        if (IqIs16Bit(w)) return static_cast<int16_t>(u & 0xFFFF);
        break;
    default:
        break;
    }
    return raw;
}

const char* IntegerTypeName(uint16_t w)
{
    if (TypeKind(w) != KIND_INTEGER || IsCountHeader(w)) return "";
    static const char* const kNames[8] = {"U8", "I8", "U16", "I16", "U32", "I32", "", ""};
    return kNames[IntegerType(w)];
}

int DecodeScaleDescriptor(ScaleDescriptor& out, int32_t format, int32_t base, const TTextSetDimContainer& texts,
                          int language)
{
    out.base = base;
    out.format = format;
    // Format 0x0CE5 splits into unit 3, prefix 1, decimals 3 and q 5.
    out.unit = (format & 0xFC00) >> 10;
    out.prefix = (format & 0x380) >> 7;
    out.decimals = (format & 0x60) >> 5;
    out.q = format & 0x1F;
    // The base is a signed 16-bit number even when a caller passes it zero-extended.
    const int32_t b = static_cast<int16_t>(static_cast<uint32_t>(base) & 0xFFFF);
    const long double pow2 = static_cast<long double>(1ull << out.q);
    float scale = static_cast<float>(static_cast<long double>(b) / pow2);
    // A zero base would turn every value into 0, so it means a scale of 1. Base 3 with q 5 gives
    // 3/32, or 0.09375.
    if (scale == 0.0f) scale = 1.0f;
    out.scale = scale;
    // Composed per call: timer threads decode scales too.
    out.unitsText = UnitsCaption(texts, out.prefix, out.unit, language);
    return 0;
}

int DecodeScaleDescriptor(ScaleDescriptor& out, int32_t format, int32_t base)
{
    // Reads the device list, so this overload is for the GUI thread; the local pointer keeps the
    // texts alive during the call.
    const TextBasePtr texts = CurrentTextBase();
    return DecodeScaleDescriptor(out, format, base, *texts, MainTextMode.load());
}

int32_t SignExtend16(int32_t value)
{
    // 0x8000 becomes -32768; values up to 0x7FFF and those already negative pass unchanged.
    return value > 0x7FFF ? static_cast<int32_t>(static_cast<uint32_t>(value) | 0xFFFF0000u) : value;
}

void SignExtendLimits16(TOdElement& e)
{
    // Changes the numbers only; SignExtendLimitTexts16 also keeps their texts in step.
    e.def = SignExtend16(e.def);
    e.min = SignExtend16(e.min);
    e.max = SignExtend16(e.max);
}

bool SignExtend16Text(int32_t& value, ElementText& text)
{
    const int32_t extended = SignExtend16(value);
    // An unchanged number keeps its text exactly as it was written.
    if (extended == value) return false;
    value = extended;
    text = std::to_string(extended);
    return true;
}

void SignExtendLimitTexts16(TOdElement& e)
{
    SignExtend16Text(e.def, e.defText);
    SignExtend16Text(e.min, e.minText);
    SignExtend16Text(e.max, e.maxText);
}
