# Install rules and packages: a .deb, a .tar.gz, an RPM and an Arch Linux
# package from each Linux build, a .zip and, made from it, an MSI from each
# Windows one. The version comes from project(VERSION) alone.

include(GNUInstallDirs)
include(TarrionBash)

# The release date as the changelog and the manual page write it. CMake
# names days and months as the C locale does, whatever the user's.
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${TARRION_RELEASE_EPOCH})
string(TIMESTAMP TARRION_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP day "%d" UTC)
math(EXPR day "${day}") # no leading zero
string(TIMESTAMP TARRION_RPM_CHANGELOG_DATE "%a %b ${day} %Y" UTC)
string(TIMESTAMP TARRION_MAN_DATE "%B ${day}, %Y" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
configure_file(man/tarrion.1.in ${PROJECT_BINARY_DIR}/man/tarrion.1 @ONLY)
set(manual ${PROJECT_BINARY_DIR}/man/tarrion.1)

set(CPACK_PACKAGE_VENDOR "${TARRION_HOLDER}")
set(CPACK_PACKAGE_CONTACT "${TARRION_HOLDER} <maintainers@tarrion.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "tarrion waits the number of seconds given on its command line, then"
    "exits with status 0, printing nothing. Without an argument it prints a"
    "short usage text and exits with status 1."
    ""
    "It polls the wall clock at one-second resolution and never sleeps, so a"
    "wait of N seconds lasts more than N-1 and at most N seconds, and keeps"
    "one processor busy. Setting the system time forward or back during a"
    "wait shortens or lengthens it by as much.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# Every CPACK_ value into cpack's config as it is, a quote, a backslash or a
# dollar in it too.
set(CPACK_VERBATIM_VARIABLES ON)

# The kinds of package that this build makes (cmake/package-kinds.txt):
# TARRION_KINDS, those of TARRION_PACKAGE_KINDS or else of its platform,
# that its architecture takes, as shared/tables.py says, and that the
# system allows (the Arch Linux package, as another user than root, needs
# user namespaces); TARRION_MADE, those
# of them that it has the tools for, which cpack makes, each by its
# generator. The platform and the system that the packages are for, in
# their names, TARRION_SYSTEM, are cmake/platforms.txt's for CMake's system.
set(TARRION_PACKAGE_KINDS "" CACHE STRING
    "The kinds of package to make, as cmake/builds.txt's makes; empty for this platform's")
tarrion_cell(platform platforms ${CMAKE_SYSTEM_NAME} platform)
set(makes ${TARRION_PACKAGE_KINDS})
if(NOT makes)
    set(makes ${platform})
endif()
list(JOIN makes "," makes)
set(arch ${TARRION_ARCH})
if(NOT arch)
    set(arch -)
endif()
tarrion_ask_tables(kinds kinds ${makes} ${arch})
string(REPLACE "," ";" TARRION_KINDS "${kinds}")
list(REMOVE_ITEM TARRION_KINDS -)
if(NOT Python3_EXECUTABLE)
    message(STATUS "No packages: python3, which says which kinds to make, is missing")
endif()
# tarrion_system(<out> <arch>): the system that this platform's packages
# for the Debian architecture ARCH are for, in their names.
function(tarrion_system out arch)
    tarrion_cell(system platforms ${CMAKE_SYSTEM_NAME} packages_for)
    string(REPLACE "{arch}" "${arch}" system "${system}")
    string(REPLACE "{build}" "${TARRION_WINDOWS_BUILD}" system "${system}")
    set(${out} ${system} PARENT_SCOPE)
endfunction()
tarrion_system(TARRION_SYSTEM "${TARRION_ARCH}")
set(CPACK_SYSTEM_NAME ${TARRION_SYSTEM})
# Each maker adds its kind to made, once it has its tools, and appends the
# script that makes it after cpack's run, if one does.
set(made "")
set(CPACK_POST_BUILD_SCRIPTS "")

# tarrion_linked(<target> [-DOUTPUT=<notices> -DTITLE=<title> [-DWINDOWS_TEXT=ON]]):
# after each link of a program, what went into it from others, read from
# its link map: CycloneDX components, for the packages' bills of materials,
# and, given a file, the third-party notices of a statically linked one.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/notices)
function(tarrion_linked target)
    set(map ${PROJECT_BINARY_DIR}/notices/${target}.map)
    set(script ${PROJECT_SOURCE_DIR}/cmake/notices.cmake)
    target_link_options(${target} PRIVATE LINKER:-Map=${map})
    set_target_properties(${target} PROPERTIES TARRION_LINK_MAP ${map})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DMAP=${map} -DBUILD_DIR=${PROJECT_BINARY_DIR}
            -DCOMPONENTS=${PROJECT_BINARY_DIR}/notices/${target}.linked.json
            -DPYTHON=${Python3_EXECUTABLE} ${ARGN} -P ${script}
        VERBATIM)
endfunction()
# Each package's bill of materials, after cpack makes it (cmake/sbom.cmake),
# from the components of the program that it holds (package-kinds.txt
# says which).
set(CPACK_TARRION_LICENSE MIT)
set(CPACK_TARRION_PYTHON ${Python3_EXECUTABLE})

if(WIN32)
    # One folder a user unzips: the exe, and the README, the licence and
    # the notices of the runtime linked into the exe, as text files with
    # Windows line ends.
    install(TARGETS tarrion RUNTIME DESTINATION . COMPONENT runtime)
    set(notices ${PROJECT_BINARY_DIR}/doc/THIRD-PARTY-NOTICES.txt)
    tarrion_linked(tarrion -DOUTPUT=${notices}
        "-DTITLE=tarrion ${PROJECT_VERSION} for ${TARRION_SYSTEM}" -DWINDOWS_TEXT=ON)
    install(FILES ${notices} DESTINATION . COMPONENT runtime)
    foreach(doc README.md LICENSE)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${doc})
        file(READ ${PROJECT_SOURCE_DIR}/${doc} text)
        string(REPLACE "\n" "\r\n" text "${text}")
        get_filename_component(name ${doc} NAME_WE)
        file(WRITE ${PROJECT_BINARY_DIR}/doc/${name}.txt "${text}")
        install(FILES ${PROJECT_BINARY_DIR}/doc/${name}.txt DESTINATION . COMPONENT runtime)
    endforeach()
    list(APPEND made zip)
    set(CPACK_TARRION_WINDOWS_BUILD ${TARRION_WINDOWS_BUILD})

    # And the Windows Installer package of the same files, made from the zip
    # once cpack has made it (cmake/msi.cmake), beside it in packages/.
    tarrion_find_tool(WIXL wixl msi)
    tarrion_find_tool(MSIBUILD msibuild msi)
    tarrion_find_tool(FAKETIME faketime msi)
    if("msi" IN_LIST TARRION_KINDS AND WIXL AND MSIBUILD AND FAKETIME)
        list(APPEND made msi)
        set(CPACK_TARRION_WIXL ${WIXL})
        set(CPACK_TARRION_MSIBUILD ${MSIBUILD})
        set(CPACK_TARRION_FAKETIME ${FAKETIME})
        list(APPEND CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/msi.cmake)
    endif()
