#!/usr/bin/env python3
"""End-to-end tests of the built tarrion command.

    e2e.py --tarrion PATH [--target linux|windows] [--emulator=WORD...]
           [--stand-in-clock LIB | --stand-in-linked] [--strace STRACE]
           [--readelf READELF]
           [--wine-boot LOADER --wineserver WINESERVER [--exe-dir DIR]
            [--stand-in-clock LIB --stand-in-prefix DIR]]
           MODULE.TestClass...

The same suites run against the Linux binary, natively or under qemu-user
(the emulator's words are given one --emulator each), and, under Wine,
against the Windows one: e2e_common.py holds the suites of every build,
e2e_linux.py and e2e_wine.py those of one platform. tests/e2e.cmake alone
decides which classes run on which build, and gives each the options it
needs. Each platform has
its own stand-in clock: on Linux a timespec_get that scripts
every reading (e2e_linux.ClockTest), preloaded or, for the static program, linked
in; under Wine a stand-in for the host's realtime clock that the test steps
while the program polls (e2e_wine.WindowsClockTest).
Under Wine the emulator is the loader that runs the exe, and the prefix is
the one that WINEPREFIX and WINEARCH name, brought up by wine.py with the
loader that makes it and the server of the same Wine.
"""

import argparse
import os
import shutil
import sys
import tempfile
import unittest

import wine
from harness import OPTS


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tarrion", required=True)
    parser.add_argument("--target", choices=("linux", "windows"), default="linux")
    parser.add_argument("--emulator", action="append", default=[])
    parser.add_argument("--stand-in-clock")
    parser.add_argument("--stand-in-linked", action="store_true")
    parser.add_argument("--strace")
    parser.add_argument("--readelf")
    parser.add_argument("--wine-boot")
    parser.add_argument("--wineserver")
    parser.add_argument("--stand-in-prefix")
    parser.add_argument("--exe-dir")
    _, rest = parser.parse_known_args(namespace=OPTS)
    OPTS.options = [a for a in sys.argv[1:] if a not in rest]

    if OPTS.target == "windows":
        # Run the exe from a folder of its own: no DLL of the toolchain's
        # beside it may be what makes it work. Made anew in the build tree,
        # so that a run that is killed leaves nothing behind elsewhere.
        folder = OPTS.exe_dir or tempfile.mkdtemp(prefix="tarrion-exe-")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        OPTS.tarrion = shutil.copy(OPTS.tarrion, folder)
        os.environ.setdefault("WINEDEBUG", "-all")
        if not OPTS.stand_in_prefix:
            # The prefix's server and services may have ended since the
            # prefix was made, once idle for long enough.
            wine.start(OPTS.wine_boot, OPTS.wineserver)
    else:
        OPTS.tarrion = os.path.abspath(OPTS.tarrion)

    # The suites are named by module, as e2e_linux.ClockTest.
    prog = unittest.main(module=None, argv=[sys.argv[0], "-v"] + rest, exit=False)
    result = prog.result
    if OPTS.target == "windows":
        shutil.rmtree(os.path.dirname(OPTS.tarrion), ignore_errors=True)
    if not result.wasSuccessful() or not result.testsRun:
        sys.exit(1)
    if result.skipped:
        sys.exit(77)  # CTest's skipped; unittest has named the reason


if __name__ == "__main__":
    main()
