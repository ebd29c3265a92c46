# cmake -DTMP=FOLDER -DUNSHARE=UNSHARE -DMOUNT=MOUNT -DRUN=COMMAND
#       [-DKEEP=PATHS] -P private-tmp.cmake:
# runs COMMAND (a list) as the user who runs this, with FOLDER for its
# /tmp, in a mount namespace of its own; a failed COMMAND fails it. Each of
# PATHS (a list of folders of the machine's /tmp, each with its empty
# mount point at the same place in FOLDER) stays seen where it was: a
# build tree in /tmp, which COMMAND reads.
# Nothing that anyone left in the machine's /tmp is seen, nothing bound is
# seen outside, and the mount goes with the namespace, when COMMAND ends or
# is killed. As another user than root, the namespace's user namespace
# maps that user to root, to mount, and COMMAND runs in one more that maps
# them back.
#
# It runs unshare, which runs this again in the namespace (-DOUTSIDE, the
# namespace that it was run in: never the one that it binds in).
# cmake/pacman.cmake runs makepkg so; the Arch Linux package's check runs
# cpack so, in a /tmp of its own that it plants in.

if(NOT IS_DIRECTORY "${TMP}" OR NOT UNSHARE OR NOT MOUNT OR NOT DEFINED RUN)
    message(FATAL_ERROR "private-tmp.cmake: -DTMP=FOLDER -DUNSHARE=UNSHARE -DMOUNT=MOUNT"
        " -DRUN=COMMAND -P private-tmp.cmake")
endif()
file(READ_SYMLINK /proc/self/ns/mnt namespace)

if(NOT DEFINED OUTSIDE)
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND id -g OUTPUT_VARIABLE gid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(uid EQUAL 0)
        set(unshare ${UNSHARE} --mount)
        set(inside ${RUN})
    else()
        set(unshare ${UNSHARE} --map-root-user --mount)
        set(inside ${UNSHARE} --map-user=${uid} --map-group=${gid} ${RUN})
    endif()
    execute_process(
        COMMAND ${unshare} ${CMAKE_COMMAND} -DTMP=${TMP} -DUNSHARE=${UNSHARE} -DMOUNT=${MOUNT}
            "-DRUN=${inside}" "-DKEEP=${KEEP}" -DOUTSIDE=${namespace}
            -P ${CMAKE_CURRENT_LIST_FILE}
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "private-tmp.cmake: ${UNSHARE} and what it ran failed: ${failed}")
    endif()
elseif(namespace STREQUAL OUTSIDE)
    message(FATAL_ERROR "private-tmp.cmake: in the mount namespace that it was run in")
else()
    # unshare has made every mount of the namespace private.
    foreach(kept IN LISTS KEEP)
        file(RELATIVE_PATH inside_tmp /tmp ${kept})
        execute_process(COMMAND ${MOUNT} --bind ${kept} ${TMP}/${inside_tmp}
            RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "private-tmp.cmake: cannot keep ${kept}: ${failed}")
        endif()
    endforeach()
    # With what is kept, bound into it.
    execute_process(COMMAND ${MOUNT} --rbind ${TMP} /tmp RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "private-tmp.cmake: cannot bind ${TMP} onto /tmp: ${failed}")
    endif()
    execute_process(COMMAND ${RUN} RESULT_VARIABLE failed)
    if(failed)
        list(JOIN RUN " " shown)
        message(FATAL_ERROR "private-tmp.cmake: ${shown}: ${failed}")
    endif()
endif()
