#include "wait_count.h"

#include <stdint.h>

// Leading white space, one optional sign, then decimal digits; the rest is
// ignored and no digits mean 0. The digits accumulate in unsigned 32-bit
// arithmetic, so a number past the range wraps modulo 2^32 instead of
// overflowing. The white space is the six C-locale bytes and nothing else:
// no locale, and no byte of 0x80 or above, may change what a count means.
int32_t wait_count(const char *arg)
{
    const auto *p = reinterpret_cast<const unsigned char *>(arg);

    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;

    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;

    uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = value * 10U + static_cast<uint32_t>(*p - '0');

    if (negative)
        value = 0U - value;
    return static_cast<int32_t>(value); // modulo 2^32 since C++20
}