else()
    install(TARGETS tarrion RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
    if(NOT TARRION_INSTRUMENTED)
        tarrion_linked(tarrion)
    endif()
    install(FILES ${manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT man)

    # What Debian policy asks of a package beyond that: the manual page
    # compressed, and a copyright file and changelog; and the README, as
    # documentation is, compressed. Only the .deb has them; a plain install
    # leaves them out.
    set(debian ${PROJECT_BINARY_DIR}/debian)
    configure_file(cmake/debian/changelog.in ${debian}/changelog @ONLY)
    # The copyright file in Debian's form, the licence's terms indented
    # under it, an empty line as " .".
    file(READ LICENSE licence)
    string(REGEX REPLACE "^.*\nCopyright [^\n]*\n\n" "" licence "${licence}")
    string(STRIP "${licence}" licence)
    string(REPLACE "\n\n" "\n.\n" licence "${licence}")
    string(REPLACE "\n" "\n " debian_licence " ${licence}")
    configure_file(cmake/debian/copyright.in ${debian}/copyright @ONLY)
    add_custom_command(
        OUTPUT ${debian}/tarrion.1.gz ${debian}/changelog.gz ${debian}/README.md.gz
        COMMAND gzip -9n -c ${manual} > ${debian}/tarrion.1.gz
        COMMAND gzip -9n -c ${debian}/changelog > ${debian}/changelog.gz
        COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/README.md > ${debian}/README.md.gz
        DEPENDS ${manual} ${debian}/changelog README.md
        VERBATIM)
    add_custom_target(debian_files ALL
        DEPENDS ${debian}/tarrion.1.gz ${debian}/changelog.gz ${debian}/README.md.gz)
    install(FILES ${debian}/tarrion.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT deb EXCLUDE_FROM_ALL)
    install(FILES ${debian}/copyright ${debian}/changelog.gz ${debian}/README.md.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)

    # The tarball, for any Linux: the static command, its manual page, README,
    # licence and notices. The .deb needs no notices: it links glibc
    # dynamically, and libgcc.a's helpers are under the GCC Runtime Library
    # Exception, which asks for none.
    if(TARGET tarrion_static)
        set(notices ${PROJECT_BINARY_DIR}/doc/THIRD-PARTY-NOTICES)
        tarrion_linked(tarrion_static -DOUTPUT=${notices}
            "-DTITLE=tarrion ${PROJECT_VERSION} for ${TARRION_SYSTEM}")
        install(TARGETS tarrion_static RUNTIME DESTINATION . COMPONENT tarball EXCLUDE_FROM_ALL)
        install(FILES ${manual} README.md LICENSE ${notices} DESTINATION .
            COMPONENT tarball EXCLUDE_FROM_ALL)
    endif()

    # The RPM, for Fedora, RHEL and SUSE: the static command too, so that
    # it needs nothing of the system, whatever its C library.
    if(TARGET tarrion_static AND "rpm" IN_LIST TARRION_KINDS)
        tarrion_find_tool(RPMBUILD rpmbuild rpm)
    endif()
    if(TARGET tarrion_static AND "rpm" IN_LIST TARRION_KINDS AND RPMBUILD)
        list(APPEND made rpm)
        install(TARGETS tarrion_static RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
            COMPONENT rpm EXCLUDE_FROM_ALL)
        install(FILES ${debian}/tarrion.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT rpm EXCLUDE_FROM_ALL)
        install(FILES README.md ${notices} DESTINATION ${CMAKE_INSTALL_DOCDIR}
            COMPONENT rpm EXCLUDE_FROM_ALL)
        install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/tarrion
            COMPONENT rpm EXCLUDE_FROM_ALL)
        set(rpm_doc /usr/${CMAKE_INSTALL_DOCDIR})
        set(CPACK_RPM_USER_FILELIST
            "%doc ${rpm_doc}/README.md" "%doc ${rpm_doc}/THIRD-PARTY-NOTICES"
            "%license /usr/${CMAKE_INSTALL_DATAROOTDIR}/licenses/tarrion/LICENSE")
        # RPM's name for the Debian architecture (armel is armv5tel).
        tarrion_cell(CPACK_RPM_PACKAGE_ARCHITECTURE architectures ${TARRION_ARCH} rpm)
        set(CPACK_RPM_COMPONENT_INSTALL ON)
        set(CPACK_RPM_PACKAGE_RELEASE 1)
        set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
        set(CPACK_RPM_PACKAGE_LICENSE ${CPACK_TARRION_LICENSE})
        set(CPACK_RPM_PACKAGE_AUTOREQPROV OFF)
        set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
        # The system's folders are the filesystem package's, not this one's.
        set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
            /usr/share/man /usr/share/man/man1 /usr/share/licenses)
        configure_file(cmake/rpm/changelog.in ${PROJECT_BINARY_DIR}/rpm/changelog @ONLY)
        set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm/changelog)
        # The same bytes from every build of a commit: the build time and
        # every file's time from SOURCE_DATE_EPOCH, no host name. The
        # program is packaged as built and stripped by cpack: rpmbuild's own
        # strip and its build-id links are the host's, not the target's.
        # rpm expands a definition's macros: each % doubled stands for itself.
        string(REPLACE "%" "%%" packager "${CPACK_PACKAGE_CONTACT}")
        string(JOIN "\n" CPACK_RPM_SPEC_MORE_DEFINE
            "%define packager ${packager}"
            "%define _buildhost reproducible"
            "%define use_source_date_epoch_as_buildtime 1"
            "%define clamp_mtime_to_source_date_epoch 1"
            "%define _build_id_links none"
            "%define debug_package %{nil}"
            "%define __os_install_post %{nil}"
            "%define _binary_payload w9.gzdio")
    endif()

    # The Arch Linux package, for the architectures that an Arch port takes:
    # made by makepkg of the tarball, once cpack has made the tarball
    # (cmake/pacman.cmake), beside it in packages/; unshare and mount give
    # makepkg a /tmp of its own. pacman_needs, what it needs, its checks need.
    set(pacman_needs TARRION_MUSL)
    set(pacman_found FALSE)
    if(TARGET tarrion_static AND "pacman" IN_LIST TARRION_KINDS)
        foreach(tool makepkg fakeroot bsdtar zstd setpriv unshare mount)
            string(TOUPPER ${tool} name)
            tarrion_find_tool(${name} ${tool} pacman)
            list(APPEND pacman_needs ${name})
        endforeach()
        # That /tmp is a mount namespace of makepkg's
        # (cmake/pacman/private-tmp.cmake), which the system may forbid: as
        # another user than root, in a user namespace, by an unshare with
        # --map-user (util-linux 2.38). Tried as makepkg runs, running true.
        if(UNSHARE AND MOUNT)
            execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
            set(probe ${PROJECT_BINARY_DIR}/private-tmp)
            file(MAKE_DIRECTORY ${probe})
            execute_process(COMMAND ${CMAKE_COMMAND} -DTMP=${probe} -DUNSHARE=${UNSHARE}
                -DMOUNT=${MOUNT} -DRUN=true -P ${PROJECT_SOURCE_DIR}/cmake/pacman/private-tmp.cmake
                RESULT_VARIABLE unshare_failed OUTPUT_QUIET ERROR_VARIABLE unshare_said)
            file(REMOVE_RECURSE ${probe})
            set(PRIVATE_TMP TRUE)
            if(NOT unshare_failed EQUAL 0)
                set(PRIVATE_TMP FALSE)
            endif()
            string(REGEX REPLACE "[ \n]+" " " unshare_said "${unshare_said}")
            tarrion_need_allowed(PRIVATE_TMP "as user ${uid}, makepkg's /tmp of its own needs "
                "'${UNSHARE} --mount' (in a user namespace, as another user than root), which "
                "fails here (exit ${unshare_failed}): ${unshare_said}")
            list(APPEND pacman_needs PRIVATE_TMP)
            if(NOT PRIVATE_TMP)
                message(STATUS "No Arch Linux package: ${PRIVATE_TMP_WHY}")
            endif()
        endif()
        tarrion_need_all(pacman_found ${pacman_needs})
    endif()
    if(pacman_found)
        list(APPEND made pacman)
        tarrion_cell(CPACK_TARRION_PACMAN_ARCH architectures ${TARRION_ARCH} pacman)
        tarrion_cell(triplet architectures ${TARRION_ARCH} triplet)
        # The values of the PKGBUILD and makepkg.conf, which makepkg sources
        # with bash, that are known now, quoted now: one that cannot be
        # stops the configure. cmake/pacman.cmake quotes the rest.
        tarrion_bash_quote(CPACK_TARRION_BASH_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")
        tarrion_bash_quote(CPACK_TARRION_BASH_URL "${TARRION_URL}")
        tarrion_bash_quote(CPACK_TARRION_BASH_CONTACT "${CPACK_PACKAGE_CONTACT}")
        tarrion_bash_quote(CPACK_TARRION_BASH_LICENSE "${CPACK_TARRION_LICENSE}")
        tarrion_bash_quote(CPACK_TARRION_BASH_ARCH "${CPACK_TARRION_PACMAN_ARCH}")
        tarrion_bash_quote(CPACK_TARRION_BASH_TRIPLET "${triplet}")
        set(CPACK_TARRION_MAKEPKG ${MAKEPKG})
        set(CPACK_TARRION_SETPRIV ${SETPRIV})
        set(CPACK_TARRION_UNSHARE ${UNSHARE})
        set(CPACK_TARRION_MOUNT ${MOUNT})
        list(APPEND CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/pacman.cmake)
    endif()

    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TARRION_ARCH})

    list(APPEND made deb)
    if(TARGET tarrion_static)
        list(APPEND made tarball)
    endif()
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL runtime deb)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
        OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

