// Type words, raw values read by their width, and scale descriptors.
#include "CanopenFixtures.h"
#include "canopen/DeviceList.h"
#include "canopen/TypeWord.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Pins down the bit layouts that turn raw dictionary numbers into typed values. A type word gives
// a code and, depending on it, a Q or a bit field; the same word then decides how many bits of a
// raw value count and whether they are signed. Scale descriptors add the factor, decimals, prefix
// and unit, and take their caption from a text base. Most tests are tables over pure functions,
// but the short form of DecodeScaleDescriptor reads CurrentTab, DeviceList and MainTextMode, so
// its test sets and resets global state itself.
TEST(TypeWord, DecodeTable)
{
    // In a bit-field word the low nibble is the shift, the next one the width and the third the
    // base: 0x2F43 gives shift 3, width 4 and base 0xF. In an IQ word the low five bits are Q, so
    // 0xD3FF gives 31. Fields that do not belong to the code are expected to be 0.
    struct Case {
        uint16_t word;
        uint8_t code;
        int q, shift, width, base;
    } cases[] = {
        {0x0805, TYPE_CODE_U8, 0, 0, 0, 0},     // read-only typed U8: low bits are no count
        {0x0005, TYPE_CODE_COUNT, 0, 0, 0, 0},  // header with five sub-entries
        {0x4005, TYPE_CODE_COUNT, 0, 0, 0, 0},  // writable headers are headers too
        {0xC0FF, TYPE_CODE_COUNT, 0, 0, 0, 0},
        {0x0900, TYPE_CODE_I8, 0, 0, 0, 0},
        {0x0A00, TYPE_CODE_U16, 0, 0, 0, 0},
        {0x4B10, TYPE_CODE_I16, 0, 0, 0, 0},
        {0x0C00, TYPE_CODE_U32, 0, 0, 0, 0},
        {0x8D00, TYPE_CODE_I32, 0, 0, 0, 0},
        {0x0E00, TYPE_CODE_NONE, 0, 0, 0, 0},
        {0x0F00, TYPE_CODE_NONE, 0, 0, 0, 0},
        {0x1008, TYPE_CODE_IQ_00, 8, 0, 0, 0},
        {0x1408, TYPE_CODE_IQ_01, 8, 0, 0, 0},
        {0x1808, TYPE_CODE_IQ_10, 8, 0, 0, 0},
        {0x1C08, TYPE_CODE_IQ_11, 8, 0, 0, 0},
        {0xD3FF, TYPE_CODE_IQ_00, 31, 0, 0, 0},  // bits 9-5 play no part
        {0x2F43, TYPE_CODE_BITS, 0, 3, 4, 0xF},
        {0x6000, TYPE_CODE_BITS, 0, 0, 0, 0},
        {0x22FF, TYPE_CODE_BITS, 0, 15, 15, 2},
        {0x3000, TYPE_CODE_UNIT_FLOAT, 0, 0, 0, 0},
        {0x37FF, TYPE_CODE_UNIT_FLOAT, 0, 0, 0, 0},
        {0x3800, TYPE_CODE_SCALED_FLOAT, 0, 0, 0, 0},
        {0xF800, TYPE_CODE_SCALED_FLOAT, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        TypeWordInfo info;
        info.q = 77;  // stale fields must be cleared
        DecodeTypeWord(c.word, info);
        SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << c.word);
        EXPECT_EQ(info.code, c.code);
        EXPECT_EQ(info.q, c.q);
        EXPECT_EQ(info.shift, c.shift);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.base, c.base);
    }
}

TEST(TypeWord, AccessClassDoesNotChangeTheCode)
{
    // The loop samples the low 14 bits in steps of 53; the top two bits hold the access class and
    // are put on afterwards, so each code is compared with its class 0 form.
    for (uint32_t low = 0; low < 0x4000; low += 0x35) {
        const uint8_t code = DecodeTypeWord(static_cast<uint16_t>(low)).code;
        for (uint32_t access = 1; access < 4; ++access)
            EXPECT_EQ(DecodeTypeWord(static_cast<uint16_t>(low | (access << 14))).code, code) << low;
    }
}

