# The clean Debian systems that CI and the release run in (scripts/fresh),
# interrupted, with a command that fails, a container that cannot start,
# awkward arguments, kept paths and command lines it refuses, and scripts/fresh
# and scripts/release interrupted at any moment with a stand-in for mmdebstrap
# (check_signals.py): the systems build's suite,
# proven on the machine that makes them, and so, in CI, in a fresh Debian
# 13 that is a machine of its own. It makes real systems, so it needs a
# checkout to clone, mmdebstrap and systemd-nspawn.

tarrion_find_tool(MMDEBSTRAP mmdebstrap fresh)
tarrion_find_tool(NSPAWN systemd-nspawn fresh)
tarrion_find_tool(GIT git git)
if(EXISTS ${PROJECT_SOURCE_DIR}/.git)
    set(check ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_fresh.py
        --fresh ${PROJECT_SOURCE_DIR}/scripts/fresh)
    tarrion_test(NAME systems.interrupt NEEDS Python3_FOUND MMDEBSTRAP NSPAWN GIT
        COMMAND ${check} InterruptTest)
    tarrion_test(NAME systems.failure NEEDS Python3_FOUND MMDEBSTRAP NSPAWN GIT
        COMMAND ${check} FailureTest ContainerTest UsageTest)
    tarrion_test(NAME systems.arguments NEEDS Python3_FOUND MMDEBSTRAP NSPAWN GIT
        COMMAND ${check} ArgumentsTest)
    tarrion_test(NAME systems.keep NEEDS Python3_FOUND MMDEBSTRAP NSPAWN GIT
        COMMAND ${check} KeepTest)
    tarrion_test(NAME systems.signals NEEDS Python3_FOUND GIT
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_signals.py
            --source ${PROJECT_SOURCE_DIR} RootScriptsTest)
endif()
