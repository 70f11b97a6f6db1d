// The Intel HEX text the firmware converters write, read into a section list.
//
// Lines end in CR LF or LF; blank lines are skipped. Every record is checked: the colon, hex digits
// only, a byte count that matches the line, the checksum. Types 00 (data), 01 (end), 02 and 04
// (base address) are used, 03 and 05 (start address) are skipped, any other type refuses the file.
// Reading stops at the end record; a file without one is cut short and refused.
//
// With one address unit per word the addresses count 16-bit words and each word is stored high byte
// first (the word-addressed converters). With two units they count bytes and words are little-endian;
// odd byte counts and odd addresses are normal there, and a byte no record gives is 0xFF (erased).
// The data are gathered first and then handed to the section list in address order, so records may
// come in any order; data given twice refuse the file.
#pragma once

#include "firmware/SectionList.h"

#include <string>
#include <string_view>

struct HexReadError {
    std::string line;  // for the window's log (translated)
    std::string log;   // for the debug log (English)
};

// Fills `out` (emptied first, its UnitsPerWord taken as given: 1 or 2). False with `error` filled
// for a file that cannot be taken; `out` is empty then.
bool ReadIntelHex(std::string_view text, SectionList& out, HexReadError& error);
