# Cross build of the 64-bit Windows console program with Debian's mingw-w64,
# for Windows without a 32-bit subsystem (Windows PE, Server Core without
# WoW64, Nano Server).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

# The posix flavour, whose libstdc++ GoogleTest needs.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes go inside the exe: it needs only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Wine's 64-bit loader itself, not the wine script: run through the script,
# the exe is not the child of the process that the tests start and time.
find_program(TARRION_WINE wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(TARRION_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TARRION_WINE})
endif()
