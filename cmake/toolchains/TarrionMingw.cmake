# Shared by the Windows toolchain files: tarrion_mingw(<processor>
# <triplet> <wine> [<wine-dir>]), Debian's mingw-w64 for <triplet>, with
# the program run under the Wine loader <wine> (looked up in <wine-dir>
# alone, if given). It hands on the triplet and the loader, as
# TARRION_WINDOWS_TRIPLET and CMAKE_CROSSCOMPILING_EMULATOR.
include(${CMAKE_CURRENT_LIST_DIR}/TarrionFindRoot.cmake)

macro(tarrion_mingw processor triplet wine)
    set(CMAKE_SYSTEM_NAME Windows)
    set(CMAKE_SYSTEM_PROCESSOR ${processor})
    set(TARRION_WINDOWS_TRIPLET ${triplet})

    # The posix flavour, whose libstdc++ GoogleTest needs. The command itself
    # uses nothing of it that needs threads, so no threading runtime is
    # linked in.
    set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
    set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
    set(CMAKE_RC_COMPILER ${triplet}-windres)

    tarrion_find_root(${triplet})

    # The C and C++ runtimes go inside the exe: it needs only system DLLs.
    set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

    if("${ARGN}" STREQUAL "")
        find_program(TARRION_WINE ${wine})
    else()
        find_program(TARRION_WINE ${wine} PATHS ${ARGN} NO_DEFAULT_PATH)
    endif()
    if(TARRION_WINE)
        set(CMAKE_CROSSCOMPILING_EMULATOR ${TARRION_WINE})
    endif()
endmacro()
