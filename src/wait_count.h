#ifndef TARRION_WAIT_COUNT_H
#define TARRION_WAIT_COUNT_H

#include <stdint.h>

// The number of seconds that the argument asks for. Never fails: see
// wait_count.cpp for how every string is read. arg must not be null.
int32_t wait_count(const char *arg);

#endif
