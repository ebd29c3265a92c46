# How a Windows build's exe runs here: under the Wine loader that the
# toolchain found, with the rest of that very Wine beside it, the 64-bit
# loader, which makes a 64-bit prefix, and each kind's server. A prefix's
# kind is the Windows it is: prefix64, 64-bit Windows (WINEARCH=win64), and
# prefix32, 32-bit Windows (WINEARCH=win32). Every exe runs in a prefix64,
# the 32-bit one as WoW64, the way 64-bit Windows runs it; an exe for
# 32-bit Windows (its row of cmake/windows.txt says which kind is its own)
# runs in a prefix32 too. The stand-in clock is built by the host's gcc for
# the exe's loader.

tarrion_row(windows windows ${TARRION_WINDOWS_BUILD})
set(kinds prefix64)
set(wine_parts wine)
set(clock_flags "")
set(clock_parts toolchain wine)
if(windows_PREFIX STREQUAL "prefix32")
    list(APPEND kinds prefix32)
    list(APPEND wine_parts wine32)
    set(clock_flags -m32)
    set(clock_parts toolchain m32 wine32)
endif()
set(wine_found FALSE)
if(CMAKE_CROSSCOMPILING_EMULATOR)
    get_filename_component(wine_dir ${CMAKE_CROSSCOMPILING_EMULATOR} DIRECTORY)
    find_program(WINE64_LOADER wine64 PATHS ${wine_dir} NO_DEFAULT_PATH)
    find_program(WINESERVER64 wineserver64 PATHS ${wine_dir} NO_DEFAULT_PATH)
    find_program(WINESERVER32 wineserver32 PATHS ${wine_dir} NO_DEFAULT_PATH)
endif()

# wine_prefix(<kind> [FOUND <var>] [LOADER <var>] [OPTIONS <var>] [ENV <var>]):
# of a prefix of that kind, whether its loader and server are here, the
# loader that makes it, and how a test is told it: wine.py's options (that
# loader and its server) and the environment of its runs.
function(wine_prefix kind)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOUND;LOADER;OPTIONS;ENV" "")
    if(kind STREQUAL "prefix64")
        set(loader ${WINE64_LOADER})
        set(server ${WINESERVER64})
        set(wine_arch win64)
    elseif(kind STREQUAL "prefix32")
        set(loader ${CMAKE_CROSSCOMPILING_EMULATOR})
        set(server ${WINESERVER32})
        set(wine_arch win32)
    else()
        message(FATAL_ERROR "wine.cmake knows no kind of prefix ${kind}")
    endif()
    set(found FALSE)
    if(loader AND server)
        set(found TRUE)
    endif()
    set(options --wine-boot ${loader} --wineserver ${server})
    set(env WINEARCH=${wine_arch} WINESERVER=${server} WINEDEBUG=-all
        WINEDLLOVERRIDES=mscoree,mshtml= TARRION_WINE_TEMPLATES=${TARRION_WINE_TEMPLATES})
    if(arg_FOUND)
        set(${arg_FOUND} ${found} PARENT_SCOPE)
    endif()
    if(arg_LOADER)
        set(${arg_LOADER} "${loader}" PARENT_SCOPE)
    endif()
    if(arg_OPTIONS)
        set(${arg_OPTIONS} "${options}" PARENT_SCOPE)
    endif()
    if(arg_ENV)
        set(${arg_ENV} "${env}" PARENT_SCOPE)
    endif()
endfunction()

if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(wine_found TRUE)
    foreach(kind IN LISTS kinds)
        wine_prefix(${kind} FOUND kind_found)
        if(NOT kind_found)
            set(wine_found FALSE)
        endif()
    endforeach()
endif()
tarrion_need(wine_found ${wine_parts})
list(APPEND e2e_needs wine_found)

# Each kind is booted once, as a template that every build shares (the
# presets put it beside the builds), and each prefix is a copy of it: one
# for each end-to-end suite, which brings up its own, and build/prefixes/prefix64,
# brought up once before the other tests, which share it, and ended after
# them.
set(TARRION_WINE_TEMPLATES ${CMAKE_BINARY_DIR}/wine-templates CACHE PATH
    "Where the Wine prefixes that the prefixes here copy are booted, once for every build")
wine_prefix(prefix64 OPTIONS prefix64_options ENV prefix64_env)
set(prefix_env ${prefix64_env} WINEPREFIX=${CMAKE_BINARY_DIR}/prefixes/prefix64)
set(wine_py ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/wine.py ${prefix64_options})
tarrion_test(NAME prefix.start NEEDS Python3_FOUND wine_found COMMAND ${wine_py} start)
tarrion_test(NAME prefix.stop NEEDS Python3_FOUND wine_found COMMAND ${wine_py} stop)
if(TEST prefix.start)
    set_tests_properties(prefix.start PROPERTIES
        FIXTURES_SETUP prefix64 ENVIRONMENT "${prefix_env}")
    set_tests_properties(prefix.stop PROPERTIES
        FIXTURES_CLEANUP prefix64 ENVIRONMENT "${prefix_env}")
endif()

# What CTest runs itself under Wine (the unit tables) goes through wine.py
# run, in the prefix64.
set(wine_run "")
if(Python3_FOUND AND wine_found)
    set(wine_run ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/wine.py run ${prefix64_options}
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
