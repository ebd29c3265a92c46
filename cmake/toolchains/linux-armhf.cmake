# 32-bit Arm Linux (hard float), cross-built with Debian's
# g++-arm-linux-gnueabihf and run under qemu-user-static.
include(${CMAKE_CURRENT_LIST_DIR}/TarrionCrossLinux.cmake)
tarrion_cross_linux(arm arm-linux-gnueabihf armhf qemu-arm-static)
