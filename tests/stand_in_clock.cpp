// A stand-in for the wall clock, preloaded into the real command so that the
// tests can set the clock forward, back, past 2038 or broken without waiting.
//
// STAND_IN_CLOCK lists the readings to give, one per call, comma-separated: a
// number of seconds since the epoch, with an optional fraction ("1000.9"),
// "T*N" for the same reading N times, or "fail" for a reading that fails.
// Once the list is used up the process ends with status 97, so a wait that
// reads past its mark fails instead of hanging.
// STAND_IN_CLOCK_LOG names a file that receives the number of readings taken.
// STAND_IN_CLOCK_ACK=PATH: once POLLING readings have been taken, PATH.PID is
// written, so that a test knows the command is polling, not starting.
//
// Preloaded into the dynamic program, or linked into a copy of the static
// one, so it too uses the C library alone.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

const char *script;
long readings;
constexpr long POLLING = 5000;

void log_readings()
{
    if (const char *path = getenv("STAND_IN_CLOCK_LOG")) {
        if (FILE *f = fopen(path, "w")) {
            fprintf(f, "%ld\n", readings);
            fclose(f);
        }
    }
}

struct Logger {
    ~Logger() { log_readings(); }
} logger;

void ack_polling()
{
    if (const char *path = getenv("STAND_IN_CLOCK_ACK")) {
        char name[4096];
        snprintf(name, sizeof name, "%s.%ld", path, static_cast<long>(getpid()));
        if (FILE *f = fopen(name, "w"))
            fclose(f);
    }
}

enum class Reading { time, fail, used_up };

// The digits after a point, as nanoseconds (any past the ninth dropped);
// *p moves past them.
long fraction(char **p)
{
    long nsec = 0;
    if (**p == '.') {
        long scale = 100'000'000;
        for (++*p; **p >= '0' && **p <= '9'; ++*p, scale /= 10)
            nsec += (**p - '0') * scale;
    }
    return nsec;
}

// What the script gives for call number n, counted from 0.
Reading reading(long n, long long *value, long *nsec)
{
    for (const char *p = script; p && *p;) {
        const char *end = strchr(p, ',');
        const size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        const bool fail = len == 4 && strncmp(p, "fail", 4) == 0;
        char *rest = nullptr;
        *value = fail ? 0 : strtoll(p, &rest, 10);
        *nsec = fail ? 0 : fraction(&rest);
        const long times = !fail && *rest == '*' ? strtol(rest + 1, nullptr, 10) : 1;
        if (n < times)
            return fail ? Reading::fail : Reading::time;
        n -= times;
        p = end ? end + 1 : nullptr;
    }
    return Reading::used_up;
}

} // namespace

extern "C" int timespec_get(struct timespec *ts, int base)
{
    if (!script)
        script = getenv("STAND_IN_CLOCK");
    long long value = 0;
    long nsec = 0;
    const Reading r = reading(readings++, &value, &nsec);
    if (readings == POLLING)
        ack_polling();
    if (r == Reading::used_up) {
        log_readings();
        _exit(97);
    }
    if (r == Reading::fail || base != TIME_UTC)
        return 0;
    ts->tv_sec = static_cast<time_t>(value);
    ts->tv_nsec = nsec;
    return base;
}
