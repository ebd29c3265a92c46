#include "clock.h"

#include <cstdint>
#include <ctime>

#include <windows.h>

#include "filetime.h"

namespace {

using GetTime = void(WINAPI *)(LPFILETIME);

// GetSystemTimePreciseAsFileTime is Windows 8 and later: looked up, not
// imported, so that the exe still loads on XP. Before it, the system time
// moves once a timer tick.
GetTime find_clock()
{
    if (HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll")) {
        if (FARPROC precise = GetProcAddress(kernel32, "GetSystemTimePreciseAsFileTime"))
            return reinterpret_cast<GetTime>(reinterpret_cast<void (*)()>(precise));
    }
    return GetSystemTimeAsFileTime;
}

// Set before main runs; the command has one thread.
void(WINAPI *const get_time)(LPFILETIME) = find_clock();

} // namespace

// Neither call can fail. Not the CRT's time(): it moves once a timer tick
// even where Windows has the precise clock.
bool read_clock(std::time_t *now)
{
    FILETIME ft{};
    get_time(&ft);
    const std::uint64_t ticks = (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
    *now = static_cast<std::time_t>(filetime_seconds(ticks));
    return true;
}

// What difftime gives for whole seconds, without msvcrt's _difftime64
// (Vista and later).
double clock_difference(std::time_t later, std::time_t earlier)
{
    return static_cast<double>(later - earlier);
}
