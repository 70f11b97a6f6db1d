// Process-wide settings a test changes for its own duration: the decimal separator and the local
// time zone. Each test program is its own process, so parallel programs do not see each other's.
#pragma once

#include "common/Numbers.h"

#include <cstdlib>
#include <ctime>
#include <string>

struct SeparatorGuard {
    explicit SeparatorGuard(char sep) : old(DecimalSeparator.load()) { DecimalSeparator = sep; }
    ~SeparatorGuard() { DecimalSeparator = old; }
    char old;
};

// A POSIX rule such as "MSK-3" or "EST5EDT,M3.2.0,M11.1.0" needs no zone files.
struct TimeZoneGuard {
    explicit TimeZoneGuard(const char* tz)
    {
        const char* old = getenv("TZ");
        hadOld = old != nullptr;
        if (old) previous = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZoneGuard()
    {
        if (hadOld) setenv("TZ", previous.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    bool hadOld = false;
    std::string previous;
};
