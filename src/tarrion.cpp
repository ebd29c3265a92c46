// tarrion: wait a whole number of seconds by polling the wall clock.

// The C library's own headers, not C++'s: the static program is compiled
// against musl's alone.
#include <stdio.h>
#include <time.h>

#include "platform.h"
#include "wait_count.h"

static_assert(sizeof(time_t) >= 8, "a wait must go on working past 2038");

int tarrion(int argc, char *argv[])
{
    if (argc < 2) {
        printf("\nUsage:  tarrion [second]\n\n");
        return 1;
    }

    const double count = wait_count(argv[1]);

    // A clock that cannot be read must not pass for a finished wait.
    time_t start = 0;
    if (!read_clock(&start))
        return 1;

    // Busy poll: the wall clock is read again at once, never slept on.
    time_t now = 0;
    do {
        if (!read_clock(&now))
            return 1;
    } while (clock_difference(now, start) < count);

    return 0;
}