TEST(TypeWord, ValueByWidth)
{
    // Only the bits of the type's width count. For U8, 511 is 0x1FF and leaves 0xFF, or 255; for
    // I8, 0x180 leaves 0x80, or -128. The result has 64 bits because a U32 read from raw -1 is
    // 4294967295, which would not fit in int32_t.
    struct Case {
        uint16_t word;
        int32_t raw;
        int64_t value;
    } cases[] = {
        {0x0805, 511, 255},
        {0x0900, 0x180, -128},
        {0x0900, 0x7F, 127},
        {0x0A00, 0x12345, 0x2345},
        {0x0B00, 65535, -1},
        {0x0B00, -1, -1},
        {0x0C00, -1, 4294967295LL},
        {0x0D00, -1, -1},
        {0x1008, 0xFF00, -256},   // 16-bit IQ
        {0x1808, 0xFF00, -256},   // 16 bits on the device: a zero-extended negative keeps its sign
        {0x1808, -256, -256},
        {0x1408, 0xFF00, 0xFF00},  // 32-bit IQ
        {0x1C08, 0xFF00, 0xFF00},
        {0x1C08, -5, -5},
        {0x3000, -7, -7},
        {0x2F43, 0x1234, 0x1234},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadValueByWidth(c.word, c.raw), c.value) << std::hex << c.word << " " << c.raw;
}

TEST(TypeWord, IntegerTypeNames)
{
    EXPECT_STREQ(IntegerTypeName(0x0805), "U8");
    EXPECT_STREQ(IntegerTypeName(0x4B00), "I16");
    EXPECT_STREQ(IntegerTypeName(0xCD00), "I32");
    // Words that name no integer type give an empty string and not a null pointer, so the result
    // can be compared or printed directly.
    EXPECT_STREQ(IntegerTypeName(0x0E00), "");
    EXPECT_STREQ(IntegerTypeName(0x0005), "");
    EXPECT_STREQ(IntegerTypeName(0x1008), "");
}

TEST(ScaleDescriptor, FieldsAndScale)
{
    // The scale is the base divided by 2 to the power Q: 1000 with Q 8 is 1000 / 256 = 3.90625.
    // From the low end the format holds five bits of Q, two of decimals, three of prefix and six
    // of unit, so 0x0460 means 3 decimals and unit 1. The descriptor keeps format and base exactly
    // as passed, even where the scale treats the base as a signed 16-bit number.
    struct Case {
        int32_t format, base;
        float scale;
        int decimals, q, prefix, unit;
    } cases[] = {
        {0x0000, 0, 1.0f, 0, 0, 0, 0},
        {0x001F, 0, 1.0f, 0, 31, 0, 0},  // a base of 0 means 1.0 whatever Q is
        {0x0000, -1, -1.0f, 0, 0, 0, 0},
        {0x001F, 1, 4.656612873e-10f, 0, 31, 0, 0},
        {0x000F, 0x7FFF, 0.999969482f, 0, 15, 0, 0},
        {0x0000, -32768, -32768.0f, 0, 0, 0, 0},
        {0x0008, 1000, 3.90625f, 0, 8, 0, 0},
        {0x0460, 1, 1.0f, 3, 0, 0, 1},
        {static_cast<int16_t>(0xFFFF), 2, 2.0f / 2147483648.0f, 3, 31, 7, 63},
        {0x0100, 0xFFFF, -1.0f, 0, 0, 2, 0},  // a base passed zero-extended is still signed
    };
    const TTextSetDimContainer empty;
    for (const auto& c : cases) {
        ScaleDescriptor sd;
        EXPECT_EQ(DecodeScaleDescriptor(sd, c.format, c.base, empty, 0), 0);
        SCOPED_TRACE(testing::Message() << std::hex << c.format << " " << c.base);
        EXPECT_EQ(sd.format, c.format);
        EXPECT_EQ(sd.base, c.base);
        EXPECT_FLOAT_EQ(sd.scale, c.scale);
        EXPECT_EQ(sd.decimals, c.decimals);
        EXPECT_EQ(sd.q, c.q);
        EXPECT_EQ(sd.prefix, c.prefix);
        EXPECT_EQ(sd.unit, c.unit);
    }
}

