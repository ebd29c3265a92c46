# The Arch Linux package of a Linux build, made by makepkg from the files
# of its tarball: the PKGBUILD's sources, with their sums.
#
# Run by cpack after it makes each package (CPACK_POST_BUILD_SCRIPTS); it
# acts after the tarball, which gives the files and the CPACK_TARRION_*
# settings. The package goes where cpack puts the tarball next.
#
# makepkg writes the folders that it ran in into the package (.BUILDINFO),
# so it runs in one fixed folder for each architecture, wherever the build
# is: the same bytes from every build, the source archive's rebuild too.
# The lock keeps two builds of one architecture on a machine out of each
# other's way; its file is all that stays. makepkg refuses to run as root:
# there it runs as nobody. It prints that pacman has no database to read
# (there is none): the package's .BUILDINFO lists no installed package.

if(NOT CPACK_GENERATOR STREQUAL "TGZ")
    return()
endif()
set(tarball ${CPACK_PACKAGE_FILES})
list(FILTER tarball INCLUDE REGEX "\\.tar\\.gz$")
include(${CMAKE_CURRENT_LIST_DIR}/TarrionTables.cmake)
tarrion_row(pacman_kind package-kinds pacman)
set(arch ${CPACK_TARRION_PACMAN_ARCH})
set(package tarrion-${CPACK_PACKAGE_VERSION}-1-${arch}${pacman_kind_ENDING})

set(work /tmp/tarrion-makepkg-${arch})
file(LOCK ${work}.lock GUARD PROCESS TIMEOUT 600)
file(REMOVE_RECURSE ${work})
file(ARCHIVE_EXTRACT INPUT ${tarball} DESTINATION ${work}/files)
file(GLOB folder ${work}/files/*)

# The sources, as the PKGBUILD names them, with their sums.
set(sums "")
foreach(source tarrion tarrion.1 README.md LICENSE THIRD-PARTY-NOTICES)
    if(NOT EXISTS ${folder}/${source})
        message(FATAL_ERROR "pacman.cmake: ${tarball} holds no ${source}")
    endif()
    file(COPY ${folder}/${source} DESTINATION ${work})
    file(SHA256 ${folder}/${source} sum)
    string(APPEND sums "'${sum}' ")
endforeach()
file(REMOVE_RECURSE ${work}/files)
string(STRIP "${sums}" sums)
configure_file(${CMAKE_CURRENT_LIST_DIR}/pacman/PKGBUILD.in ${work}/PKGBUILD @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/pacman/makepkg.conf.in ${work}/makepkg.conf @ONLY)

set(as_user "")
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid EQUAL 0)
    execute_process(COMMAND chown -R nobody:nogroup ${work} RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "pacman.cmake: cannot give ${work} to nobody: ${failed}")
    endif()
    set(as_user ${CPACK_TARRION_SETPRIV} --reuid=nobody --regid=nogroup --clear-groups)
endif()
# Only what makepkg is told: no setting of the user's or the system's.
execute_process(
    COMMAND ${as_user} env -i PATH=/usr/bin:/bin HOME=${work} LC_ALL=C.UTF-8
        SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}
        BUILDDIR=${work}/build PKGDEST=${work}/out SRCDEST=${work}
        ${CPACK_TARRION_MAKEPKG} --config ${work}/makepkg.conf
            --nodeps --noconfirm --noprogressbar
    WORKING_DIRECTORY ${work}
    RESULT_VARIABLE failed)
if(failed OR NOT EXISTS ${work}/out/${package})
    file(REMOVE_RECURSE ${work})
    message(FATAL_ERROR "pacman.cmake: makepkg made no ${package}: ${failed}")
endif()
file(COPY ${work}/out/${package} DESTINATION ${CPACK_PACKAGE_DIRECTORY})
file(REMOVE_RECURSE ${work})
file(LOCK ${work}.lock RELEASE)
# For cmake/sbom.cmake, which runs next.
list(APPEND CPACK_TARRION_BESIDE ${CPACK_PACKAGE_DIRECTORY}/${package})
