#include <ctime>

#include "platform.h"

int main(int argc, char *argv[])
{
    return tarrion(argc, argv);
}

// Not std::time: on Linux that is a copy the kernel refreshes once a tick, so
// a wait on it would end milliseconds after the true second.
bool read_clock(std::time_t *now)
{
    std::timespec ts{};
    if (std::timespec_get(&ts, TIME_UTC) == 0)
        return false;
    *now = ts.tv_sec;
    return true;
}

double clock_difference(std::time_t later, std::time_t earlier)
{
    return std::difftime(later, earlier);
}
