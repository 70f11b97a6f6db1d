// After a programming run has rebooted the device: the node is examined anew (its identity, the
// dictionary hash and the controller check), so that a new firmware's dictionary is noticed.
#pragma once

#include <cstdint>

// GUI thread. The identity shown on the node's tab becomes the one expected back; the next
// identification compares with it and marks the node when the device changed.
void RecheckNodeAfterProgramming(uint8_t node);

// GUI thread. A programmer restarted the node and its dictionary is about to be read again: the
// node is identified again, compared with nothing and with no check started (the identity a new
// firmware shows is the node's from now on), so that the driver names the dictionary cache after the
// identity of the drive's present life. Nothing when the node's identification is on its way
// already (the re-examination above, or the core's own) or the node is not known.
void IdentifyNodeAgain(uint8_t node);
