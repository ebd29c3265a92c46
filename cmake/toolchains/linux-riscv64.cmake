# 64-bit RISC-V Linux, cross-built with Debian's g++-riscv64-linux-gnu and
# run under qemu-user-static.
include(${CMAKE_CURRENT_LIST_DIR}/TarrionCrossLinux.cmake)
tarrion_cross_linux(riscv64 riscv64-linux-gnu riscv64 qemu-riscv64-static)
