# Tools and packages that only some tests need.
#
# A test that needs something missing is still listed, and reports itself
# skipped, naming the Debian packages to install. With TARRION_REQUIRE_TOOLS
# on (as under CI) anything missing stops the configure instead. The
# packages are named by their part of cmake/debian-packages.txt, where each
# is written once. A test that needs a part which only a later Debian has
# (its from column) is left out on an older one, and says so.

option(TARRION_REQUIRE_TOOLS "Fail instead of skipping tests whose tools are missing" OFF)

include(${CMAKE_CURRENT_LIST_DIR}/TarrionTables.cmake)
# The Debian release at hand (none on testing) and its row of
# cmake/debian.txt: {gcc} in a package's name is its gcc's major version.
set(TARRION_DEBIAN_RELEASE "")
if(EXISTS /etc/debian_version)
    file(STRINGS /etc/debian_version release LIMIT_COUNT 1)
    string(REGEX MATCH "^[0-9]+" TARRION_DEBIAN_RELEASE "${release}")
endif()
tarrion_row(debian debian "${TARRION_DEBIAN_RELEASE}")
if(NOT debian_FOUND)
    message(STATUS "cmake/debian.txt does not know Debian ${TARRION_DEBIAN_RELEASE}'s gcc, "
        "so the 32-bit multilib packages that match it go unnamed")
endif()

# tarrion_debian_packages(<out> <part>...): the Debian packages of those
# parts, for this build's architecture; in <out>_LATER, the later Debian release that
# one of them needs, if any.
function(tarrion_debian_packages out)
    set(names "")
    tarrion_row(arch architectures "${TARRION_ARCH}")
    foreach(part IN LISTS ARGN)
        tarrion_row(part debian-packages ${part})
        if(NOT part_FOUND)
            message(FATAL_ERROR "cmake/debian-packages.txt has no part ${part}")
        endif()
        if(NOT part_FROM STREQUAL "-" AND TARRION_DEBIAN_RELEASE
                AND TARRION_DEBIAN_RELEASE LESS part_FROM)
            set(${out}_LATER ${part_FROM} PARENT_SCOPE)
        endif()
        if(NOT debian_FOUND)
            list(FILTER part_PACKAGES EXCLUDE REGEX "{gcc}")
        endif()
        list(TRANSFORM part_PACKAGES REPLACE "{gcc}" "${debian_GCC}")
        list(TRANSFORM part_PACKAGES REPLACE "{triplet}" "${arch_TRIPLET}")
        list(TRANSFORM part_PACKAGES REPLACE "{arch}" "${TARRION_ARCH}")
        list(APPEND names ${part_PACKAGES})
    endforeach()
    set(${out} ${names} PARENT_SCOPE)
endfunction()

# tarrion_need(<found> <part>...): after a failed look-up, records in
# <found>_MISSING the packages of the parts that would mend it.
macro(tarrion_need found)
    if(NOT ${found})
        tarrion_debian_packages(${found}_MISSING ${ARGN})
        if(TARRION_REQUIRE_TOOLS AND NOT ${found}_MISSING_LATER)
            list(JOIN ${found}_MISSING " " names)
            message(FATAL_ERROR "missing ${found}: install the Debian packages ${names}")
        endif()
    endif()
endmacro()

# tarrion_find_tool(<var> <program> <part>)
macro(tarrion_find_tool var program part)
    find_program(${var} ${program})
    tarrion_need(${var} ${part})
endmacro()

# tarrion_test(NAME <name> [NEEDS <var>...] COMMAND <command>...)
function(tarrion_test)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "NEEDS;COMMAND")
    set(missing "")
    foreach(need IN LISTS arg_NEEDS)
        if(NOT ${need} AND ${need}_MISSING_LATER)
            list(JOIN ${need}_MISSING " " names)
            message(STATUS "${arg_NAME}: left to Debian ${${need}_MISSING_LATER}, "
                "as cmake/debian-packages.txt says of ${names}")
            return()
        elseif(NOT ${need})
            list(APPEND missing ${${need}_MISSING})
        endif()
    endforeach()
    if(missing)
        list(REMOVE_DUPLICATES missing)
        list(JOIN missing " " missing)
        add_test(NAME ${arg_NAME} COMMAND sh -c
            "echo 'skipped: install the Debian packages ${missing}'; exit 77")
    else()
        add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND})
    endif()
    set_tests_properties(${arg_NAME} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

# tarrion_find_python_module(<var> <module> <part>): Debian's own
# python3, which sees Debian's python3-* packages (the first python3 on PATH
# may be another install that does not), if it can import <module>.
macro(tarrion_find_python_module var module part)
    find_program(${var}_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
    set(${var} FALSE)
    if(${var}_PYTHON)
        execute_process(COMMAND ${${var}_PYTHON} -c "import ${module}"
            RESULT_VARIABLE import_failed OUTPUT_QUIET ERROR_QUIET)
        if(NOT import_failed)
            set(${var} ${${var}_PYTHON})
        endif()
    endif()
    tarrion_need(${var} python ${part})
endmacro()
