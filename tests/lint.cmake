# Lint for every language in the tree. Each fails on any finding. They read
# the sources, not what the build made, so the native build alone runs
# them, and each Windows build lints its own file as its compiler reads it.

if(WIN32)
    tarrion_find_tool(CLANG_TIDY clang-tidy tidy)
    # clang-tidy parses the file as the mingw-w64 compiler would.
    set(tidy_args --extra-arg=--target=${TARRION_WINDOWS_TRIPLET})
    # gcc's own headers (intrinsics, stddef.h) are not for clang: it has its
    # own.
    foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
        if(NOT dir MATCHES "/lib/gcc/.*/include(-fixed)?$")
            list(APPEND tidy_args --extra-arg=-isystem${dir})
        endif()
    endforeach()
    tarrion_test(NAME lint.tidy NEEDS CLANG_TIDY
        COMMAND ${CLANG_TIDY} --quiet -p ${CMAKE_BINARY_DIR} ${tidy_args}
            ${PROJECT_SOURCE_DIR}/src/windows.cpp)
    return()
endif()
if(CMAKE_CROSSCOMPILING OR TARRION_INSTRUMENTED)
    return()
endif()

tarrion_find_tool(CLANG_TIDY clang-tidy tidy)
tarrion_test(NAME lint.tidy NEEDS CLANG_TIDY
    COMMAND ${CLANG_TIDY} --quiet -p ${CMAKE_BINARY_DIR}
        ${PROJECT_SOURCE_DIR}/src/tarrion.cpp ${PROJECT_SOURCE_DIR}/src/wait_count.cpp
        ${PROJECT_SOURCE_DIR}/src/posix.cpp)

tarrion_find_tool(SHELLCHECK shellcheck shellcheck)
file(GLOB shell_scripts LIST_DIRECTORIES false CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scripts/*)
list(FILTER shell_scripts EXCLUDE REGEX "\\.py$")
tarrion_test(NAME lint.shell NEEDS SHELLCHECK
    COMMAND ${SHELLCHECK} ${shell_scripts} ${PROJECT_SOURCE_DIR}/.ci/run
        ${PROJECT_SOURCE_DIR}/tests/interrupted_command.sh)

tarrion_find_python_module(PYFLAKES pyflakes pyflakes)
file(GLOB python_files CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/tests/*.py ${PROJECT_SOURCE_DIR}/bench/*.py
    ${PROJECT_SOURCE_DIR}/scripts/*.py ${PROJECT_SOURCE_DIR}/shared/*.py
    ${PROJECT_SOURCE_DIR}/.ci/*.py)
tarrion_test(NAME lint.python NEEDS PYFLAKES
    COMMAND ${PYFLAKES} -m pyflakes ${python_files})

tarrion_find_tool(CLANG_FORMAT clang-format format)
file(GLOB sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h
    ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.c
    ${PROJECT_SOURCE_DIR}/bench/*.cpp)
tarrion_test(NAME lint.format NEEDS CLANG_FORMAT
    COMMAND ${CLANG_FORMAT} --dry-run -Werror ${sources})

tarrion_find_tool(MANDOC mandoc mandoc)
tarrion_test(NAME lint.man NEEDS MANDOC
    COMMAND ${MANDOC} -T lint -W warning ${PROJECT_BINARY_DIR}/man/tarrion.1)
# Lint-clean means nothing said, not just a status of 0.
if(TEST lint.man)
    set_tests_properties(lint.man PROPERTIES FAIL_REGULAR_EXPRESSION ".")
endif()
