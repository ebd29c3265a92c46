# The version and the date of this release, read by CMakeLists.txt; run as
# `cmake -P cmake/TarrionVersion.cmake` it prints the version, for the
# scripts.
set(TARRION_VERSION 1.0.0)
# 2026-12-22 12:00 UTC, in seconds since 1970: every time stamp in the
# packages, and the date of the changelog and the manual page.
set(TARRION_RELEASE_EPOCH 1797940800)

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${TARRION_VERSION})
endif()
