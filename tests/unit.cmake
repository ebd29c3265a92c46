# The pure functions as tables: the conversion of the argument, and the
# Windows clock's conversion and the Windows argument's mending of lone
# surrogates, tested on every build, not only on Windows. And the
# conversion under libFuzzer (the fuzz preset).

# GoogleTest: the system's package where it is built for the target (the
# host's own, libgtest-dev), else Debian's source package, built here.
find_package(GTest QUIET)
set(gtest_main_target GTest::gtest_main)
set(GTEST_SOURCE_DIR /usr/src/googletest
    CACHE PATH "GoogleTest's sources, for a target without its package")
if(NOT GTest_FOUND AND EXISTS ${GTEST_SOURCE_DIR}/CMakeLists.txt)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    # SYSTEM (CMake 3.25) keeps its headers' warnings out of the tests.
    set(system "")
    if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.25)
        set(system SYSTEM)
    endif()
    add_subdirectory(${GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL ${system})
    # Its sources are not warning-free under every compiler (GCC 12 warns
    # -Wrestrict in gtest-all.cc); only the project's own code must be.
    set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
    # Built for the tests alone, in every such build: unoptimized, it takes
    # half the time.
    target_compile_options(gtest PRIVATE -O0)
    set(GTest_FOUND TRUE)
    set(gtest_main_target gtest_main)
endif()
if(CMAKE_CROSSCOMPILING)
    tarrion_need(GTest_FOUND gtest-src)
else()
    tarrion_need(GTest_FOUND gtest)
endif()

if(GTest_FOUND)
    add_executable(wait_count_test wait_count_test.cpp)
    target_link_libraries(wait_count_test PRIVATE tarrion_wait_count ${gtest_main_target})
    tarrion_warnings(wait_count_test)
    foreach(test filetime utf16)
        add_executable(${test}_test ${test}_test.cpp)
        target_include_directories(${test}_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${test}_test PRIVATE ${gtest_main_target})
        tarrion_warnings(${test}_test)
    endforeach()
endif()
if(GTest_FOUND AND wine_run)
    set_target_properties(wait_count_test filetime_test utf16_test PROPERTIES
        CROSSCOMPILING_EMULATOR "${wine_run}")
endif()
# Built for another machine, they run as its suites do: under qemu-user or
# Wine.
set(unit_needs GTest_FOUND)
if(CMAKE_CROSSCOMPILING)
    list(APPEND unit_needs ${e2e_needs})
endif()
tarrion_test(NAME unit.wait_count NEEDS ${unit_needs} COMMAND wait_count_test)
tarrion_test(NAME unit.filetime NEEDS ${unit_needs} COMMAND filetime_test)
tarrion_test(NAME unit.utf16 NEEDS ${unit_needs} COMMAND utf16_test)
in_prefix(unit.wait_count unit.filetime unit.utf16)

# The JSON strings that the bills of materials are written with: a CMake
# script, so once, in the native build (string(JSON) is CMake 3.19's).
if(NOT CMAKE_CROSSCOMPILING AND NOT TARRION_INSTRUMENTED
        AND CMAKE_VERSION VERSION_GREATER_EQUAL 3.19)
    add_test(NAME unit.json_string
        COMMAND ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_SOURCE_DIR}/json_string_test.cmake)
endif()

# The tables' two readers, held to one another and to the grammar, the
# count of a run's results, the scripts' rule of removal and their usage:
# they read the sources, so once, in the native build.
if(NOT CMAKE_CROSSCOMPILING AND NOT TARRION_INSTRUMENTED)
    tarrion_test(NAME unit.tables NEEDS Python3_FOUND
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_tables.py
            --source ${PROJECT_SOURCE_DIR} --cmake ${CMAKE_COMMAND})
    tarrion_test(NAME unit.count NEEDS Python3_FOUND
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_count.py
            --count ${PROJECT_SOURCE_DIR}/scripts/count.py)
    tarrion_test(NAME unit.own NEEDS Python3_FOUND
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_own.py
            --source ${PROJECT_SOURCE_DIR})
    # Run by the python3 that runs the check, the scripts import apt's
    # reader, which only Debian's own python3 sees.
    tarrion_find_python_module(PYTHON_APT apt_pkg python)
    tarrion_test(NAME unit.usage NEEDS PYTHON_APT
        COMMAND ${PYTHON_APT} ${CMAKE_CURRENT_SOURCE_DIR}/check_usage.py
            --source ${PROJECT_SOURCE_DIR})
    # And the words of bash that the Arch Linux package's files are written
    # with.
    add_test(NAME unit.bash_quote
        COMMAND ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_SOURCE_DIR}/bash_quote_test.cmake)
    # The scripts that need no root, interrupted: with stand-ins for the
    # tools that they run, in scratch copies of the tree, each a commit.
    tarrion_find_tool(GIT git git)
    tarrion_test(NAME unit.signals NEEDS Python3_FOUND GIT
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_signals.py
            --source ${PROJECT_SOURCE_DIR} ScriptsTest BuildFaultTest)
endif()

if(TARRION_FUZZ)
    add_executable(wait_count_fuzz wait_count_fuzz.cpp)
    target_link_libraries(wait_count_fuzz PRIVATE tarrion_wait_count)
    tarrion_warnings(wait_count_fuzz)
    target_link_options(wait_count_fuzz PRIVATE -fsanitize=fuzzer)
    set(TARRION_FUZZ_SECONDS 60 CACHE STRING "How long the fuzz test runs, in seconds")
    # New inputs go to the build tree; the seeds in the source tree stay as
    # they are.
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/fuzz-corpus)
    file(MAKE_DIRECTORY ${corpus})
    add_test(NAME fuzz.wait_count COMMAND wait_count_fuzz
        -max_total_time=${TARRION_FUZZ_SECONDS} -print_final_stats=1
        ${corpus} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz-corpus)
    set_tests_properties(fuzz.wait_count PROPERTIES LABELS fuzz)
endif()
