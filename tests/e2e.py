#!/usr/bin/env python3
"""End-to-end tests of the built tarrion command.

    e2e.py --tarrion PATH [--target linux|windows] [--emulator=WORD...]
           [--stand-in-clock LIB | --stand-in-linked PATH] [--strace STRACE [--trace-waits]]
           [--readelf READELF]
           [--wine-boot LOADER --wineserver WINESERVER --wine-prefix DIR
            [--exe-dir DIR]]
           MODULE.TestClass...

The same suites run against the Linux binary, natively or under qemu-user
(the emulator's words are given one --emulator each), and, under Wine,
against the Windows one: e2e_common.py holds the suites of every build,
e2e_linux.py and e2e_wine.py those of one platform. tests/e2e.cmake alone
decides which classes run on which build, and gives each the options it
needs. Each platform has its own stand-in clock, which stand_in.py drives
the same way on both: on Linux a timespec_get that scripts every reading,
preloaded or, for the static program, linked into a copy of it (PATH);
under Wine a stand-in for the host's realtime clock that the test sets
while the program polls.
Under Wine the emulator is the loader that runs the exe, and the suite
runs in a prefix of its own, DIR, of the kind that WINEARCH names, brought
up by wine.py with the loader that makes it and the server of the same
Wine, without the stand-in clock, and ended after the suite.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import wine
from harness import OPTS, command
from wine import own


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tarrion", required=True)
    parser.add_argument("--target", choices=("linux", "windows"), default="linux")
    parser.add_argument("--emulator", action="append", default=[])
    parser.add_argument("--stand-in-clock")
    parser.add_argument("--stand-in-linked")
    parser.add_argument("--strace")
    parser.add_argument("--trace-waits", action="store_true")
    parser.add_argument("--readelf")
    parser.add_argument("--wine-boot")
    parser.add_argument("--wineserver")
    parser.add_argument("--wine-prefix")
    parser.add_argument("--exe-dir")
    _, rest = parser.parse_known_args(namespace=OPTS)
    OPTS.options = [a for a in sys.argv[1:] if a not in rest]

    # Wine reads a Linux program's arguments in the locale's encoding.
    os.environ["LC_ALL"] = "C.UTF-8"
    if OPTS.target == "windows":
        # Run the exe from a folder of its own: no DLL of the toolchain's
        # beside it may be what makes it work. Made anew in the build tree,
        # so that a run that is killed leaves nothing behind elsewhere: the
        # one that a killed run left goes, as the tests' own.
        if OPTS.exe_dir:
            folder = OPTS.exe_dir
            own.remove(folder)
            own.make(folder)
        else:
            folder = tempfile.mkdtemp(prefix="tarrion-exe-")
            own.record(folder)
        OPTS.tarrion = shutil.copy(OPTS.tarrion, folder)
        os.environ.setdefault("WINEDEBUG", "-all")
        os.environ["WINEPREFIX"] = OPTS.wine_prefix
        # The stand-in clock's files.
        own.remove(OPTS.wine_prefix + ".run")
        own.make(OPTS.wine_prefix + ".run")
        wine.start(OPTS.wine_boot, OPTS.wineserver, anew=True)
        # The exe's first run in a prefix is its slowest: not a test's.
        subprocess.run(command([]), timeout=120, **wine.QUIET)
    else:
        OPTS.tarrion = os.path.abspath(OPTS.tarrion)

    # The suites are named by module, as e2e_linux.ClockTest.
    prog = unittest.main(module=None, argv=[sys.argv[0], "-v"] + rest, exit=False)
    result = prog.result
    if OPTS.target == "windows":
        wine.stop(OPTS.wineserver)
        own.remove(os.path.dirname(OPTS.tarrion))
        own.remove(OPTS.wine_prefix + ".run")
    if not result.wasSuccessful() or not result.testsRun:
        sys.exit(1)
    if result.skipped:
        sys.exit(77)  # CTest's skipped; unittest has named the reason


if __name__ == "__main__":
    main()
