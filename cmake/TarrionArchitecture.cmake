# tarrion_architecture(<debian-arch>): that architecture's row of
# cmake/architectures.txt, as TARRION_TRIPLET, TARRION_PROCESSOR,
# TARRION_QEMU_PROGRAM, TARRION_RPM_ARCH and TARRION_ARCH_PARTS.
function(tarrion_architecture arch)
    set(table ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/architectures.txt)
    file(STRINGS ${table} row REGEX "^${arch} ")
    if(NOT row)
        message(FATAL_ERROR "cmake/architectures.txt has no architecture ${arch}")
    endif()
    separate_arguments(row UNIX_COMMAND "${row}")
    set(columns TRIPLET PROCESSOR QEMU_PROGRAM RPM_ARCH)
    list(SUBLIST row 1 4 values)
    foreach(column value IN ZIP_LISTS columns values)
        set(TARRION_${column} ${value} PARENT_SCOPE)
    endforeach()
    list(SUBLIST row 6 -1 parts)
    set(TARRION_ARCH_PARTS ${parts} PARENT_SCOPE)
endfunction()
