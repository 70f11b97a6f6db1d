/*
 * Formats a printf-style message, cut to 1023 characters, for the log function, and does nothing
 * when none is set.
 */
#include "MasterContext.h"

#include <cstdarg>
#include <cstdio>

namespace codrv {

void MasterContext::Log(int level, const char* format, ...) const
{
    if (!log_) return;
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_(level, text);
}

}  // namespace codrv
