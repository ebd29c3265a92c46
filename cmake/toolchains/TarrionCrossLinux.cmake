# Shared by the toolchain files of the Linux targets that run under
# qemu-user: tarrion_cross_linux(<processor> <gnu-triplet> <debian-arch>
# <qemu>). binfmt is not registered on the build machines, so the emulator
# is named, with the target's libraries as its root.
include(${CMAKE_CURRENT_LIST_DIR}/TarrionFindRoot.cmake)

macro(tarrion_cross_linux processor triplet debian_arch qemu)
    set(CMAKE_SYSTEM_NAME Linux)
    set(CMAKE_SYSTEM_PROCESSOR ${processor})
    set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})
    set(TARRION_DEBIAN_ARCH ${debian_arch})
    set(TARRION_QEMU_TARGET TRUE)

    set(CMAKE_C_COMPILER ${triplet}-gcc)
    set(CMAKE_CXX_COMPILER ${triplet}-g++)

    tarrion_find_root(${triplet})

    find_program(TARRION_QEMU ${qemu})
    if(TARRION_QEMU)
        set(CMAKE_CROSSCOMPILING_EMULATOR ${TARRION_QEMU} -L /usr/${triplet})
    endif()
endmacro()
