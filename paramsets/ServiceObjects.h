// The objects of a device's own services (its SD card, fault banks, test modes, recorder and
// trigger): they carry commands and handshakes, not parameters, so a parameter set never writes
// them, whatever its file marks. Which objects they are, the device services know from the SD
// protocol and the active device profile; the program's start-up installs their answer. Without
// one installed, no object counts as a service's. GUI thread.
#pragma once

#include <cstdint>

class ServiceObjects {
public:
    virtual ~ServiceObjects() = default;
    // The reason an element of the node is a service's object, appended to the line that refuses
    // it (a Russian text, translated by the caller); nullptr when it is no service's object.
    virtual const char* ServiceObjectReason(int node, int32_t index, int32_t subindex) const = 0;
};

// The answer installed (nullptr: none); SetServiceObjects returns the one installed before.
const ServiceObjects* InstalledServiceObjects();
const ServiceObjects* SetServiceObjects(const ServiceObjects* objects);
