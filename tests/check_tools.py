#!/usr/bin/env python3
"""A test is registered only where its tools were found: a configure of the
source tree with a tool's look-up pointed at nothing (its CMake variable
set empty), or with an unshare that fails as where user namespaces are
forbidden, lists none of the tests that need it, and says so, a line for
each; with TARRION_REQUIRE_TOOLS=ON it fails, naming what is missing.
The same configure with nothing taken away lists them all, and, on this
machine, passes with TARRION_REQUIRE_TOOLS=ON (else the test skips
itself, exit 77, naming what the machine lacks).

    check_tools.py --source DIR --cmake CMAKE --ctest CTEST
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

OPTS = argparse.Namespace()
# This test needs what each case takes away, too.
PACMAN = ["package.pacman", "package.pacman.planted", "unit.tools", "package.fields"]
# Each case: what is taken away, as CMake definitions ({false} is a program
# that fails as unshare does where user namespaces are forbidden); the tests
# that are then left out; what each one's line says, after its name; and
# what the configure's error says with TARRION_REQUIRE_TOOLS=ON.
CASES = [
    ("a check's own tool", ["-DLINTIAN="], ["package.deb", "unit.tools"],
     "left out: install the Debian packages lintian", "missing LINTIAN: install the Debian"
     " packages lintian"),
    ("a tool of a package's maker", ["-DMAKEPKG="], PACMAN,
     "left out: install the Debian packages makepkg", "missing MAKEPKG: install the Debian"
     " packages makepkg"),
    ("unshare", ["-DUNSHARE="], PACMAN,
     "left out: install the Debian packages makepkg", "missing UNSHARE: install the Debian"
     " packages makepkg"),
    ("user namespaces forbidden", ["-DUNSHARE={false}"], PACMAN,
     "left out: as user {uid}, makepkg's /tmp of its own needs '{false} ",
     "missing PRIVATE_TMP: as user {uid}, makepkg's /tmp of its own needs '{false} "),
]


def configure(definitions, require):
    """A configure of the source tree in a folder of its own, with those
    definitions: (status, its output, its error with blanks folded as CMake
    folds a long message, the tests that it lists)."""
    with tempfile.TemporaryDirectory(prefix="tarrion-tools.") as tree:
        run = subprocess.run(
            [OPTS.cmake, "-S", OPTS.source, "-B", tree,
             "-DTARRION_REQUIRE_TOOLS=" + ("ON" if require else "OFF"), *definitions],
            capture_output=True, text=True, stdin=subprocess.DEVNULL)
        listed = []
        if run.returncode == 0:
            shown = subprocess.run([OPTS.ctest, "--show-only=json-v1"], cwd=tree,
                                   capture_output=True, text=True, check=True).stdout
            listed = [test["name"] for test in json.loads(shown)["tests"]]
    return run.returncode, run.stdout, " ".join(run.stderr.split()), listed


def filled(text):
    return text.format(false=shutil.which("false"), uid=os.getuid())


class ToolsTest(unittest.TestCase):
    listed = []

    def test_all_listed_with_nothing_taken_away(self):
        for _, _, left_out, _, _ in CASES:
            for test in left_out:
                self.assertIn(test, self.listed)

    def test_left_out_and_said(self):
        for what, definitions, left_out, line, _ in CASES:
            with self.subTest(what):
                status, said, error, listed = configure(
                    [filled(d) for d in definitions], require=False)
                self.assertEqual(status, 0, error)
                lines = said.splitlines()
                for test in left_out:
                    self.assertNotIn(test, listed)
                    wanted = f"-- {test}: {filled(line)}"
                    self.assertEqual(len([x for x in lines if x.startswith(wanted)]), 1,
                                     f"no line {wanted!r} in:\n{said}")
                self.assertEqual(set(self.listed) - set(listed), set(left_out))
                self.assertEqual(set(listed) - set(self.listed), set())

    def test_an_error_where_tools_are_required(self):
        for what, definitions, _, _, named in CASES:
            with self.subTest(what):
                status, _, error, _ = configure([filled(d) for d in definitions],
                                                require=True)
                self.assertNotEqual(status, 0)
                self.assertIn(filled(named), error)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--ctest", required=True)
    _, rest = parser.parse_known_args(namespace=OPTS)
    status, _, error, ToolsTest.listed = configure([], require=True)
    if status != 0:
        print(f"skipped: this machine lacks what the build needs: {error}")
        sys.exit(77)
    sys.exit(not unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
             .result.wasSuccessful())
