#!/usr/bin/env python3
"""The two readers of the tables, CMake's tarrion_cell and Python's row,
read every table (cmake/*.txt, tests/imports-*.txt) alike, and read each
case below as the grammar means it: what it allows (comments, indented or
not; lines of blanks; tabs and runs of blanks; a last column of several
fields; a last line without a newline; lines ended by CR LF) as rows, and
what it forbids (a repeated key, a row short of its columns, a field of
other characters) as an error naming the table, the line and the key. And
the rules that derive values from the tables, which CMake asks
shared/tables.py for.

    check_tables.py --source DIR --cmake CMAKE
"""

import argparse
import glob
import os
import subprocess
import sys
import tempfile
import unittest

OPTS = argparse.Namespace()

HEADER = "name kind rest\n"
ONE = "one name one\none kind a\none rest b c\n"
# Each case: a table's text, and what each reader says of it: its rows,
# KEY COLUMN VALUE, or the line and the key of its error.
CASES = {
    "comments": (HEADER + "# one\n  # two\none a b c\n\t# three ; [ \" \\\n",
                 ONE),
    "blank lines": ("\n \t \n" + HEADER + "\n  \n\t\none a b c\n\n", ONE),
    "tabs and blanks": ("name\tkind   rest\n  one\t a \t b  c  \n", ONE),
    "a last line without a newline": (HEADER + "one a b c", ONE),
    "a comment last, without a newline": (HEADER + "one a b c\n# end", ONE),
    "a repeated key": (HEADER + "one a b\ntwo c d\none e f\n", (4, "one")),
    "a repeated key, last, without a newline": (HEADER + "one a b\none e f", (3, "one")),
    "a short row": (HEADER + "one a b\ntwo c\n", (3, "two")),
    "a short row, last, without a newline": (HEADER + "one a", (2, "one")),
    "a semicolon": (HEADER + "one a b;c\n", (2, "one")),
    "a bracket": (HEADER + "one a [b c]\n", (2, "one")),
    "a backslash": (HEADER + "one a b\\\n", (2, "one")),
    "a quote": (HEADER + "one \"a\" b\n", (2, "one")),
    "lines ended by CR LF": (HEADER.replace("\n", "\r\n") + "one a b c\r\n", ONE),
    "a carriage return": (HEADER + "one a b\rc\n", (2, "one")),
    "a letter of no ASCII": (HEADER + "one a b\n\u00e9t\u00e9 a b\n", (3, "\u00e9t\u00e9")),
    "in the header": ("name kind; rest\none a b\n", (1, "name")),
}

# Each command of shared/tables.py that is refused: its status, and what
# its standard error says.
REFUSED = {
    ("kinds", "linux"): (2, "tables.py kinds MAKES ARCH"),
    ("kinds", "linux", "nosuch"): (2, "cmake/architectures.txt has no architecture nosuch"),
    ("packages", "nosuch", "cross"): (2, "cmake/architectures.txt has no architecture nosuch"),
    ("packages", "-", "nosuch"): (2, "part-groups.txt have no part nosuch"),
    ("bom", "a.deb", "a.rpm"): (2, "tables.py FILE"),
    ("nosuch",): (2, "no table nosuch: "),
    ("--help",): (2, "tables.py FILE"),
}


def readers(path):
    """Each reader's command that prints every row of the table at PATH."""
    return {
        "cmake": [OPTS.cmake, f"-DTABLE={path}", "-P",
                  os.path.join(OPTS.source, "cmake/TarrionTables.cmake")],
        "python": [sys.executable, os.path.join(OPTS.source, "shared/tables.py"), path],
    }


def read(path):
    """{reader: (status, standard output, standard error with its lines
    joined, as CMake folds a long message)}"""
    said = {}
    for name, command in readers(path).items():
        run = subprocess.run(command, capture_output=True, text=True)
        said[name] = (run.returncode, run.stdout, " ".join(run.stderr.split()))
    return said


class TablesTest(unittest.TestCase):
    def test_every_table_read_alike(self):
        tables = sorted(glob.glob(os.path.join(OPTS.source, "cmake", "*.txt"))
                        + glob.glob(os.path.join(OPTS.source, "tests", "imports-*.txt")))
        self.assertGreaterEqual(len(tables), 10)
        for path in tables:
            with self.subTest(os.path.basename(path)):
                seen = read(path)
                self.assertEqual(seen["python"][0], 0, seen)
                self.assertTrue(seen["python"][1], "nothing read")
                self.assertEqual(seen["cmake"][:2], seen["python"][:2])

    def test_each_case_read_as_the_grammar_means(self):
        with tempfile.TemporaryDirectory() as folder:
            for case, (text, wanted) in CASES.items():
                path = os.path.join(folder, case.replace(" ", "-") + ".txt")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                for reader, (status, rows, error) in read(path).items():
                    with self.subTest(case, reader=reader):
                        if isinstance(wanted, str):
                            self.assertEqual((status, rows), (0, wanted), error)
                        else:
                            number, key = wanted
                            self.assertNotEqual(status, 0, rows)
                            self.assertIn(f"{path}:{number}: the row {key} ", error)


