/*
 * Converts between numbers and text by fixed rules that do not depend on the C library's locale
 * once InitNumberFormats has run. Float output goes through Decimal, which reduces a value to bare
 * digits and an exponent, and FloatToStrF lays these out in the chosen format. Float input is
 * checked by hand and rebuilt in C form before strtod sees it. The overloads without a separator
 * read the shared DecimalSeparator at each call. The Try functions leave the caller's value
 * untouched when they fail.
 */
#include "common/Numbers.h"

#include "common/Language.h"

#include <QLocale>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

std::atomic<char> DecimalSeparator{'.'};

void InitNumberFormats()
{
    const QString sep = QLocale().decimalPoint();
    // A locale with any other decimal mark falls back to '.'.
    DecimalSeparator = sep == QStringLiteral(",") ? ',' : '.';
    // With a comma locale left in force, strtod would stop at the "." of the texts built here, and
    // the Fixed format would not find the "." it replaces. Call this after the toolkit has set its
    // locale.
    setlocale(LC_NUMERIC, "C");
}

namespace {

// Decimal digits of |value| rounded to `precision` significant digits, without trailing zeros,
// and the exponent E with |value| = 0.d1d2... x 10^E. Zero gives no digits.
void Decimal(double value, int precision, std::string& digits, int& exponent)
{
    digits.clear();
    exponent = 0;
    if (value == 0.0) return;
    if (precision < 1) precision = 1;
    if (precision > 18) precision = 18;
    char buf[64];
    // The C library does the rounding: 1234.5 at precision 7 prints as 1.234500e+03, which leaves
    // the digits "12345" and exponent 4.
    snprintf(buf, sizeof buf, "%.*e", precision - 1, std::fabs(value));
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits.push_back(*p);
    // The C form has one digit before the mark and this one has none, hence the added 1.
    exponent = (*p == 'e' ? atoi(p + 1) : 0) + 1;
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    if (digits.empty()) exponent = 0;
}

// Builds the mantissa and exponent from Decimal's digits. A mantissaDigits of 0 leaves the
// fraction unpadded, as General needs. For example "12345" with exponent 4, mantissaDigits 7,
// minExpDigits 2 and a plus sign gives 1.234500E+03.
std::string ExponentText(const std::string& digits, int exponent, int mantissaDigits, int minExpDigits,
                         bool plusSign, char sep)
{
    std::string out;
    out.push_back(digits.empty() ? '0' : digits[0]);
    std::string frac = digits.size() > 1 ? digits.substr(1) : std::string();
    if (mantissaDigits > 0 && static_cast<int>(frac.size()) < mantissaDigits - 1)
        frac.append(static_cast<size_t>(mantissaDigits - 1) - frac.size(), '0');
    if (!frac.empty()) {
        out.push_back(sep);
        out += frac;
    }
    // Moving the mark behind the first digit lowers the exponent by one; zero has no digits and
    // gets exponent 0.
    const int e = digits.empty() ? 0 : exponent - 1;
    out.push_back('E');
    if (e < 0) out.push_back('-');
    else if (plusSign) out.push_back('+');
    std::string ed = std::to_string(e < 0 ? -e : e);
    if (static_cast<int>(ed.size()) < minExpDigits) ed.insert(0, static_cast<size_t>(minExpDigits) - ed.size(), '0');
    return out + ed;
}

}  // namespace

