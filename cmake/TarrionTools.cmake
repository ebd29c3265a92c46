# Tools that only some tests need.
#
# tarrion_find_tool(<var> <program> <debian-package>) looks a tool up. A test
# added with tarrion_tool_test() that needs a missing tool is still listed,
# and reports itself skipped, naming the package to install; with
# TARRION_REQUIRE_TOOLS on (as under CI) a missing tool stops the configure.

option(TARRION_REQUIRE_TOOLS "Fail instead of skipping tests whose tools are missing" OFF)

function(tarrion_find_tool var program package)
    find_program(${var} ${program})
    set(${var}_PACKAGE ${package} CACHE INTERNAL "")
    if(NOT ${var} AND TARRION_REQUIRE_TOOLS)
        message(FATAL_ERROR "${program} not found: install the Debian package ${package}")
    endif()
endfunction()

# tarrion_tool_test(NAME <name> TOOLS <var>... COMMAND <command>...)
function(tarrion_tool_test)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "TOOLS;COMMAND")
    set(missing "")
    foreach(tool IN LISTS arg_TOOLS)
        if(NOT ${tool})
            list(APPEND missing ${${tool}_PACKAGE})
        endif()
    endforeach()
    if(missing)
        list(JOIN missing " " missing)
        add_test(NAME ${arg_NAME} COMMAND ${Python3_EXECUTABLE} -c
            "print('skipped: install the Debian packages ${missing}'); raise SystemExit(77)")
        set_tests_properties(${arg_NAME} PROPERTIES SKIP_RETURN_CODE 77)
    else()
        add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND})
    endif()
endfunction()
