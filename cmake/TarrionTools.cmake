# Tools and packages that only some tests need.
#
# A test that needs something missing is still listed, and reports itself
# skipped, naming the Debian package to install. With TARRION_REQUIRE_TOOLS
# on (as under CI) anything missing stops the configure instead.

option(TARRION_REQUIRE_TOOLS "Fail instead of skipping tests whose tools are missing" OFF)

# tarrion_need(<found> <debian-package>...): after a failed look-up, records
# in <found>_MISSING the packages that would mend it.
macro(tarrion_need found)
    if(NOT ${found})
        if(TARRION_REQUIRE_TOOLS)
            message(FATAL_ERROR "missing ${found}: install the Debian packages ${ARGN}")
        endif()
        set(${found}_MISSING ${ARGN})
    endif()
endmacro()

# tarrion_find_tool(<var> <program> <debian-package>)
macro(tarrion_find_tool var program package)
    find_program(${var} ${program})
    tarrion_need(${var} ${package})
endmacro()

# tarrion_test(NAME <name> [NEEDS <var>...] COMMAND <command>...)
function(tarrion_test)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "NEEDS;COMMAND")
    set(missing "")
    foreach(need IN LISTS arg_NEEDS)
        if(NOT ${need})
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

# tarrion_find_python_module(<var> <module> <debian-package>): Debian's own
# python3, which sees Debian's python3-* packages (the first python3 on PATH
# may be another install that does not), if it can import <module>.
macro(tarrion_find_python_module var module package)
    find_program(${var}_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
    set(${var} FALSE)
    if(${var}_PYTHON)
        execute_process(COMMAND ${${var}_PYTHON} -c "import ${module}"
            RESULT_VARIABLE import_failed OUTPUT_QUIET ERROR_QUIET)
        if(NOT import_failed)
            set(${var} ${${var}_PYTHON})
        endif()
    endif()
    tarrion_need(${var} python3 ${package})
endmacro()