std::string FloatToStrF(double value, FloatFormat format, int precision, int digits, char sep)
{
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    if (precision < 1) precision = 1;
    if (precision > 18) precision = 18;
    // Negative zero counts as positive, so "-0" is not written.
    const bool negative = std::signbit(value) && value != 0.0;
    std::string ds;
    int e = 0;
    std::string body;
    switch (format) {
    case FloatFormat::General: {
        Decimal(value, precision, ds, e);
        if (ds.empty()) return "0";
        // The exponent counts integer digits, or zeros after the mark when negative: 0.0001 has -3
        // and stays fixed, 0.00001 has -4 and becomes 1E-5.
        if (e > precision || e < -3) {
            body = ExponentText(ds, e, 0, digits < 0 ? 0 : digits, false, sep);
        } else if (e <= 0) {
            // 0.05 arrives as "5" with exponent -1: one zero follows the mark, then the digits.
            body = "0";
            body.push_back(sep);
            body.append(static_cast<size_t>(-e), '0');
            body += ds;
        } else {
            std::string intPart = ds.substr(0, std::min<size_t>(ds.size(), static_cast<size_t>(e)));
            // Decimal dropped the trailing zeros, so those of the integer part are put back: 1200
            // arrives as "12" with exponent 4.
            if (static_cast<int>(intPart.size()) < e) intPart.append(static_cast<size_t>(e) - intPart.size(), '0');
            body = intPart;
            if (static_cast<int>(ds.size()) > e) {
                body.push_back(sep);
                body += ds.substr(static_cast<size_t>(e));
            }
        }
        break;
    }
    case FloatFormat::Exponent:
        Decimal(value, precision, ds, e);
        body = ExponentText(ds, e, precision, digits < 0 ? 0 : std::min(digits, 4), true, sep);
        break;
    case FloatFormat::Fixed: {
        Decimal(value, precision, ds, e);
        if (e > precision) {
            body = ExponentText(ds, e, precision, 3, true, sep);
            break;
        }
        if (digits < 0) digits = 0;
        if (digits > 18) digits = 18;
        // Round the value already cut to `precision` digits to `digits` decimals.
        double rounded = 0.0;
        // The digits go back through strtod, so whatever lies beyond the precision is gone before
        // the decimals are applied: 1234.5678 with precision 5 and 2 decimals becomes 1234.6, then
        // "1234.60".
        if (!ds.empty()) rounded = std::strtod(("0." + ds + "e" + std::to_string(e)).c_str(), nullptr);
        char buf[400];
        // The exponent is at most 18 here and so are the decimals, so the text fits the buffer
        // with room to spare.
        snprintf(buf, sizeof buf, "%.*f", digits, rounded);
        body = buf;
        const size_t dot = body.find('.');
        if (dot != std::string::npos) body[dot] = sep;
        bool allZero = true;
        for (char c : body)
            if (c >= '1' && c <= '9') allZero = false;
        // Returning here skips the sign: -0.001 with two decimals is "0.00", not "-0.00".
        if (allZero) return body;
        break;
    }
    }
    return negative ? "-" + body : body;
}

std::string FloatToStrF(double value, FloatFormat format, int precision, int digits)
{
    return FloatToStrF(value, format, precision, digits, DecimalSeparator.load());
}

std::string FloatToStr(double value) { return FloatToStrF(value, FloatFormat::General, 15, 0); }

// Copies the accepted characters into C form, with '.' in place of the separator, so strtod gets
// no hexadecimal, "inf" or "nan" spelling, which it would accept by itself.
bool TryStrToFloat(std::string_view text, double& value, char sep)
{
    size_t i = 0, n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    while (n > i && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
    std::string c;  // the number in C form
    if (i < n && (text[i] == '+' || text[i] == '-')) c.push_back(text[i++]);
    size_t mantissaDigits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') { c.push_back(text[i++]); ++mantissaDigits; }
    if (i < n && text[i] == sep) {
        c.push_back('.');
        ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9') { c.push_back(text[i++]); ++mantissaDigits; }
    }
    // Digits on one side of the mark are enough, so "5." and ".5" pass, while a lone mark or sign
    // fails.
    if (mantissaDigits == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        c.push_back('e');
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) c.push_back(text[i++]);
        size_t expDigits = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') { c.push_back(text[i++]); ++expDigits; }
        if (expDigits == 0) return false;
    }
    // Anything left over, such as a unit or a second mark, refuses the whole text.
    if (i != n) return false;
    errno = 0;
    const double v = std::strtod(c.c_str(), nullptr);
    // strtod reports overflow as infinity, for example for "1e400". A value too small to represent
    // is not refused.
    if (std::isinf(v)) return false;
    value = v;
    return true;
}

bool TryStrToFloat(std::string_view text, double& value)
{
    return TryStrToFloat(text, value, DecimalSeparator.load());
}

