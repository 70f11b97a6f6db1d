// Which objects of a device belong to its services, for the parameter sets (paramsets/
// ServiceObjects.h): whatever the profile, the SD interpreter's objects, the non-volatile memory's
// commands, the bootloader's objects and the automatic profile's command and recorder objects; and
// the objects the active device profile names for the fault banks, the test modes, the
// oscilloscope's recorder and its trigger. No parameter set writes them: a set saved while the drive
// ran would otherwise start it again, one saved during a test would put the drive into that test,
// one saved during an SD session would send its interpreter a command.
#pragma once

#include "panels/Profile.h"
#include "paramsets/ServiceObjects.h"

#include <cstdint>

// The reason an object is a service's object under the profile (nullptr: none; the objects the
// program itself gives commands through with any profile or none).
const char* ServiceObjectReasonOf(const TProfileFields* profile, int32_t index, int32_t subindex);

// The answer the program installs: the active profile counts for the current node only.
class DeviceServiceObjects : public ServiceObjects {
public:
    const char* ServiceObjectReason(int node, int32_t index, int32_t subindex) const override;
};
