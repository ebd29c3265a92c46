# The clean Debian systems that CI and the release run in (scripts/fresh),
# interrupted: the systems build's one suite, proven where the systems are
# made, never inside one. It makes real systems, so it needs a checkout to
# clone, mmdebstrap and systemd-nspawn.

tarrion_find_tool(MMDEBSTRAP mmdebstrap fresh)
tarrion_find_tool(NSPAWN systemd-nspawn fresh)
tarrion_find_tool(GIT git git)
if(EXISTS ${PROJECT_SOURCE_DIR}/.git)
    tarrion_test(NAME systems.interrupt NEEDS Python3_FOUND MMDEBSTRAP NSPAWN GIT
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_interrupt.py
            --fresh ${PROJECT_SOURCE_DIR}/scripts/fresh)
endif()
