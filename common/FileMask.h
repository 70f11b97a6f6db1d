// File-name masks as the user writes them in device profiles ("X*.out", "fw_??.efw"): "*" stands
// for any run of characters, "?" for one character, and letters match without regard to case, as
// file masks always have for the program's users.
#pragma once

#include <string_view>

// The whole name (UTF-8, without folder) against the whole mask; an empty mask matches nothing.
bool MatchesFileMask(std::string_view name, std::string_view mask);
