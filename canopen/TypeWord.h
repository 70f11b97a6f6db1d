// How an element's raw 32-bit value is to be read: the 16-bit type word and the scale descriptor
// (16-bit scale format word and signed 16-bit scale base). The type code derived here is stored in
// oscilloscope recording files, so its numbering never changes.
#pragma once

#include "canopen/OdElement.h"
#include "canopen/TextBase.h"

#include <cstdint>

// Type word layout: bits 15-14 access class, 13-12 kind, 11-0 kind-specific.
enum : int { ACCESS_READ_ONLY = 0, ACCESS_MASTER_ONLY = 3 };
enum : int { KIND_INTEGER = 0, KIND_IQ = 1, KIND_BITS = 2, KIND_FLOAT = 3 };
// Integer types in bits 10-8 of a typed integer word; 6 and 7 name no type.
enum : int { INT_U8 = 0, INT_I8 = 1, INT_U16 = 2, INT_I16 = 3, INT_U32 = 4, INT_I32 = 5 };
// Bit-field display bases (bits 9-8).
enum : int { BITS_ENUM = 0, BITS_BIN = 1, BITS_DEC = 2, BITS_HEX = 3 };

enum : uint8_t {
    TYPE_CODE_NONE = 0,
    TYPE_CODE_COUNT = 1,  // header: the element's value is the low byte of the type word
    TYPE_CODE_U8 = 2,
    TYPE_CODE_U16 = 3,
    TYPE_CODE_IQ_10 = 4,  // IQ, bits 11-10 = 10: 16 bits on the device
    TYPE_CODE_I8 = 5,
    TYPE_CODE_I16 = 6,
    TYPE_CODE_IQ_00 = 7,  // IQ, 16 bits
    TYPE_CODE_U32 = 8,
    TYPE_CODE_IQ_11 = 9,  // IQ, 32 bits
    TYPE_CODE_I32 = 10,
    TYPE_CODE_IQ_01 = 11,  // IQ, 32 bits
    TYPE_CODE_BITS = 12,
    TYPE_CODE_UNIT_FLOAT = 13,  // float with its own units
    TYPE_CODE_SCALED_FLOAT = 14,
};

struct TypeWordInfo {
    uint8_t code = TYPE_CODE_NONE;
    int16_t q = 0;      // IQ fractional bits
    int16_t shift = 0;  // bit field: position of its lowest bit in the object word
    int16_t width = 0;  // bit field: number of bits
    uint8_t base = 0;   // bit field: bits 11-8 of the word (the value layer reads only bits 9-8)
};

void DecodeTypeWord(uint16_t word, TypeWordInfo& info);
TypeWordInfo DecodeTypeWord(uint16_t word);

inline int AccessClass(uint16_t word) { return word >> 14; }
inline int TypeKind(uint16_t word) { return (word >> 12) & 3; }
inline bool IsCountHeader(uint16_t word) { return TypeKind(word) == KIND_INTEGER && !(word & 0x0800); }
inline int IntegerType(uint16_t word) { return (word >> 8) & 7; }
// An IQ value is 16 bits wide on the device when bit 10 is clear, else 32 bits.
inline bool IqIs16Bit(uint16_t word) { return !(word & 0x0400); }
inline int BitFieldWidth(uint16_t word) { return (word >> 4) & 0xF; }
inline int BitFieldBase(uint16_t word) { return (word >> 8) & 3; }

// The raw value read by the element's width: 8- and 16-bit integers from their low bits with their
// own sign, U32 unsigned, I32 signed, an IQ value from its low 16 bits (sign-extended) or its whole
// word by its device width. Other kinds give the raw word as a signed number.
int64_t ReadValueByWidth(uint16_t word, int32_t raw);

// The type name shown for integer types ("U8" ... "I32"), empty for every other word.
const char* IntegerTypeName(uint16_t word);

struct ScaleDescriptor {
    int32_t base = 0;    // scale base as passed
    int32_t format = 0;  // scale format word as passed
    float scale = 1.0f;  // base / 2^Q; a base of 0 means 1.0
    int32_t decimals = 0;
    int32_t q = 0;
    int32_t prefix = 0;
    int32_t unit = 0;
    ElementText unitsText;
};

// Unpacks a scale format word (unit bits 15-10, prefix 9-7, decimals 6-5, Q 4-0) and a scale base
// (signed 16-bit). The units text comes from the given text base in the given text language; the
// short form takes the base of the selected device and the main window's text mode. Returns 0.
int DecodeScaleDescriptor(ScaleDescriptor& out, int32_t format, int32_t base, const TTextSetDimContainer& texts,
                          int language);
int DecodeScaleDescriptor(ScaleDescriptor& out, int32_t format, int32_t base);

// A value above 0x7FFF gets bits 31-16 set; any other stays.
int32_t SignExtend16(int32_t value);
// The same for an element's default, minimum and maximum.
void SignExtendLimits16(TOdElement& e);
// As above; a value that changed gets its text rewritten as a decimal integer. True when changed.
bool SignExtend16Text(int32_t& value, ElementText& text);
void SignExtendLimitTexts16(TOdElement& e);
