/*
 * A stand-in wall clock for a Wine process, preloaded into Wine's 32- or
 * 64-bit loader so that the tests can set the Windows program's clock
 * without waiting.
 *
 * STAND_IN_CLOCK_FILE names a file holding one reading, seconds since 1970 with an
 * optional fraction ("2147483646.5"). Every realtime reading (clock_gettime
 * of CLOCK_REALTIME and CLOCK_REALTIME_COARSE, gettimeofday, time, in their
 * 32- and 64-bit forms) gives what the file holds at that moment; the test
 * moves the clock by replacing the file. Other clocks stay real, so Wine's
 * own timeouts still work.
 *
 * With STAND_IN_CLOCK_ACK=PATH, a process that has taken POLLING readings
 * writes PATH.PID, and writes it again whenever the reading it gives
 * changes: it then holds that reading, so the test knows that the program
 * is polling and has seen each step.
 *
 * Wine's i386 build uses a 64-bit time_t, so it calls glibc's __*64 entry
 * points; its x86-64 build calls the plain names.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define POLLING 5000

struct ts64 {
    int64_t tv_sec;
    int32_t tv_nsec;
    int32_t pad;
};

struct tv64 {
    int64_t tv_sec;
    int64_t tv_usec;
};

static long readings;
static char last_acked[64];

/* The file's reading; 0 if there is no stand-in for this process. */
static int stand_in(int64_t *sec, int32_t *nsec)
{
    const char *path = getenv("STAND_IN_CLOCK_FILE");
    if (!path)
        return 0;
    char text[64] = "";
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    text[strcspn(text, "\r\n")] = '\0';

    char *rest = NULL;
    *sec = strtoll(text, &rest, 10);
    *nsec = 0;
    if (*rest == '.') {
        int32_t scale = 100000000;
        for (const char *p = rest + 1; *p >= '0' && *p <= '9' && scale > 0; ++p, scale /= 10)
            *nsec += (*p - '0') * scale;
    }

    const long count = __atomic_add_fetch(&readings, 1, __ATOMIC_RELAXED);
    const char *ack = getenv("STAND_IN_CLOCK_ACK");
    if (ack && count >= POLLING && strcmp(text, last_acked) != 0) {
        char ack_path[4096];
        char tmp[4096];
        snprintf(ack_path, sizeof ack_path, "%s.%ld", ack, (long)getpid());
        snprintf(tmp, sizeof tmp, "%s.%ld.new", ack, (long)getpid());
        const int out = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out >= 0) {
            const size_t len = strlen(text);
            const int written = write(out, text, len) == (ssize_t)len;
            if (close(out) == 0 && written && rename(tmp, ack_path) == 0)
                snprintf(last_acked, sizeof last_acked, "%s", text);
        }
    }
    return 1;
}

static int realtime(clockid_t id)
{
    return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE;
}

static void *real(const char *name)
{
    return dlsym(RTLD_NEXT, name);
}

/* What each entry point gives when the reading is the file's. */
static int stand_in_ts(clockid_t id, int64_t *sec, int32_t *nsec)
{
    return realtime(id) && stand_in(sec, nsec);
}

/* i386 with a 64-bit time_t, as Wine's i386 build is. */

int __clock_gettime64(clockid_t id, struct ts64 *ts)
{
    int64_t sec;
    int32_t nsec;
    if (!stand_in_ts(id, &sec, &nsec)) {
        int (*next)(clockid_t, struct ts64 *) = real("__clock_gettime64");
        return next(id, ts);
    }
    ts->tv_sec = sec;
    ts->tv_nsec = nsec;
    return 0;
}

int __gettimeofday64(struct tv64 *tv, void *tz)
{
    int64_t sec;
    int32_t nsec;
    if (!tv || !stand_in(&sec, &nsec)) {
        int (*next)(struct tv64 *, void *) = real("__gettimeofday64");
        return next(tv, tz);
    }
    tv->tv_sec = sec;
    tv->tv_usec = nsec / 1000;
    return 0;
}

int64_t __time64(int64_t *t)
{
    int64_t sec;
    int32_t nsec;
    if (!stand_in(&sec, &nsec)) {
        int64_t (*next)(int64_t *) = real("__time64");
        return next(t);
    }
    if (t)
        *t = sec;
    return sec;
}

/* The plain names: what x86-64 calls, and i386 with a 32-bit time_t. Each
   falls back to its own real entry point, which x86-64 has alone. */

int clock_gettime(clockid_t id, struct timespec *ts)
{
    int64_t sec;
    int32_t nsec;
    if (!stand_in_ts(id, &sec, &nsec)) {
        int (*next)(clockid_t, struct timespec *) = real("clock_gettime");
        return next(id, ts);
    }
    ts->tv_sec = (time_t)sec;
    ts->tv_nsec = nsec;
    return 0;
}

int gettimeofday(struct timeval *tv, void *tz)
{
    int64_t sec;
    int32_t nsec;
    if (!tv || !stand_in(&sec, &nsec)) {
        int (*next)(struct timeval *, void *) = real("gettimeofday");
        return next(tv, tz);
    }
    tv->tv_sec = (time_t)sec;
    tv->tv_usec = (suseconds_t)(nsec / 1000);
    return 0;
}

time_t time(time_t *t)
{
    int64_t sec;
    int32_t nsec;
    if (!stand_in(&sec, &nsec)) {
        time_t (*next)(time_t *) = real("time");
        return next(t);
    }
    if (t)
        *t = (time_t)sec;
    return (time_t)sec;
}
