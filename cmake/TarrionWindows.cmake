# What a Windows program carries: a version resource and an application
# manifest, and a PE header that lets it load on the oldest Windows that it
# is built and checked for.

enable_language(RC)

# The build's processor as the manifest names it, and the oldest Windows
# that it loads on (cmake/windows.txt).
tarrion_cell(processor windows ${TARRION_WINDOWS_BUILD} processor)
string(TOLOWER ${processor} TARRION_WINDOWS_PROCESSOR)
tarrion_cell(TARRION_WINDOWS_VERSION windows ${TARRION_WINDOWS_BUILD} oldest)
string(REGEX MATCHALL "[0-9]+" oldest ${TARRION_WINDOWS_VERSION})
list(GET oldest 0 major)
list(GET oldest 1 minor)
math(EXPR minor ${minor})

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
    LINKER:--major-subsystem-version,${major} LINKER:--minor-subsystem-version,${minor}
    LINKER:--major-os-version,${major} LINKER:--minor-os-version,${minor})
