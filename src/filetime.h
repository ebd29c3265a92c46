#ifndef TARRION_FILETIME_H
#define TARRION_FILETIME_H

#include <stdint.h>

// A Windows FILETIME, 100-ns ticks since 1601-01-01 UTC, as whole seconds
// since 1970-01-01 UTC, truncated toward the past. 64-bit throughout, so it
// holds past 2038 and 2106 alike.
constexpr int64_t filetime_seconds(uint64_t ticks)
{
    constexpr uint64_t ticks_per_second = 10'000'000;
    constexpr int64_t seconds_1601_to_1970 = 11'644'473'600;
    return static_cast<int64_t>(ticks / ticks_per_second) - seconds_1601_to_1970;
}

#endif