double StrToFloat(std::string_view text)
{
    double v = 0;
    if (!TryStrToFloat(text, v))
        throw std::invalid_argument("'" + std::string(text) + "' is not a valid floating point value");
    return v;
}

bool TryStrToInt64(std::string_view text, int64_t& value)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool neg = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    int base = 10;
    if (i < n && text[i] == '$') { base = 16; ++i; }
    else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) { base = 16; i += 2; }
    // Nothing follows the sign or prefix, so "", "-", "$" and "0x" all fail.
    if (i == n) return false;
    uint64_t acc = 0;
    // The negative range reaches one further, so -9223372036854775808 is accepted.
    const uint64_t limit = neg ? static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1
                               : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    for (; i < n; ++i) {
        const char ch = text[i];
        int d = -1;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (base == 16 && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (base == 16 && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        if (d < 0) return false;
        // Tests before multiplying, so acc cannot wrap. With acc 922337203685477580 and the
        // positive limit, a next digit 7 still passes and 8 is refused.
        if (acc > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
            // Hexadecimal texts may give the full unsigned bit pattern, as the platform allows.
            if (base != 16) return false;
            if (acc > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / 16) return false;
        }
        acc = acc * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    // Negating in unsigned arithmetic also works for the lowest value, whose magnitude has no
    // positive int64_t.
    value = neg ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
    return true;
}

bool TryStrToInt(std::string_view text, int32_t& value)
{
    int64_t v = 0;
    if (!TryStrToInt64(text, v)) return false;
    // "$FFFFFFFF" is -1 as the platform reads it; a decimal text must fit.
    const bool hex = text.find('$') != std::string_view::npos || text.find("0x") != std::string_view::npos ||
                     text.find("0X") != std::string_view::npos;
    // Only values that fit 32 bits are reinterpreted; "$100000000" goes on to the range check and
    // fails there.
    if (hex && v >= 0 && v <= 0xFFFFFFFFll) {
        value = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
    value = static_cast<int32_t>(v);
    return true;
}

int32_t StrToIntDef(std::string_view text, int32_t def)
{
    int32_t v = 0;
    return TryStrToInt(text, v) ? v : def;
}

namespace {
// The limits are tested before the cast because converting an out-of-range double to an integer is
// undefined behaviour.
template <typename T>
T Saturate(double value)
{
    if (std::isnan(value)) return 0;
    const double t = std::trunc(value);
    if (t <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    // The comparison includes equality for int64_t: its maximum becomes 2^63 as a double, one more
    // than the type holds.
    if (t >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(t);
}
}  // namespace

int32_t SaturateToInt32(double value) { return Saturate<int32_t>(value); }
uint32_t SaturateToUInt32(double value) { return Saturate<uint32_t>(value); }
int64_t SaturateToInt64(double value) { return Saturate<int64_t>(value); }
int16_t SaturateToInt16(double value) { return Saturate<int16_t>(value); }

namespace {

// Private to this file, for FormatC and FormatTranslated: a call with a va_list escapes the check
// of its format.
std::string VFormatC(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
std::string VFormatC(const char* format, va_list args)
{
    va_list copy;
    // The measuring call uses up args, so the second pass needs its own copy.
    va_copy(copy, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    std::string out;
    // An empty result and a formatting error both give an empty string.
    if (n > 0) {
        out.resize(static_cast<size_t>(n));
        // The extra byte is the terminator, which lands on the string's own terminating zero.
        vsnprintf(out.data(), static_cast<size_t>(n) + 1, format, copy);
    }
    va_end(copy);
    return out;
}

}  // namespace

std::string FormatC(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string out = VFormatC(format, args);
    va_end(args);
    return out;
}

// Declared in common/Language.h; defined here, where the va_list formatter is.
std::string FormatTranslated(const char* russianFormat, ...)
{
    // The string must stay alive through the call below, which uses its character pointer.
    const std::string format = TranslatedFormat(russianFormat);
    va_list args;
    va_start(args, russianFormat);
    std::string out = VFormatC(format.c_str(), args);
    va_end(args);
    return out;
}
