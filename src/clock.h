#ifndef TARRION_CLOCK_H
#define TARRION_CLOCK_H

#include <ctime>

// The wall clock, one small file per platform.

// The current calendar time in whole seconds since 1970; false if the clock
// cannot be read.
bool read_clock(std::time_t *now);

// later - earlier, in seconds, as difftime gives it.
double clock_difference(std::time_t later, std::time_t earlier);

#endif
