# Cross build of the 64-bit Windows console program with Debian's mingw-w64,
# for Windows without a 32-bit subsystem (Windows PE, Server Core without
# WoW64, Nano Server). It runs under Wine's 64-bit loader itself, not the
# wine script: through the script, the exe is not the child of the process
# that the tests start and time.
include(${CMAKE_CURRENT_LIST_DIR}/TarrionMingw.cmake)
tarrion_mingw(AMD64 x86_64-w64-mingw32 wine64 /usr/lib/wine)