TEST(ScaleDescriptor, UnitsTextByLanguageAndBase)
{
    const TTextSetDimContainer base = MakerBase();
    // Unit 1 with prefix 1, and below it unit 0 with prefix 2, built from the same bit positions
    // that the decoder reads.
    const int32_t kiloAmpere = (1 << 10) | (1 << 7);
    const int32_t microVolt = (0 << 10) | (2 << 7);
    struct Case {
        int32_t format;
        int language;
        const char* units;
    } cases[] = {
        {kiloAmpere, 0, "кА"}, {kiloAmpere, 2, "кА"}, {kiloAmpere, 1, "kA"}, {kiloAmpere, 3, "kA"},
        {kiloAmpere, 4, ""},   {kiloAmpere, -1, ""},  {microVolt, 0, "мкВ"}, {microVolt, 1, "uV"},
        {2 << 10, 1, "rpm"},   {5 << 10, 0, " "},     // an unnamed unit is a blank, the prefix empty
        {(63 << 10) | (4 << 7), 0, " "},             // unit 63 stays empty, prefix 4 is a blank
    };
    for (const auto& c : cases) {
        ScaleDescriptor sd;
        DecodeScaleDescriptor(sd, c.format, 1, base, c.language);
        EXPECT_EQ(sd.unitsText, c.units) << c.format << " language " << c.language;
    }
    // Unlike a base that was read but lacks the unit, a default-constructed one has empty tables,
    // so not even a blank appears.
    ScaleDescriptor never;
    DecodeScaleDescriptor(never, kiloAmpere, 1, TTextSetDimContainer(), 0);
    EXPECT_EQ(never.unitsText, "");  // a base never read has no units at all
}

TEST(ScaleDescriptor, ShortFormUsesTheSelectedDeviceAndTextMode)
{
    // This test has no fixture, so it clears the bases both here and at its end.
    ClearTextBases();
    ReplaceTextBase(0x11, MakerBase("В@V"));
    ReplaceTextBase(0x22, MakerBase("Вольт@Volt"));
    DeviceList[0].manufacturerKey = 0x11;
    DeviceList[0].node = 3;
    DeviceList[1].manufacturerKey = 0x22;
    DeviceList[1].node = 4;
    ScaleDescriptor sd;
    // The tab selects the maker and the text mode the language; both change between the calls, so
    // an answer remembered from the first would fail.
    CurrentTab = 1;
    MainTextMode = 1;
    DecodeScaleDescriptor(sd, 0, 1);
    EXPECT_EQ(sd.unitsText, "Volt");
    CurrentTab = 0;
    MainTextMode = 0;
    DecodeScaleDescriptor(sd, 0, 1);
    EXPECT_EQ(sd.unitsText, "В");
    CurrentTab = -1;  // no device selected: the base without a maker key, empty here
    DecodeScaleDescriptor(sd, 0, 1);
    EXPECT_EQ(sd.unitsText, "");
    // CurrentTab is already -1 and MainTextMode 0 at this point, so only the two entries and the
    // bases remain to be reset.
    ResetDeviceEntry(DeviceList[0]);
    ResetDeviceEntry(DeviceList[1]);
    ClearTextBases();
}

TEST(SignExtend, ValuesAndTexts)
{
    EXPECT_EQ(SignExtend16(0x7FFF), 0x7FFF);
    EXPECT_EQ(SignExtend16(0x8000), -32768);
    EXPECT_EQ(SignExtend16(0xFFFF), -1);
    // A value that is already negative passes through unchanged, so extending twice does no harm.
    EXPECT_EQ(SignExtend16(-5), -5);
    EXPECT_EQ(SignExtend16(0), 0);

    TOdElement e;
    // 0xFFFE is 65534 unsigned and -2 as a signed 16-bit number, so both the value and its text
    // must change.
    e.def = 0xFFFE;
    e.min = -3;
    e.max = 100;
    e.defText = "65534";
    // This text does not match its value on purpose: if it were written again for an unchanged
    // limit, it would become "-3".
    e.minText = "keep";
    e.maxText = "keep too";
    SignExtendLimitTexts16(e);
    EXPECT_EQ(e.def, -2);
    EXPECT_EQ(e.defText, "-2");
    EXPECT_EQ(e.min, -3);
    EXPECT_EQ(e.minText, "keep");  // unchanged values keep their texts
    EXPECT_EQ(e.maxText, "keep too");
}

}  // namespace
