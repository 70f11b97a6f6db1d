/*
 * Takes over one driver element by plain assignment, without checking any value, and derives the
 * access marks from the same type word.
 */
#include "canopen/OdElementCopy.h"

#include "CAN_OPEN_DLL.h"
#include "canopen/TypeWord.h"

void CopyDriverElement(const CO_OD_ELEM& copy, int32_t absIndex, TOdElement& e)
{
    e.index = static_cast<int32_t>(copy.index);
    e.subindex = static_cast<int32_t>(copy.subindex);
    e.value = copy.value;
    e.type = copy.type;
    e.absIndex = absIndex;
    e.min = copy.min_value;
    e.max = copy.max_value;
    e.def = copy.default_value;
    e.textNumber = copy.text_num;
    e.scaleFormat = copy.scale_format;
    e.scaleBase = copy.scale_base;
    // A stored 1 becomes group 3.
    e.group = copy.group_minus_2 + 2;
    e.requestStatus = OD_REQUEST_RUNNING;
    // Assigned rather than or-ed, so a reused element also loses marks such as
    // OD_FLAG_WRITE_PENDING.
    e.flags = AccessClassFlags(copy.type);
}

uint8_t AccessClassFlags(uint16_t type)
{
    switch (AccessClass(type)) {
    case ACCESS_READ_ONLY: return OD_FLAG_READ_ONLY;
    case 2: return OD_FLAG_CLASS2;
    case ACCESS_MASTER_ONLY: return OD_FLAG_MASTER_ONLY;
    default: return 0;
    }
}
