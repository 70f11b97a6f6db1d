// Response codes of the temporary access level. The program shows a six-digit challenge; the
// service department answers it with ten digits that carry the challenge and the validity of the
// grant in minutes, enciphered under the program's key, so that a response cannot be made from
// the challenge without the key. The program and the tool `movara-access-code` share this code.
#pragma once

#include "canopen/AccessLevels.h"

#include <cstdint>
#include <string>
#include <string_view>

constexpr int32_t kAccessChallengeLimit = 1000000;                  // challenges are 0..999999
constexpr int32_t kAccessMinutesMax = kTemporaryAccessMaxMinutes;  // a grant lasts 1..9999 minutes

// The ten response digits ('0'-'9') → the challenge they answer and the validity in minutes.
// False for anything that is not a response: a character other than a digit, or a validity of 0.
bool TransformAccessDigits(std::string_view digits, int32_t& challenge, int32_t& minutes);

// The response to a challenge with a validity, as the program takes it: five digits, "-", five
// digits. Empty when the challenge or the validity is out of range.
std::string MakeAccessResponse(int32_t challenge, int32_t minutes);

// The ten digits of a typed or pasted response: "ddddd-ddddd" or "dddddddddd"; empty otherwise.
std::string AccessResponseDigits(std::string_view text);
