/* Compiled as C11 with warnings as errors: the header's records and their layout checks hold for C
 * callers too. */
#include "CAN_OPEN_DLL.h"

int co_header_check(void)
{
    CO_REQUEST r = {0};
    return (int)sizeof r;
}
