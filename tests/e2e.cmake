# The built command end to end, through tests/e2e.py: the dynamic program on
# every build, and on Linux the static one too.

set(tarrion $<TARGET_FILE:tarrion>)
if(WIN32)
    set(clock_needs STAND_IN_CLOCK_CC)
    set(clock --stand-in-clock ${stand_in_clock_wine})
else()
    set(clock_needs "")
    set(clock --stand-in-clock $<TARGET_FILE:stand_in_clock>)
endif()

# Every build: the usage, how the argument reaches the conversion, and that a
# wait keeps the processor busy.
e2e(e2e.usage ${tarrion} RUN e2e_common.UsageTest)
# The argument table runs four programs at once.
e2e(e2e.arguments ${tarrion} PROCESSORS 4 NEEDS ${clock_needs}
    RUN ${clock} e2e_common.ArgumentsTest)
e2e(e2e.busy ${tarrion} NEEDS ${clock_needs} RUN ${clock} e2e_common.BusyPollTest)

if(WIN32)
    # The stand-in clock set under the running exe; and that the suite,
    # killed, leaves nothing of it running.
    e2e(e2e.clock ${tarrion} NEEDS ${clock_needs} RUN ${clock} e2e_wine.WindowsClockTest)
    e2e(e2e.clock_killed ${tarrion} NEEDS ${clock_needs} RUN ${clock} e2e_wine.KilledClockSuiteTest)
    if(NOT own_kind STREQUAL "prefix64")
        # And on the exe's own Windows: the usage, the arguments and the clock.
        e2e(e2e.usage.${own_kind} ${tarrion} PREFIX ${own_kind} RUN e2e_common.UsageTest)
        e2e(e2e.arguments.${own_kind} ${tarrion} PREFIX ${own_kind} PROCESSORS 4
            NEEDS ${clock_needs} RUN ${clock} e2e_common.ArgumentsTest)
        e2e(e2e.clock.${own_kind} ${tarrion} PREFIX ${own_kind} NEEDS ${clock_needs}
            RUN ${clock} e2e_wine.WindowsClockTest)
    endif()
    return()
endif()

tarrion_find_tool(STRACE strace strace)
e2e(e2e.clock ${tarrion} RUN ${clock} e2e_linux.ClockTest)
e2e(e2e.signals ${tarrion} RUN ${clock} e2e_linux.SignalsTest)
e2e(e2e.imports ${tarrion} RUN --readelf ${CMAKE_READELF} e2e_linux.ImportsTest)
# Under qemu-user, strace would trace qemu (which gives the program no vDSO),
# and an empty argument vector cannot pass, since qemu needs the program's
# name: e2e.imports and the stand-in clock's count of readings stand for the
# first there. An instrumented program's runtime makes calls of its own as
# each run's memory layout has it: there only those a wait could make are
# compared.
set(trace_waits "")
if(TARRION_INSTRUMENTED)
    set(trace_waits --trace-waits)
endif()
if(NOT TARRION_QEMU_TARGET)
    e2e(e2e.syscalls ${tarrion} NEEDS STRACE RUN --strace ${STRACE} ${trace_waits}
        e2e_linux.SyscallsTest)
    e2e(e2e.empty_argv ${tarrion} RUN e2e_linux.EmptyArgvTest)
endif()

# The static program, linked with musl from the same sources, where users
# get it. A stand-in clock cannot be preloaded into it, so a copy of it with
# the stand-in linked in reads the stand-in clock.
if(NOT TARRION_INSTRUMENTED)
    set(static $<TARGET_FILE:tarrion_static>)
    if(TARRION_MUSL)
        tarrion_musl_executable(tarrion_static_clock ${TARRION_SOURCES} stand_in_clock.cpp)
    endif()
    set(linked --stand-in-linked $<TARGET_FILE:tarrion_static_clock>)
    e2e(e2e.usage.static ${static} NEEDS TARRION_MUSL RUN e2e_common.UsageTest)
    e2e(e2e.arguments.static ${static} PROCESSORS 4 NEEDS TARRION_MUSL
        RUN ${linked} e2e_common.ArgumentsTest)
    e2e(e2e.clock.static ${static} NEEDS TARRION_MUSL RUN ${linked} e2e_linux.ClockTest)
    if(NOT TARRION_QEMU_TARGET)
        e2e(e2e.empty_argv.static ${static} NEEDS TARRION_MUSL RUN e2e_linux.EmptyArgvTest)
        e2e(e2e.syscalls.static ${static} NEEDS STRACE TARRION_MUSL
            RUN --strace ${STRACE} e2e_linux.SyscallsTest)
    endif()
endif()
