// Number texts as the program writes and reads them. The locale's decimal separator is taken once at
// start-up (tests set it); typed numbers accept either separator where the program says so, and
// C-format texts always use ".".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// The decimal separator of number texts shown to the user: ',' or '.'.
extern std::atomic<char> DecimalSeparator;
// Takes the separator from the user's locale and puts the C library's number formatting back to
// "C" (the GUI toolkit switches it to the user's locale at start-up).
void InitNumberFormats();

enum class FloatFormat { General, Exponent, Fixed };

// The platform's float-to-text rules.
// General: the shortest text of at most `precision` significant digits; fixed notation unless the
// value needs more than `precision` integer digits or is below 1E-4 (then "1.5E-7", "1E20": no "+",
// no leading zeros in the exponent, `digits` is the minimum exponent length).
// Exponent: "d.dddE+ddd" with `precision` digits and at least `digits` exponent digits.
// Fixed: `digits` decimals out of `precision` significant digits (the rest filled with zeros);
// a value with more than `precision` integer digits falls back to Exponent with three exponent
// digits ("1.0000E+005").
// NaN, +Inf and -Inf give "NAN", "INF" and "-INF".
std::string FloatToStrF(double value, FloatFormat format, int precision, int digits, char separator);
std::string FloatToStrF(double value, FloatFormat format, int precision, int digits);
// General format with 15 digits and the current separator.
std::string FloatToStr(double value);

// The platform's text-to-float rules: blanks around the number, a sign, digits with `separator` as
// the only decimal mark, an optional exponent; nothing else. Overflow fails.
bool TryStrToFloat(std::string_view text, double& value, char separator);
bool TryStrToFloat(std::string_view text, double& value);
// Throws std::invalid_argument with "'<text>' is not a valid floating point value".
double StrToFloat(std::string_view text);

// The platform's text-to-integer rules: leading blanks, a sign, decimal digits or "$"/"0x"
// hexadecimal; nothing after the digits; overflow fails.
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);
int32_t StrToIntDef(std::string_view text, int32_t def);

// Double to integer conversions truncate toward zero and saturate; NaN gives 0.
int32_t SaturateToInt32(double value);
uint32_t SaturateToUInt32(double value);
int64_t SaturateToInt64(double value);
int16_t SaturateToInt16(double value);

// printf into a std::string ("." as decimal mark, see InitNumberFormats). A translated text is
// formatted by FormatTranslated (common/Language.h), which checks the translation's conversions
// first; CI (.ci/check-includes) refuses a translation handed to FormatC. There is no public form
// that takes a va_list: the compiler does not check the format of such a call, nor does CI.
std::string FormatC(const char* format, ...) __attribute__((format(printf, 1, 2)));
