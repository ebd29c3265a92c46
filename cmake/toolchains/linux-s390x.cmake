# 64-bit IBM Z Linux, big-endian, cross-built with Debian's
# g++-s390x-linux-gnu and run under qemu-user-static.
include(${CMAKE_CURRENT_LIST_DIR}/TarrionCrossLinux.cmake)
tarrion_cross_linux(s390x s390x-linux-gnu s390x qemu-s390x-static)
