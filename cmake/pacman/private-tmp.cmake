# cmake -DTMP=FOLDER -DMOUNT=MOUNT -DCOMMAND=COMMAND -P private-tmp.cmake:
# FOLDER bound onto /tmp, then COMMAND (a list), in the mount namespace of
# its own that unshare --mount made for it; a failed COMMAND fails it.
# Nothing that anyone left in the machine's /tmp is seen, and the mount
# goes with the namespace, when COMMAND ends or is killed.
#
# cmake/pacman.cmake runs makepkg so; the Arch Linux package's check runs
# cpack so, in a /tmp of its own that it plants in.

if(NOT IS_DIRECTORY "${TMP}" OR NOT MOUNT OR NOT COMMAND)
    message(FATAL_ERROR "private-tmp.cmake: -DTMP=FOLDER -DMOUNT=MOUNT -DCOMMAND=COMMAND"
        " -P private-tmp.cmake")
endif()

# Never the machine's own /tmp: where PID 1's mount namespace can be read
# (as root), this one must be another. Where it cannot be, this process
# has no power over PID 1's mounts.
execute_process(COMMAND readlink /proc/self/ns/mnt OUTPUT_VARIABLE mine
    OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND readlink /proc/1/ns/mnt OUTPUT_VARIABLE init
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(mine STREQUAL init)
    message(FATAL_ERROR "private-tmp.cmake: not in a mount namespace of its own (unshare --mount)")
endif()

execute_process(COMMAND ${MOUNT} --bind ${TMP} /tmp RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "private-tmp.cmake: cannot bind ${TMP} onto /tmp: ${failed}")
endif()
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE failed)
if(failed)
    list(JOIN COMMAND " " shown)
    message(FATAL_ERROR "private-tmp.cmake: ${shown}: ${failed}")
endif()
