#!/usr/bin/env python3
"""The two readers of the tables (CMake's tarrion_row and Python's row)
read every table of cmake/ alike, Python the builds that cmake/builds.txt
makes of them, and both read table.txt, a table written every way that the
grammar allows (indented comments, lines of blanks, tabs, runs of blanks, a
last column of several fields), as it means; a row short of its columns is
an error to each. Every table holds only what the grammar allows a field to
hold.

    check_tables.py --source DIR --cmake CMAKE
"""

import argparse
import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest

OPTS = argparse.Namespace()
HERE = os.path.dirname(os.path.abspath(__file__))

# A field is a run of these: no quote, backslash, semicolon or bracket,
# which one language or another would read as more than a character.
FIELD = re.compile(r"[A-Za-z0-9_.,:+{}/=<>()-]+")


def readers(path):
    """Each reader's command that prints every row of the table at PATH."""
    return {
        "cmake": [OPTS.cmake, f"-DTABLE={path}", "-P",
                  os.path.join(OPTS.source, "cmake/TarrionTables.cmake")],
        "python": [sys.executable, os.path.join(OPTS.source, "shared/tables.py"), path],
    }


def read(path):
    """{reader: (status, what it printed)}"""
    return {name: (r.returncode, r.stdout) for name, command in readers(path).items()
            for r in [subprocess.run(command, capture_output=True, text=True)]}


class TablesTest(unittest.TestCase):
    def test_every_table_read_alike(self):
        tables = sorted(glob.glob(os.path.join(OPTS.source, "cmake", "*.txt")))
        self.assertGreaterEqual(len(tables), 4)
        for path in tables:
            with self.subTest(os.path.basename(path)):
                seen = read(path)
                self.assertEqual(seen["python"][0], 0, seen)
                self.assertTrue(seen["python"][1], "nothing read")
                self.assertEqual(seen["cmake"], seen["python"])

    def test_every_build_read_alike(self):
        """Python's builds: each build, those of each architecture among
        them."""
        command = [sys.executable, os.path.join(OPTS.source, "shared/tables.py"), "builds"]
        said = subprocess.run(command, capture_output=True, text=True, check=True).stdout
        self.assertIn("linux-arm64 preset linux\nlinux-arm64 arch arm64\n", said)

    def test_every_field_as_the_grammar_allows(self):
        for path in glob.glob(os.path.join(OPTS.source, "cmake", "*.txt")):
            with open(path) as f:
                for number, line in enumerate(f, 1):
                    if line.lstrip(" \t").startswith("#"):
                        continue
                    for field in re.split(r"[ \t]+", line.strip(" \t\n")):
                        if field:
                            self.assertRegex(field, f"^{FIELD.pattern}$",
                                             f"{os.path.basename(path)}:{number}")

    def test_the_fixture_read_as_it_means(self):
        wanted = ("one name one\none kind a\none rest the rest\n"
                  "two name two\ntwo kind b\ntwo rest many fields here\n"
                  "three name three\nthree kind c\nthree rest x\n")
        for name, (status, said) in read(os.path.join(HERE, "table.txt")).items():
            with self.subTest(name):
                self.assertEqual((status, said), (0, wanted))

    def test_a_short_row_is_an_error(self):
        with tempfile.NamedTemporaryFile("w", suffix=".txt") as table:
            table.write("name kind rest\none a\n")
            table.flush()
            for name, (status, said) in read(table.name).items():
                with self.subTest(name):
                    self.assertNotEqual(status, 0, said)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", required=True)
    _, rest = parser.parse_known_args(namespace=OPTS)
    sys.exit(not unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
             .result.wasSuccessful())
