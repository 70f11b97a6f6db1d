// The driver's copy of a dictionary element turned into the program's element. The one place that
// knows both layouts, so a change on either side is made here only.
#pragma once

#include "canopen/OdElement.h"

#include <cstdint>

struct CO_OD_ELEM;

// Fills the numbers of `e` from the driver's copy: index and subindex (a subindex beyond the int32
// range becomes negative, so no slot takes it), raw value, type word, limits, default, text number,
// scale, group (the copy holds it minus 2) and the absolute index. The request status becomes 1
// (nothing read yet) and the flags hold the access class marks only. Texts are left as they are.
void CopyDriverElement(const CO_OD_ELEM& copy, int32_t absIndex, TOdElement& e);
// The flags of a freshly loaded element of that type word: its access class marks only.
uint8_t AccessClassFlags(uint16_t type);
