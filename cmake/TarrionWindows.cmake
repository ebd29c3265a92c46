# What a Windows program carries: a version resource and an application
# manifest, and a PE header that lets it load on the oldest Windows that it
# is built and checked for.

enable_language(RC)

# Each system's processor as the manifest names it (TARRION_WINDOWS_SYSTEM, win32
# or win64, is the toolchain's), and that oldest Windows: XP SP3 (5.01) for
# the 32-bit exe, and XP x64 and Server 2003 x64 (5.02), the first 64-bit
# Windows on x86-64, for the 64-bit one.
if(TARRION_WINDOWS_SYSTEM STREQUAL "win64")
    set(TARRION_WINDOWS_PROCESSOR amd64)
    set(minor 2)
else()
    set(TARRION_WINDOWS_PROCESSOR x86)
    set(minor 1)
endif()
set(TARRION_WINDOWS_VERSION 5.0${minor})

set(windows ${PROJECT_BINARY_DIR}/windows)
configure_file(src/tarrion.rc.in ${windows}/tarrion.rc @ONLY)
configure_file(src/tarrion.exe.manifest.in ${windows}/tarrion.exe.manifest @ONLY)
target_sources(tarrion PRIVATE ${windows}/tarrion.rc)
set_property(SOURCE ${windows}/tarrion.rc APPEND PROPERTY
    OBJECT_DEPENDS ${windows}/tarrion.exe.manifest)

# The entry point is wmain, which gets the arguments in UTF-16.
target_compile_options(tarrion_command PRIVATE -municode)
target_link_options(tarrion PRIVATE -municode)

# The runtime is linked in: keep only what the command reaches.
target_link_options(tarrion PRIVATE LINKER:--gc-sections)

# The linker writes no time into the PE header (it holds 0). The strip that
# cpack runs on the packaged copy stamps it with SOURCE_DATE_EPOCH, which
# the package config always sets: the exe in the zip carries the release's
# epoch, the same from every build of it.
target_link_options(tarrion PRIVATE LINKER:--no-insert-timestamp)

target_link_options(tarrion PRIVATE
    LINKER:--major-subsystem-version,5 LINKER:--minor-subsystem-version,${minor}
    LINKER:--major-os-version,5 LINKER:--minor-os-version,${minor})
