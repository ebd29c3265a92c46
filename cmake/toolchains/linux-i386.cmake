# 32-bit x86 Linux, built with the host's compilers and -m32 (Debian's
# gcc-N-multilib and g++-N-multilib, N the release's gcc), and run natively.
include(${CMAKE_CURRENT_LIST_DIR}/../TarrionArchitecture.cmake)
tarrion_architecture(i386)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TARRION_PROCESSOR})
set(CMAKE_LIBRARY_ARCHITECTURE ${TARRION_TRIPLET})
set(TARRION_DEBIAN_ARCH i386)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
