#include <stdint.h>
#include <time.h>

#include <windows.h>

#include "filetime.h"
#include "platform.h"
#include "utf16.h"

namespace {

// A command line holds at most 32767 UTF-16 units, and none of them takes
// more than 3 bytes of UTF-8 (a pair of them takes 4).
char first_argument[3 * 32767 + 1];

using GetTime = void WINAPI(LPFILETIME);

// GetSystemTimePreciseAsFileTime is Windows 8 and later: looked up, not
// imported, so that the exe still loads on XP. Before it, the system time
// moves once a timer tick.
GetTime *find_clock()
{
    if (HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll")) {
        if (FARPROC precise = GetProcAddress(kernel32, "GetSystemTimePreciseAsFileTime"))
            return reinterpret_cast<GetTime *>(reinterpret_cast<void (*)()>(precise));
    }
    return GetSystemTimeAsFileTime;
}

// Set before wmain runs; the command has one thread.
GetTime *const get_time = find_clock();

} // namespace

// The arguments as Windows holds them, in UTF-16 (-municode). The narrow ones
// that main would get are in the ANSI code page, made with best-fit mapping,
// which turns a fullwidth digit into a digit and an ideographic space into a
// blank: the count would depend on the code page and differ from Linux.
extern "C" int wmain(int argc, wchar_t *argv[]); // the CRT's start-up calls it
int wmain(int argc, wchar_t *argv[])
{
    // Only the first argument is ever read. In UTF-8 every character outside
    // ASCII is bytes of 0x80 and above, and those never count; what cannot
    // be converted counts as no digits.
    if (argc >= 2) {
        replace_lone_surrogates(argv[1]);
        if (WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, first_argument,
                                static_cast<int>(sizeof first_argument), nullptr, nullptr) == 0)
            first_argument[0] = '\0';
    }
    char *args[] = {nullptr, first_argument, nullptr};
    return tarrion(argc < 2 ? argc : 2, args);
}

// Neither call can fail. Not the CRT's time(): it moves once a timer tick
// even where Windows has the precise clock.
bool read_clock(time_t *now)
{
    FILETIME ft{};
    get_time(&ft);
    const uint64_t ticks = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
    *now = static_cast<time_t>(filetime_seconds(ticks));
    return true;
}

// What difftime gives for whole seconds, without msvcrt's _difftime64
// (Vista and later).
double clock_difference(time_t later, time_t earlier)
{
    return static_cast<double>(later - earlier);
}
