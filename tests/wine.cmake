# How a Windows build's exe runs here: under the Wine loader that the
# toolchain found, with the rest of that very Wine beside it: each kind of
# prefix's loader and server (cmake/wine-prefixes.txt). A prefix's kind is
# the Windows it is. Every exe runs in a prefix64, 64-bit Windows, the
# 32-bit one as WoW64, the way 64-bit Windows runs it; and in a prefix of
# its own kind (its row of cmake/windows.txt names it), where that is
# another. The stand-in clock is built by the host's gcc for the exe's
# loader, its own kind's.

tarrion_cell(own_kind windows ${TARRION_WINDOWS_BUILD} prefix)
set(kinds prefix64 ${own_kind})
list(REMOVE_DUPLICATES kinds)
set(wine_parts "")
set(wine_found FALSE)
if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(wine_found TRUE)
    get_filename_component(wine_dir ${CMAKE_CROSSCOMPILING_EMULATOR} DIRECTORY)
endif()
foreach(kind IN LISTS kinds)
    tarrion_cell(part wine-prefixes ${kind} part)
    list(APPEND wine_parts ${part})
    if(wine_found)
        tarrion_cell(loader wine-prefixes ${kind} loader)
        tarrion_cell(server wine-prefixes ${kind} server)
        find_program(WINE_LOADER_${kind} ${loader} PATHS ${wine_dir} NO_DEFAULT_PATH)
        find_program(WINE_SERVER_${kind} ${server} PATHS ${wine_dir} NO_DEFAULT_PATH)
        if(NOT WINE_LOADER_${kind} OR NOT WINE_SERVER_${kind})
            set(wine_found FALSE)
        endif()
    endif()
endforeach()
tarrion_cell(own_part wine-prefixes ${own_kind} part)
tarrion_cell(clock_flags wine-prefixes ${own_kind} clock_flags)
tarrion_cell(clock_part wine-prefixes ${own_kind} clock_part)
set(clock_parts toolchain ${clock_part} ${own_part})
list(REMOVE_ITEM clock_parts -)
list(REMOVE_ITEM clock_flags -)

# wine_prefix(<kind> [LOADER <var>] [OPTIONS <var>] [ENV <var>]): of a
# prefix of that kind, the loader that makes it, and how a test is told it:
# wine.py's options (that loader and its server) and the environment of its
# runs.
function(wine_prefix kind)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "LOADER;OPTIONS;ENV" "")
    tarrion_cell(wine_arch wine-prefixes ${kind} wine_arch)
    set(loader ${WINE_LOADER_${kind}})
    set(server ${WINE_SERVER_${kind}})
    set(options --wine-boot ${loader} --wineserver ${server})
    set(env WINEARCH=${wine_arch} WINESERVER=${server} WINEDEBUG=-all
        WINEDLLOVERRIDES=mscoree,mshtml= TARRION_WINE_TEMPLATES=${TARRION_WINE_TEMPLATES})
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
