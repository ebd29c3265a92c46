#include <time.h>

#include "platform.h"

int main(int argc, char *argv[])
{
    return tarrion(argc, argv);
}

// Not time(): on Linux that is a copy the kernel refreshes once a tick, so
// a wait on it would end milliseconds after the true second.
bool read_clock(time_t *now)
{
    timespec ts{};
    if (timespec_get(&ts, TIME_UTC) == 0)
        return false;
    *now = ts.tv_sec;
    return true;
}

double clock_difference(time_t later, time_t earlier)
{
    return difftime(later, earlier);
}
