# 64-bit little-endian POWER Linux, cross-built with Debian's
# g++-powerpc64le-linux-gnu and run under qemu-user-static.
include(${CMAKE_CURRENT_LIST_DIR}/TarrionCrossLinux.cmake)
tarrion_cross_linux(ppc64le powerpc64le-linux-gnu ppc64el qemu-ppc64le-static)
