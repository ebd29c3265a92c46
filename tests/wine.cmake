# How a Windows build's exe runs here: under the Wine loader that the
# toolchain found, with the rest of that very Wine beside it, the 64-bit
# loader, which makes a 64-bit prefix, and each kind's server. Every exe
# runs in a 64-bit prefix, the 32-bit one as WoW64, the way 64-bit Windows
# runs it; the 32-bit exe runs in a 32-bit prefix, 32-bit Windows, too. The
# stand-in clock is built by the host's gcc for the exe's loader.

if(TARRION_WINDOWS_SYSTEM STREQUAL "win64")
    set(prefixes wine)
    set(wine_parts wine)
    set(clock_flags "")
    set(clock_parts build wine)
else()
    set(prefixes wine wine32)
    set(wine_parts wine wine32)
    set(clock_flags -m32)
    set(clock_parts build m32 wine32)
endif()
set(wine_found FALSE)
if(CMAKE_CROSSCOMPILING_EMULATOR)
    get_filename_component(wine_dir ${CMAKE_CROSSCOMPILING_EMULATOR} DIRECTORY)
    find_program(WINE64_LOADER wine64 PATHS ${wine_dir} NO_DEFAULT_PATH)
    find_program(WINESERVER64 wineserver64 PATHS ${wine_dir} NO_DEFAULT_PATH)
    find_program(WINESERVER32 wineserver32 PATHS ${wine_dir} NO_DEFAULT_PATH)
    # <prefix> <kind> <loader that makes it> <server>
    set(wine_kind win64 ${WINE64_LOADER} ${WINESERVER64})
    set(wine32_kind win32 ${CMAKE_CROSSCOMPILING_EMULATOR} ${WINESERVER32})
    set(wine_found TRUE)
    foreach(prefix IN LISTS prefixes)
        foreach(program IN LISTS ${prefix}_kind)
            if(NOT program)
                set(wine_found FALSE)
            endif()
        endforeach()
    endforeach()
endif()
tarrion_need(wine_found ${wine_parts})
list(APPEND e2e_needs wine_found)

# Each prefix is the build's own, build/<prefix>, made and brought up once
# before its tests and ended after them.
foreach(prefix IN LISTS prefixes)
    list(GET ${prefix}_kind 0 kind)
    list(GET ${prefix}_kind 1 boot)
    list(GET ${prefix}_kind 2 server)
    set(${prefix}_env WINEPREFIX=${CMAKE_BINARY_DIR}/${prefix} WINEARCH=${kind}
        WINESERVER=${server} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
    set(${prefix}_options --wine-boot ${boot} --wineserver ${server})
    set(wine_py ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/wine.py ${${prefix}_options})
    tarrion_test(NAME ${prefix}.prefix NEEDS Python3_FOUND wine_found COMMAND ${wine_py} start)
    tarrion_test(NAME ${prefix}.stop NEEDS Python3_FOUND wine_found COMMAND ${wine_py} stop)
    set_tests_properties(${prefix}.prefix PROPERTIES
        FIXTURES_SETUP ${prefix} ENVIRONMENT "${${prefix}_env}")
    set_tests_properties(${prefix}.stop PROPERTIES
        FIXTURES_CLEANUP ${prefix} ENVIRONMENT "${${prefix}_env}")
endforeach()

# What CTest runs itself under Wine (the unit tables) goes through wine.py
# run, in the 64-bit prefix.
set(wine_run "")
if(Python3_FOUND AND wine_found)
    set(wine_run ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/wine.py run ${wine_options}
        -- ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()

find_program(HOST_CC gcc)
set(STAND_IN_CLOCK_CC FALSE)
if(HOST_CC AND wine_found)
    set(probe ${CMAKE_CURRENT_BINARY_DIR}/clock-probe)
    file(WRITE ${probe}.c "#include <time.h>\nint main(void) { return (int)time(0) & 0; }\n")
    execute_process(COMMAND ${HOST_CC} ${clock_flags} ${probe}.c -o ${probe}
        RESULT_VARIABLE probe_failed OUTPUT_QUIET ERROR_QUIET)
    if(NOT probe_failed)
        set(STAND_IN_CLOCK_CC ${HOST_CC})
    endif()
endif()
tarrion_need(STAND_IN_CLOCK_CC ${clock_parts})
if(STAND_IN_CLOCK_CC)
    set(stand_in_clock_wine ${CMAKE_CURRENT_BINARY_DIR}/stand_in_clock_wine.so)
    add_custom_command(OUTPUT ${stand_in_clock_wine}
        COMMAND ${STAND_IN_CLOCK_CC} ${clock_flags} -shared -fPIC -O2 -Wall -Wextra -Werror
            ${CMAKE_CURRENT_SOURCE_DIR}/stand_in_clock_wine.c -o ${stand_in_clock_wine} -ldl
        DEPENDS stand_in_clock_wine.c
        VERBATIM)
    add_custom_target(stand_in_clock_wine ALL DEPENDS ${stand_in_clock_wine})
endif()
