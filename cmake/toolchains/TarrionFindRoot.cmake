# Shared by the toolchain bases: tarrion_find_root(<triplet>) looks for the
# target's libraries and headers under /usr/<triplet> alone, and for
# programs on the build machine.
macro(tarrion_find_root triplet)
    set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
    set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
    set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
    set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
    set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endmacro()
