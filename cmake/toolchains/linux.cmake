# A Linux architecture other than this machine's, named by its Debian name
# as TARRION_ARCH; its row of cmake/architectures.txt says the rest. It is
# compiled as its compiler column says: m32, by the host's compilers with
# -m32 (Debian's gcc-N-multilib and g++-N-multilib, N the release's gcc),
# to run here natively; cross, by Debian's cross compilers, to run under
# qemu-user, whose program is named for the processor. binfmt is not registered on
# the build machines, so the emulator is named, with the target's
# libraries as its root.
include(${CMAKE_CURRENT_LIST_DIR}/../TarrionTables.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/TarrionFindRoot.cmake)
if(NOT TARRION_ARCH)
    message(FATAL_ERROR "linux.cmake needs -DTARRION_ARCH=<Debian architecture>")
endif()
# try_compile's projects read this file too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARRION_ARCH)
foreach(column processor triplet compile)
    tarrion_cell(arch_${column} architectures ${TARRION_ARCH} ${column})
endforeach()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${arch_processor})
set(CMAKE_LIBRARY_ARCHITECTURE ${arch_triplet})

if(arch_compile STREQUAL "m32")
    set(CMAKE_C_COMPILER gcc)
    set(CMAKE_CXX_COMPILER g++)
    foreach(flags C CXX EXE_LINKER SHARED_LINKER MODULE_LINKER)
        set(CMAKE_${flags}_FLAGS_INIT -m32)
    endforeach()
    return()
endif()

set(TARRION_QEMU_TARGET TRUE)
set(CMAKE_C_COMPILER ${arch_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${arch_triplet}-g++)

tarrion_find_root(${arch_triplet})

find_program(TARRION_QEMU qemu-${arch_processor}-static)
if(TARRION_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TARRION_QEMU} -L /usr/${arch_triplet})
endif()
