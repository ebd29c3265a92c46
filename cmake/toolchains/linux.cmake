# A Linux architecture other than this machine's, named by its Debian name
# as TARRION_ARCH; its row of cmake/architectures.txt says the rest. One
# that runs here natively (i386) is built by the host's compilers with
# -m32 (Debian's gcc-N-multilib and g++-N-multilib, N the release's gcc);
# the others by Debian's cross compilers, and run under qemu-user. binfmt
# is not registered on the build machines, so the emulator is named, with
# the target's libraries as its root.
include(${CMAKE_CURRENT_LIST_DIR}/../TarrionArchitecture.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/TarrionFindRoot.cmake)
if(NOT TARRION_ARCH)
    message(FATAL_ERROR "linux.cmake needs -DTARRION_ARCH=<Debian architecture>")
endif()
# try_compile's projects read this file too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARRION_ARCH)
tarrion_architecture(${TARRION_ARCH})

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TARRION_PROCESSOR})
set(CMAKE_LIBRARY_ARCHITECTURE ${TARRION_TRIPLET})
set(TARRION_DEBIAN_ARCH ${TARRION_ARCH})

if(TARRION_QEMU_PROGRAM STREQUAL "-")
    set(CMAKE_C_COMPILER gcc)
    set(CMAKE_CXX_COMPILER g++)
    foreach(flags C CXX EXE_LINKER SHARED_LINKER MODULE_LINKER)
        set(CMAKE_${flags}_FLAGS_INIT -m32)
    endforeach()
    return()
endif()

set(TARRION_QEMU_TARGET TRUE)
set(CMAKE_C_COMPILER ${TARRION_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TARRION_TRIPLET}-g++)

tarrion_find_root(${TARRION_TRIPLET})

find_program(TARRION_QEMU ${TARRION_QEMU_PROGRAM})
if(TARRION_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TARRION_QEMU} -L /usr/${TARRION_TRIPLET})
endif()
