#include "canopen/RequestLayer.h"

#include "canopen/DriverBinding.h"
#include "canopen/ErrorReporter.h"

bool CO_GET_OD_ELEMENT(uint8_t node, CO_OD_ELEM& copy, int32_t absIndex, bool report)
{
    if (dll_CO_get_OD_elem && dll_CO_get_OD_elem(node, absIndex, &copy)) return true;
    if (report) ReportError("dll_CO_get_OD_elem", true);
    return false;
}
