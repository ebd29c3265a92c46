# What a Windows program carries: a version resource and an application
# manifest, and a PE header that lets it load on Windows XP SP3.

enable_language(RC)

# The copyright line is the licence's own.
file(STRINGS LICENSE TARRION_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)

set(windows ${PROJECT_BINARY_DIR}/windows)
configure_file(src/tarrion.rc.in ${windows}/tarrion.rc @ONLY)
configure_file(src/tarrion.exe.manifest.in ${windows}/tarrion.exe.manifest @ONLY)
target_sources(tarrion PRIVATE ${windows}/tarrion.rc)
set_property(SOURCE ${windows}/tarrion.rc APPEND PROPERTY
    OBJECT_DEPENDS ${windows}/tarrion.exe.manifest)

# The runtime is linked in: keep only what the command reaches.
target_link_options(tarrion PRIVATE LINKER:--gc-sections)

# No link time in the PE header: two builds of one commit give one exe.
target_link_options(tarrion PRIVATE LINKER:--no-insert-timestamp)

# 5.01 is Windows XP: the oldest the exe is built and checked for.
target_link_options(tarrion PRIVATE
    LINKER:--major-subsystem-version,5 LINKER:--minor-subsystem-version,1
    LINKER:--major-os-version,5 LINKER:--minor-os-version,1)
