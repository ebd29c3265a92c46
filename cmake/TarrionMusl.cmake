# The static program links Debian's musl (musl-dev, multiarch musl-dev:ARCH
# for a cross build) instead of glibc: a few kilobytes that run on any
# Linux, whatever C library it has, or none.
#
# Its sources are compiled against musl's headers alone (-nostdinc: no
# header of glibc's and none of the C++ library's) and linked with musl's
# own start files and C library, and libgcc for what the compiler itself
# calls. Static-pie where the toolchain makes it, so that its addresses are
# randomized as the dynamic program's are; plain static where it cannot.

string(REPLACE "-gnu" "-musl" TARRION_MUSL_TRIPLET "${CMAKE_LIBRARY_ARCHITECTURE}")
set(musl_lib /usr/lib/${TARRION_MUSL_TRIPLET})
set(musl_include /usr/include/${TARRION_MUSL_TRIPLET})
set(TARRION_MUSL FALSE)
if(TARRION_MUSL_TRIPLET MATCHES "-musl" AND EXISTS ${musl_lib}/libc.a
        AND EXISTS ${musl_include}/stdio.h)
    set(TARRION_MUSL TRUE)
endif()
# The native one is part musl; another architecture's, part musl-arch.
if(CMAKE_CROSSCOMPILING)
    tarrion_need(TARRION_MUSL musl-arch)
else()
    tarrion_need(TARRION_MUSL musl)
endif()

include(CheckLinkerFlag)
check_linker_flag(CXX -static-pie TARRION_STATIC_PIE)
if(TARRION_STATIC_PIE AND EXISTS ${musl_lib}/rcrt1.o)
    set(musl_link -static-pie)
    set(musl_start rcrt1.o crti.o crtbeginS.o)
    set(musl_end crtendS.o crtn.o)
else()
    set(musl_link -static)
    set(musl_start crt1.o crti.o crtbeginT.o)
    set(musl_end crtend.o crtn.o)
endif()

# crt*.o are musl's; crtbegin and crtend, and libgcc, the compiler's own.
separate_arguments(compiler_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
function(musl_files out)
    set(paths "")
    foreach(file IN LISTS ARGN)
        if(EXISTS ${musl_lib}/${file})
            list(APPEND paths ${musl_lib}/${file})
        else()
            execute_process(
                COMMAND ${CMAKE_CXX_COMPILER} ${compiler_flags} -print-file-name=${file}
                OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
            list(APPEND paths ${path})
        endif()
    endforeach()
    set(${out} ${paths} PARENT_SCOPE)
endfunction()
musl_files(musl_start_files ${musl_start})
musl_files(musl_end_files ${musl_end})
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${compiler_flags} -print-libgcc-file-name
    OUTPUT_VARIABLE musl_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)

# tarrion_musl_executable(<name> <source>...): a static program of those
# sources, linked with musl, in build/static/ for the command itself.
function(tarrion_musl_executable name)
    add_executable(${name} ${ARGN})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${name} PRIVATE -nostdinc -isystem ${musl_include} -fno-exceptions)
    tarrion_warnings(${name})
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    # The start files go before the objects, the libraries and end files
    # after them. libgcc calls back into the C library (raise, on Arm).
    target_link_options(${name} PRIVATE -nostdlib ${musl_link} ${musl_start_files})
    target_link_libraries(${name} PRIVATE
        -Wl,--start-group ${musl_lib}/libc.a ${musl_libgcc} -Wl,--end-group ${musl_end_files})
endfunction()
