# 32-bit Arm Linux (soft float), cross-built with Debian's
# g++-arm-linux-gnueabi and run under qemu-user-static.
include(${CMAKE_CURRENT_LIST_DIR}/TarrionCrossLinux.cmake)
tarrion_cross_linux(arm arm-linux-gnueabi armel qemu-arm-static)
