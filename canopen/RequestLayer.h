// The request layer: which SDO requests reach the driver on each main-timer tick. Writes typed by
// the user wait in a small ring and go first; cyclic reads come from per-node request lists,
// collected again on every tick and sent in random order until the driver refuses, so that a long
// list is refreshed evenly. Answers are not handled here: callers fetch the driver's element copy
// and the value layer applies it.
//
// GUI thread only: the ring, the lists and the counters are not locked. Long device operations on
// timer threads call the driver themselves.
#pragma once

#include "CAN_OPEN_DLL.h"

#include <cstdint>

// The driver's copy of element `absIndex` of the node; a refusal goes to the error journal (unless
// `report` is false) and gives false.
bool CO_GET_OD_ELEMENT(uint8_t node, CO_OD_ELEM& copy, int32_t absIndex, bool report = true);
