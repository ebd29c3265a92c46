#ifndef TARRION_PLATFORM_H
#define TARRION_PLATFORM_H

#include <time.h>

// What each platform does its own way, one small file each: how the
// arguments reach the command, and how the wall clock is read.

// The command. The platform's entry point runs it with the arguments as
// bytes, the first of them as UTF-8 on Windows.
int tarrion(int argc, char *argv[]);

// The current calendar time in whole seconds since 1970; false if the clock
// cannot be read.
bool read_clock(time_t *now);

// later - earlier, in seconds, as difftime gives it.
double clock_difference(time_t later, time_t earlier);

#endif
