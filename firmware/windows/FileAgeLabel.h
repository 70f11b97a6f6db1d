// A firmware file's date on a label, coloured and explained by its age.
#pragma once

#include <cstdint>
#include <optional>

class QLabel;

// Bold, in the colour of the age, with the age's hint; without an age (a date that is no date) the
// label is plain and has no hint.
void ShowFileAge(std::optional<uint32_t> age, QLabel* label);
