// tarrion: wait a whole number of seconds by polling the wall clock.

#include <cstdio>
#include <ctime>

#ifdef _WIN32
#include <chrono>
#endif

#include "wait_count.h"

static_assert(sizeof(std::time_t) >= 8, "a wait must go on working past 2038");

// The wall clock, truncated to the whole second; false if it cannot be read.
// Not std::time: on Linux that is a copy the kernel refreshes once a tick, so
// a wait on it ends milliseconds after the true second.
static bool read_clock(std::time_t *now)
{
#ifdef _WIN32
    // msvcrt has no timespec_get. This clock is GetSystemTimePreciseAsFileTime,
    // which cannot fail.
    *now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    return true;
#else
    std::timespec ts{};
    if (std::timespec_get(&ts, TIME_UTC) == 0)
        return false;
    *now = ts.tv_sec;
    return true;
#endif
}

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::printf("\nUsage:  tarrion [second]\n\n");
        return 1;
    }

    const double count = wait_count(argv[1]);

    // A clock that cannot be read must not pass for a finished wait.
    std::time_t start = 0;
    if (!read_clock(&start))
        return 1;

    // Busy poll: the wall clock is read again at once, never slept on.
    std::time_t now = 0;
    do {
        if (!read_clock(&now))
            return 1;
    } while (std::difftime(now, start) < count);

    return 0;
}
