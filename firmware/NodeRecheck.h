// After a programming run has rebooted the device: the node is examined anew (its identity, the
// dictionary hash and the controller check), so that a new firmware's dictionary is noticed.
#pragma once

#include <cstdint>

// GUI thread. The identity shown on the node's tab becomes the one expected back; the next
// identification compares with it and marks the node when the device changed.
void RecheckNodeAfterProgramming(uint8_t node);