# Of the kinds to make, in the table's order, those made; and for each
# generator, the program that its packages hold, TARRION_PROGRAMS beside
# CPACK_TARRION_GENERATORS (for the checks too), and its components, for
# their bills of materials (cmake/sbom.cmake): CPACK_TARRION_LINKED, for
# cpack gives each run its generator alone.
set(TARRION_MADE "")
set(CPACK_GENERATOR "")
set(TARRION_PROGRAMS "")
foreach(kind IN LISTS TARRION_KINDS)
    if(NOT kind IN_LIST made)
        continue()
    endif()
    list(APPEND TARRION_MADE ${kind})
    tarrion_cell(kind_generator package-kinds ${kind} generator)
    if(NOT kind_generator IN_LIST CPACK_GENERATOR)
        list(APPEND CPACK_GENERATOR ${kind_generator})
        tarrion_cell(kind_program package-kinds ${kind} program)
        list(APPEND TARRION_PROGRAMS ${kind_program})
    endif()
endforeach()
set(CPACK_TARRION_GENERATORS ${CPACK_GENERATOR})
set(CPACK_TARRION_LINKED ${TARRION_PROGRAMS})
list(TRANSFORM CPACK_TARRION_LINKED PREPEND ${PROJECT_BINARY_DIR}/notices/)
list(TRANSFORM CPACK_TARRION_LINKED APPEND .linked.json)
list(APPEND CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/sbom.cmake)
configure_file(cmake/CPackProject.cmake.in ${PROJECT_BINARY_DIR}/CPackProject.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProject.cmake)

# Nothing to make is no cpack: CPack's own module would make its defaults.
if(CPACK_GENERATOR)
    include(CPack)
endif()
