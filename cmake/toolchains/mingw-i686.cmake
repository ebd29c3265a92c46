# Cross build of the 32-bit Windows console program with Debian's mingw-w64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

# The posix flavour, whose libstdc++ GoogleTest needs. The command itself
# uses nothing of it that needs threads, so no threading runtime is linked in.
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# 32-bit msvcrt defaults to a 32-bit time_t, which ends in 2038; this asks
# the headers for the 64-bit one, which the command's clock readings use.
# i686 (Pentium Pro) is the processor the exe is built for, and no SSE:
# binary.pe checks that no SSE or MMX register appears in it, runtime
# included.
set(CMAKE_C_FLAGS_INIT "-D__MINGW_USE_VC2005_COMPAT -march=i686")
set(CMAKE_CXX_FLAGS_INIT "-D__MINGW_USE_VC2005_COMPAT -march=i686")
# The C and C++ runtimes go inside the exe: it needs only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(TARRION_WINE wine)
if(TARRION_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TARRION_WINE})
endif()
