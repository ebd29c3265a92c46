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
# What is derived from the tables is shared/tables.py's to say: without
# python3 the build still configures, but names no Debian package but
# python3's, and makes no package.
find_package(Python3 3.9 COMPONENTS Interpreter QUIET)

# tarrion_ask_tables(<out> <command> <argument>...): what shared/tables.py
# prints for that command, a list of its lines; empty without python3.
function(tarrion_ask_tables out)
    set(said "")
    if(Python3_EXECUTABLE)
        set(tables ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../shared/tables.py)
        file(GLOB read ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/*.txt)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tables} ${read})
        execute_process(COMMAND ${Python3_EXECUTABLE} ${tables} ${ARGN}
            OUTPUT_VARIABLE said RESULT_VARIABLE failed)
        if(NOT failed EQUAL 0)
            list(JOIN ARGN " " command)
            message(FATAL_ERROR "shared/tables.py ${command} failed (${failed}), as it says above")
        endif()
    endif()
    string(REGEX MATCHALL "[^\n]+" lines "${said}")
    set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# tarrion_debian_packages(<out> <part>...): the Debian packages of those
# parts, for this build's architecture on this Debian; in <out>_LATER, the
# later Debian release that one of them needs, if any.
function(tarrion_debian_packages out)
    set(arch ${TARRION_ARCH})
    if(NOT arch)
        set(arch -)
    endif()
    tarrion_ask_tables(lines packages ${arch} ${ARGN})
    set(names "")
    set(later "")
    foreach(line IN LISTS lines)
        string(REPLACE " " ";" fields "${line}")
        list(GET fields 0 name)
        list(GET fields 1 since)
        list(APPEND names ${name})
        if(NOT since STREQUAL "-")
            set(later ${since})
        endif()
    endforeach()
    if(NOT Python3_EXECUTABLE)
        tarrion_cell(names debian-packages python packages)
    endif()
    set(${out} ${names} PARENT_SCOPE)
    set(${out}_LATER ${later} PARENT_SCOPE)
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
