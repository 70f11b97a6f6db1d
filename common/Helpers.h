// Small text, number and date functions shared by every subsystem: hexadecimal and bit texts, file
// names, splitting, the program's version text, rounding, the program's date-time text, and number
// parsing that accepts either decimal separator. They keep no state.
#pragma once

#include "common/DateTime.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Ends the program's own process at once with exit code 0; nothing is flushed here (the caller
// flushes what must survive). Another process id is not ours to end: -1, nothing done.
int TerminateOwnProcess(uint32_t processId);

// The value of the run of hexadecimal digits at the end of the text ("0x1A" and "1a" give 26,
// "12G" and "" give 0); only the last eight digits count.
int32_t HexTextToInt(std::string_view text);

// The low `count` bits as "1"/"0", most significant first; count <= 0 gives "".
std::string BitsToText(uint32_t value, int count);
// The same with "." after every four digits counted from the least significant end ("10.0101").
std::string BitsToDottedText(uint32_t value, int count);

// "/", "?", '"' and ":" become "_"; everything else stays.
std::string SanitizeFileName(std::string_view text);

// Splits at any of the delimiter bytes. Empty pieces are kept only with keepEmpty; no delimiters
// give the whole text as the one piece.
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters, bool keepEmpty);
// The same for UTF-8 texts whose delimiters may be any characters (a Cyrillic delimiter is one
// character, not two bytes).
std::vector<std::string> SplitAnsiString(std::string_view text, std::string_view delimiters, bool keepEmpty);

// "v.1.2.3" from a version "1.2.3.4" (first three of four or more pieces), "v.<version>" for fewer
// pieces, "" when there is no version.
std::string FormatFileVersionText(std::string_view fileVersion);
// The version text of the file; "" means the program itself. Only the program carries a version:
// any other file gives "".
std::string FileVersionText(const std::string& filePath);

// Rounds half away from zero (2.5 gives 3, -2.5 gives -3); saturates to the int32 range, NaN gives 0.
int32_t RoundHalfAway(double value);

// "dd.mm.yyyy hh:nn:ss" and back; a text that is not a valid date and time gives `def`.
std::string FormatDateTimeText(TDateTime value);
TDateTime ParseDateTimeText(std::string_view text, TDateTime def);

// The C library's strtol in `base` (0: "0x" hexadecimal, leading 0 octal) when it reads the whole
// text ("" reads as 0); `def` for a null text or anything left over. Saturates to the int32 range.
int32_t StrToIntDefBase(const char* text, int32_t def, int base);

// The first occurrence of the other decimal separator replaced by the current one.
std::string NormalizeDecimalSeparator(std::string_view text);
// A number typed with either separator; `def` for a null text or a text that is not a number.
double StrToFloatDefAnySep(const char* text, double def);
// The same; false leaves `value` unchanged.
bool StrToFloatAnySep(std::string_view text, double& value);
// A C-format number ("." always) that fills the whole text; `def` otherwise.
double WideStrToFloatDef(const wchar_t* text, double def);

// Seconds since 1970-01-01 00:00:00 UTC of a time text written in the strftime `format` (read as
// UTC whatever the local time zone). -1 when the text does not read back exactly as the format
// writes it ("2020-1-1" against "%Y-%m-%d"), lies before 1970 or beyond the int32 range.
int32_t ParseUtcTimeNarrow(const std::string& text, const char* format);
// The same without the int32 limit (times after 2038); -1 when the text does not read back.
int64_t ParseUtcTimeNarrow64(const std::string& text, const char* format);
// Wide texts are narrowed character by character to their low byte first.
int32_t ParseUtcTimeText(const std::wstring& text, const wchar_t* format);
