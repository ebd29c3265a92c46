# 64-bit Arm Linux, cross-built with Debian's g++-aarch64-linux-gnu and run
# under qemu-user-static.
include(${CMAKE_CURRENT_LIST_DIR}/TarrionCrossLinux.cmake)
tarrion_cross_linux(aarch64 aarch64-linux-gnu arm64 qemu-aarch64-static)
