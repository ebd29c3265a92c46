# Tools and packages that only some tests need.
#
# Each look-up ends in one of three ways: found; or missing, which leaves
# out every test that needs it, each said in a line at configure, naming
# the Debian packages to install (or the later Debian release that has
# them: a part's from column in cmake/debian-packages.txt); or, with
# TARRION_REQUIRE_TOOLS on (as under CI), missing on a Debian that has it,
# which stops the configure, naming it. The packages are named by their
# part of cmake/debian-packages.txt, where each is written once.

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
        tarrion_lacking(${found})
    endif()
endmacro()

# tarrion_need_allowed(<found> <why>...): after a failed probe of what the
# system allows, records in <found>_WHY what it does not (the words joined,
# as message() joins them), since no package mends it.
macro(tarrion_need_allowed found)
    if(NOT ${found})
        string(CONCAT ${found}_WHY ${ARGN})
        string(STRIP "${${found}_WHY}" ${found}_WHY)
        tarrion_lacking(${found})
    endif()
endmacro()

# tarrion_lacking(<found>): the verdict on a look-up that failed, as
# recorded: under TARRION_REQUIRE_TOOLS, unless only a later Debian has it,
# the configure stops, naming it.
function(tarrion_lacking found)
    if(TARRION_REQUIRE_TOOLS AND NOT ${found}_MISSING_LATER)
        tarrion_lack_said(said ${found})
        message(FATAL_ERROR "missing ${found}: ${said}")
    endif()
endfunction()

# tarrion_lack_said(<out> <found>...): what would mend those look-ups, as
# one sentence: the packages to install, and what the system forbids.
function(tarrion_lack_said out)
    set(packages "")
    set(said "")
    foreach(found IN LISTS ARGN)
        list(APPEND packages ${${found}_MISSING})
        if(DEFINED ${found}_WHY)
            list(APPEND said "${${found}_WHY}")
        endif()
    endforeach()
    if(packages)
        list(REMOVE_DUPLICATES packages)
        list(JOIN packages " " packages)
        list(INSERT said 0 "install the Debian packages ${packages}")
    endif()
    list(REMOVE_DUPLICATES said)
    list(JOIN said "; and " said)
    set(${out} "${said}" PARENT_SCOPE)
endfunction()

# tarrion_need_all(<found> <var>...): whether every one of those look-ups
# found what it looked for; if not, <found>_LATER, the later Debian release
# that one of them waits for, if any, with its packages in
# <found>_LATER_MISSING, and <found>_SAID, what would mend the others. A
# look-up that failed with nothing recorded (one that never ran, since what
# it needed was missing) is said by the others; with no other, it stops the
# configure: nothing is left out unsaid.
function(tarrion_need_all found)
    set(lacking "")
    set(unsaid "")
    set(later "")
    set(later_missing "")
    foreach(need IN LISTS ARGN)
        if(${need})
            continue()
        elseif(${need}_MISSING_LATER)
            set(later ${${need}_MISSING_LATER})
            list(APPEND later_missing ${${need}_MISSING})
        elseif(${need}_MISSING OR DEFINED ${need}_WHY)
            list(APPEND lacking ${need})
        else()
            list(APPEND unsaid ${need})
        endif()
    endforeach()
    if(unsaid AND NOT lacking AND NOT later)
        message(FATAL_ERROR "${found}: nothing says why ${unsaid} is not found")
    endif()
    tarrion_lack_said(said ${lacking})
    set(all TRUE)
    if(lacking OR later OR unsaid)
        set(all FALSE)
    endif()
    set(${found} ${all} PARENT_SCOPE)
    list(REMOVE_DUPLICATES later_missing)
    set(${found}_LATER "${later}" PARENT_SCOPE)
    set(${found}_LATER_MISSING "${later_missing}" PARENT_SCOPE)
    set(${found}_SAID "${said}" PARENT_SCOPE)
endfunction()

# tarrion_find_tool(<var> <program> <part>)
macro(tarrion_find_tool var program part)
    find_program(${var} ${program})
    tarrion_need(${var} ${part})
endmacro()

# tarrion_test(NAME <name> [NEEDS <var>...] COMMAND <command>...): the
# test, where every look-up that it needs found its tool; else left out,
# as a line says.
function(tarrion_test)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "NEEDS;COMMAND")
    tarrion_need_all(found ${arg_NEEDS})
    if(found_LATER)
        list(JOIN found_LATER_MISSING " " names)
        message(STATUS "${arg_NAME}: left to Debian ${found_LATER}, "
            "as cmake/debian-packages.txt says of ${names}")
    elseif(NOT found)
        message(STATUS "${arg_NAME}: left out: ${found_SAID}")
    else()
        add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND})
        set_tests_properties(${arg_NAME} PROPERTIES SKIP_RETURN_CODE 77)
    endif()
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
