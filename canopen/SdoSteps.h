// The device dialogue of the parameter-set transfers: offering one SDO request on an element and
// polling the driver's copy of it. Safe from the timer threads (the driver is called without a
// lock, as it allows).
#pragma once

#include <cstdint>

enum class SdoPoll {
    DriverFailed,  // the driver gave no copy of the element
    Pending,       // queued or on the wire
    Done,          // complete; a read brought the value
    ErrorAnswer,   // the node aborted the transfer (or the driver reports a state it does not define)
    TimedOut,      // no answer after every attempt
};

// False while the driver refuses (its request queue is full, or it holds no such element).
bool OfferSdoRead(uint8_t node, int32_t absIndex);
bool OfferSdoWrite(uint8_t node, int32_t absIndex, uint32_t value);
// The state of the element's last exchange; `value` takes the element's value when it is Done.
SdoPoll PollSdoAnswer(uint8_t node, int32_t absIndex, int32_t& value);
// The driver no longer sees the node's heartbeat: every further request would only time out.
bool NodeGone(uint8_t node);
