// Whether a cyclically read value is still one the drive confirms: every recording of the values the
// core reads over and over (the monitor's CSV protocol, the oscilloscope's continuous traces) asks it
// before it records a value, so that a drive that went silent is never recorded as its last value
// held flat.
//
// A read that ended in an error or a time-out has failed. The cyclic reads follow one another so
// closely that the driver's verdict on one is seldom seen before the next is queued, so a value that
// has had no answer for as long as the driver tries one read has failed too. It counts again from
// its next answer. A value read before the drive's last restart is not confirmed until it is read
// again.
#pragma once

#include "canopen/OdElement.h"

#include <cstdint>

class ElementAnswerWatch {
public:
    // Watched from now: the value has as long as the driver tries one read to be answered.
    ElementAnswerWatch();

    // Takes the element's request status of this moment; true while its reads count as failed.
    bool ReadFailed(const TOdElement& e);

    // How long the driver tries one read, in milliseconds (at least a second).
    static int64_t TryingMs();

private:
    uint32_t answeredMs_;
    bool failed_ = false;
};
