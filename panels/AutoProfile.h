// The automatic profile: a profile made from a connected device's dictionary. It fits the device's
// type and hardware version with every software version and date, names the oscilloscope and fault
// bank objects the dictionary holds, and has a main panel with the device's command buttons, its
// setpoint (value field and slider), its fault word and its clock.
#pragma once

#include "canopen/NodeOd.h"
#include "panels/Profile.h"

#include <cstdint>
#include <string>
#include <string_view>

// Where the automatic profile's components stand and what they are bound to.
inline constexpr int32_t kAutoCommandObject = 0x2502;  // subindexes 1-8: a button each
inline constexpr int32_t kAutoFaultWordObject = 0x2532;
inline constexpr int32_t kAutoClockObject = 0x250F;
inline constexpr int32_t kAutoRecorderObject = 0x5150;
inline constexpr int32_t kAutoRecorderNextValueObject = 0x5151;
inline constexpr int32_t kAutoFaultBankObject = 0x2506;
inline constexpr int32_t kAutoSetpointGroup = 3;
// The most numbered names tried after the plain one (base + 1 ... base + 50).
inline constexpr int kAutoProfileNameTries = 50;

// The profile (FileName left empty) of a device with these identity codes and this ready
// dictionary. An object counts as present when the dictionary has an element with its index and
// subindex; what is missing is left out.
TProfileFull MakeAutomaticProfile(const TNodeRecord& od, uint32_t productCode, uint32_t revision);

// The file name base of a device's automatic profile: its type name and " авто профиль"
// (translated).
std::string AutomaticProfileBase(std::string_view typeName);
