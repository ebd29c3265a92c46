# tarrion_purl(<out> <python> <name> <arch> [<version>]): the package URL
# of a Debian package, as shared/purl.py makes it for the bills of
# materials and the provenance alike, run by <python>: the python3 that
# cmake/TarrionTools.cmake found, which the build's scripts are given.
function(tarrion_purl out python name arch)
    set(maker ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../shared/purl.py)
    execute_process(COMMAND ${python} ${maker} ${name} ${arch} ${ARGN}
        OUTPUT_VARIABLE purl OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${maker} makes no package URL of ${name} for ${arch}")
    endif()
    set(${out} "${purl}" PARENT_SCOPE)
endfunction()
