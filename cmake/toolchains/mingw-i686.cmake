# Cross build of the 32-bit Windows console program with Debian's mingw-w64,
# run under Wine's 32-bit loader.
include(${CMAKE_CURRENT_LIST_DIR}/TarrionMingw.cmake)
tarrion_mingw(x86 i686-w64-mingw32 wine /usr/lib/wine)

# 32-bit msvcrt defaults to a 32-bit time_t, which ends in 2038; this asks
# the headers for the 64-bit one, which the command's clock readings use.
# i686 (Pentium Pro) is the processor the exe is built for, and no SSE:
# binary.pe checks that no SSE or MMX register appears in it, runtime
# included.
set(CMAKE_C_FLAGS_INIT "-D__MINGW_USE_VC2005_COMPAT -march=i686")
set(CMAKE_CXX_FLAGS_INIT "-D__MINGW_USE_VC2005_COMPAT -march=i686")