class RulesTest(unittest.TestCase):
    """The rules, on the tables as they are: what can go wrong in each."""

    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, os.path.join(OPTS.source, "shared"))
        import tables
        cls.tables = tables

    def test_kinds_of_a_platform_for_an_architecture(self):
        kinds_of = self.tables.kinds_of
        self.assertEqual(kinds_of("linux", "amd64"), "deb,tarball,rpm,pacman")
        # No Arch Linux port takes armel.
        self.assertEqual(kinds_of("linux", "armel"), "deb,tarball,rpm")
        self.assertEqual(kinds_of("deb,tarball", "armel"), "deb,tarball")
        self.assertEqual(kinds_of("windows", "-"), "zip,msi")
        self.assertEqual(kinds_of("-", "-"), "-")
        self.assertEqual(kinds_of("linux", "-"), kinds_of("linux", self.tables.native()))

    def test_packages_on_each_debian(self):
        packages = self.tables.debian_packages
        # {gcc} from the release's own gcc; where debian.txt does not know
        # the release, only those names are left out.
        self.assertEqual(packages("i386", ["m32"], "12"),
                         [("gcc-12-multilib", None), ("linux-libc-dev:i386", None)])
        self.assertEqual(packages("i386", ["m32"], "99"), [("linux-libc-dev:i386", None)])
        # A part from a later release is named, with that release; testing
        # is later than every release.
        self.assertEqual(packages("-", ["sbom"], "12"),
                         [("python3-cyclonedx-lib", "13"), ("python3-jsonschema", "13"),
                          ("python3-packageurl", "13")])
        self.assertEqual(packages("-", ["sbom"], ""),
                         [("python3-cyclonedx-lib", None), ("python3-jsonschema", None),
                          ("python3-packageurl", None)])
        self.assertEqual(packages("armhf", ["cross", "musl-arch"], "13"),
                         [("g++-arm-linux-gnueabihf", None), ("musl-dev:armhf", None)])

    def test_codename_of_each_debian(self):
        self.assertRegex(self.tables.codename(self.tables.release_debian()), "^[a-z]+$")
        # Testing has no number; a Debian that debian.txt does not know, no row.
        for debian, named in (("", "Debian testing"), ("99", "Debian 99")):
            with self.subTest(debian), self.assertRaises(SystemExit) as ended:
                self.tables.codename(debian)
            self.assertEqual(str(ended.exception.code),
                             f"cmake/debian.txt has no {named}, so no code name")

    def test_builds_of_each_architecture(self):
        builds = self.tables.builds()
        self.assertNotIn("linux-amd64", builds)
        # Debian 12 has no musl for riscv64: its build begins later.
        self.assertEqual(builds["linux-riscv64"]["first"], "13")
        self.assertEqual(builds["linux-armel"]["makes"], "deb,tarball,rpm")
        self.assertTrue(builds["linux-arm64"]["parts"].endswith(" cross qemu"))

    def test_bills_of_materials(self):
        bom_of = self.tables.bom_of
        self.assertEqual(bom_of("tarrion_1.0.0_amd64.deb"), "tarrion_1.0.0_amd64.deb.cdx.json")
        self.assertEqual(bom_of("t-1-x86_64.pkg.tar.zst"), "t-1-x86_64.pkg.tar.zst.cdx.json")
        for name in ("tarrion.deb.cdx.json", "tarrion", "tarrion.txt", ""):
            with self.subTest(name):
                self.assertIsNone(bom_of(name))
        self.assertEqual(self.tables.endings_of("zip"), [".zip", ".zip.cdx.json"])

    def test_what_cmake_is_told(self):
        """The commands that CMake runs (cmake/TarrionTools.cmake, and
        cmake/sbom.cmake in cpack's run)."""
        command = [sys.executable, os.path.join(OPTS.source, "shared/tables.py")]
        kinds = subprocess.run(command + ["kinds", "linux", "armel"], check=True,
                               capture_output=True, text=True).stdout
        self.assertEqual(kinds, "deb,tarball,rpm\n")
        for name, said in (("a.rpm", "a.rpm.cdx.json\n"), ("a.rpm.sig", "-\n")):
            bom = subprocess.run(command + ["bom", name], check=True, capture_output=True,
                                 text=True).stdout
            self.assertEqual(bom, said)
        named = subprocess.run(command + ["packages", "arm64", "cross", "sbom"], check=True,
                               capture_output=True, text=True).stdout.splitlines()
        self.assertEqual(named[0], "g++-aarch64-linux-gnu -")
        self.assertEqual([line.split()[0] for line in named[1:]],
                         ["python3-cyclonedx-lib", "python3-jsonschema", "python3-packageurl"])

    def test_what_the_commands_refuse(self):
        command = [sys.executable, os.path.join(OPTS.source, "shared/tables.py")]
        for args, (status, said) in REFUSED.items():
            with self.subTest(" ".join(args)):
                run = subprocess.run(command + list(args), capture_output=True, text=True)
                self.assertEqual((run.returncode, run.stdout), (status, ""))
                self.assertIn(said, run.stderr)
                self.assertNotIn("Traceback", run.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", required=True)
    _, rest = parser.parse_known_args(namespace=OPTS)
    sys.exit(not unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
             .result.wasSuccessful())
