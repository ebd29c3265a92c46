# tarrion_architecture(<debian-arch>): that architecture's row of
# cmake/architectures.txt, as TARRION_TRIPLET, TARRION_PROCESSOR,
# TARRION_QEMU_PROGRAM and TARRION_RPM_ARCH.
function(tarrion_architecture arch)
    set(table ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/architectures.txt)
    file(STRINGS ${table} row REGEX "^${arch} ")
    if(NOT row)
        message(FATAL_ERROR "cmake/architectures.txt has no architecture ${arch}")
    endif()
    separate_arguments(row UNIX_COMMAND "${row}")
    list(GET row 1 triplet)
    list(GET row 2 processor)
    list(GET row 3 qemu)
    list(GET row 4 rpm)
    set(TARRION_TRIPLET ${triplet} PARENT_SCOPE)
    set(TARRION_PROCESSOR ${processor} PARENT_SCOPE)
    set(TARRION_QEMU_PROGRAM ${qemu} PARENT_SCOPE)
    set(TARRION_RPM_ARCH ${rpm} PARENT_SCOPE)
endfunction()
