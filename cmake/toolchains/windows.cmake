# The Windows build that TARRION_WINDOWS_BUILD names, a row of
# cmake/windows.txt: win32, or win64 for Windows without a 32-bit subsystem
# (Windows PE, Server Core without WoW64, Nano Server). Cross-built by
# Debian's mingw-w64, posix flavour, whose libstdc++ GoogleTest needs (the
# command uses nothing of it that needs threads, so no threading runtime
# is linked in), and run under Wine's own loader of that kind, not the wine
# script: through the script, the exe is not the child of the process that
# the tests start and time.
include(${CMAKE_CURRENT_LIST_DIR}/TarrionFindRoot.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../TarrionTables.cmake)
# try_compile's projects read this file too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARRION_WINDOWS_BUILD)
if(NOT TARRION_WINDOWS_BUILD)
    message(FATAL_ERROR "windows.cmake needs -DTARRION_WINDOWS_BUILD=NAME, "
        "a row of cmake/windows.txt")
endif()
foreach(column processor triplet march)
    tarrion_cell(windows_${column} windows ${TARRION_WINDOWS_BUILD} ${column})
endforeach()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${windows_processor})
set(TARRION_WINDOWS_TRIPLET ${windows_triplet})
# 32-bit msvcrt defaults to a 32-bit time_t, which ends in 2038; this asks
# the headers for the 64-bit one, which the command's clock readings use
# (64-bit msvcrt has no other, and its headers ignore it). The processor is
# windows.txt's march, where it names one: binary.pe checks that no SSE or
# MMX register appears in the exe, runtime included.
set(flags -D__MINGW_USE_VC2005_COMPAT)
if(NOT windows_march STREQUAL "-")
    string(APPEND flags " -march=${windows_march}")
endif()
set(CMAKE_C_FLAGS_INIT "${flags}")
set(CMAKE_CXX_FLAGS_INIT "${flags}")

set(CMAKE_C_COMPILER ${TARRION_WINDOWS_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARRION_WINDOWS_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TARRION_WINDOWS_TRIPLET}-windres)
tarrion_find_root(${TARRION_WINDOWS_TRIPLET})
# The C and C++ runtimes go inside the exe: it needs only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The loader of the kind of Wine prefix that is the exe's own Windows.
tarrion_cell(wine_kind windows "${TARRION_WINDOWS_BUILD}" prefix)
tarrion_cell(wine_loader wine-prefixes ${wine_kind} loader)
find_program(TARRION_WINE ${wine_loader} PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(TARRION_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TARRION_WINE})
endif()
