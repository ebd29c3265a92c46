# The Arch Linux package of a Linux build, made by makepkg from the build's
# tarball: the PKGBUILD's one source, with its SHA-256, which makepkg
# checks and unpacks.
#
# Run by cpack after it makes each package (CPACK_POST_BUILD_SCRIPTS); it
# acts in the run of the generator that cmake/package-kinds.txt gives the
# kind, the tarball's, which gives the tarball and the CPACK_TARRION_*
# settings. The package goes where cpack puts the tarball, next.
#
# makepkg writes the folder that it ran in into the package (.BUILDINFO),
# so it runs in one fixed folder for each architecture, wherever the build
# is: /tmp/tarrion-makepkg-ARCH, as makepkg sees it. That /tmp is not the
# machine's, where anyone could make the name first, but a folder of this
# run's own in cpack's, bound onto /tmp in a mount namespace of makepkg's
# (cmake/pacman/private-tmp.cmake): nothing that another user left in the
# machine's /tmp is seen, and builds of one architecture from two trees
# run at once apart. The folder goes on every way out but a kill, after
# which the next run removes it. makepkg refuses to run as root: there it
# runs as nobody; as another user, as that user. It prints that pacman has
# no database to read (there is none): .BUILDINFO lists no installed
# package.

include(${CMAKE_CURRENT_LIST_DIR}/TarrionBash.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/TarrionTables.cmake)
tarrion_cell(generator package-kinds pacman generator)
if(NOT CPACK_GENERATOR STREQUAL generator)
    return()
endif()
# The tarball, as cpack names it and its one top folder.
tarrion_cell(tarball_ending package-kinds tarball ending)
set(folder ${CPACK_PACKAGE_FILE_NAME})
set(source ${folder}${tarball_ending})
set(tarball ${CPACK_TOPLEVEL_DIRECTORY}/${source})
if(NOT tarball IN_LIST CPACK_PACKAGE_FILES)
    message(FATAL_ERROR "pacman.cmake: cpack made no ${tarball}: ${CPACK_PACKAGE_FILES}")
endif()
file(SHA256 ${tarball} sum)
set(arch ${CPACK_TARRION_PACMAN_ARCH})
tarrion_cell(ending package-kinds pacman ending)
set(package tarrion-${CPACK_PACKAGE_VERSION}-1-${arch}${ending})
# The PKGBUILD's and makepkg.conf's values that are known only now, for
# bash, as cmake/TarrionInstall.cmake quotes the rest.
tarrion_bash_quote(CPACK_TARRION_BASH_VERSION "${CPACK_PACKAGE_VERSION}")
tarrion_bash_quote(CPACK_TARRION_BASH_SOURCE "${source}")
tarrion_bash_quote(CPACK_TARRION_BASH_SUM "${sum}")
tarrion_bash_quote(CPACK_TARRION_BASH_FOLDER "${folder}")
tarrion_bash_quote(CPACK_TARRION_BASH_ENDING "${ending}")

# The private folder, which only this user can enter, holds the /tmp that
# makepkg sees; work is the fixed folder in it, as makepkg sees it, and
# here the same folder as this script does.
set(private ${CPACK_TOPLEVEL_DIRECTORY}/makepkg)
set(work /tmp/tarrion-makepkg-${arch})
string(REGEX REPLACE "^/tmp/" "${private}/tmp/" here ${work})

# Fails the run, the private folder removed first.
function(tarrion_pacman_fail text)
    file(REMOVE_RECURSE ${private})
    message(FATAL_ERROR "pacman.cmake: ${text}")
endfunction()

file(REMOVE_RECURSE ${private})
# Made only this user's as it is made: no one else may enter it meanwhile.
execute_process(COMMAND mkdir -m 700 -- ${private} RESULT_VARIABLE failed)
if(failed)
    tarrion_pacman_fail("cannot make ${private}: ${failed}")
endif()
file(MAKE_DIRECTORY ${here})
configure_file(${CMAKE_CURRENT_LIST_DIR}/pacman/PKGBUILD.in ${here}/PKGBUILD @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/pacman/makepkg.conf.in ${here}/makepkg.conf @ONLY)
# Where makepkg looks for a local source (SRCDEST).
file(COPY ${tarball} DESTINATION ${here})

execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(as_user "")
if(uid EQUAL 0)
    execute_process(COMMAND chown -R nobody:nogroup ${private}/tmp RESULT_VARIABLE failed)
    if(failed)
        tarrion_pacman_fail("cannot give ${private}/tmp to nobody: ${failed}")
    endif()
    set(as_user ${CPACK_TARRION_SETPRIV} --reuid=nobody --regid=nogroup --clear-groups)
endif()
# Only what makepkg is told: no setting of the user's or the system's.
set(makepkg ${as_user} env -i -C ${work} PATH=/usr/bin:/bin HOME=${work} LC_ALL=C.UTF-8
    SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}
    BUILDDIR=${work}/build PKGDEST=${work}/out SRCDEST=${work}
    ${CPACK_TARRION_MAKEPKG} --config ${work}/makepkg.conf --nodeps --noconfirm --noprogressbar)
execute_process(
    COMMAND ${CMAKE_COMMAND} -DTMP=${private}/tmp -DUNSHARE=${CPACK_TARRION_UNSHARE}
        -DMOUNT=${CPACK_TARRION_MOUNT} "-DRUN=${makepkg}"
        -P ${CMAKE_CURRENT_LIST_DIR}/pacman/private-tmp.cmake
    WORKING_DIRECTORY ${private}
    RESULT_VARIABLE failed)
if(failed OR NOT EXISTS ${here}/out/${package})
    tarrion_pacman_fail("makepkg made no ${package}: ${failed}")
endif()
file(COPY ${here}/out/${package} DESTINATION ${CPACK_PACKAGE_DIRECTORY})
file(REMOVE_RECURSE ${private})
# For cmake/sbom.cmake, which runs next.
list(APPEND CPACK_TARRION_BESIDE ${CPACK_PACKAGE_DIRECTORY}/${package})
