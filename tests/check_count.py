#!/usr/bin/env python3
"""scripts/count.py on CTest's results of a run in which one test passed,
one failed and one skipped itself: alone it counts the skipped one as
skipped; with --ci, as under CI, as failed, and names it.

    check_count.py --count SCRIPT
"""

import argparse
import os
import subprocess
import sys
import tempfile
import unittest

OPTS = argparse.Namespace()
RESULTS = """<?xml version="1.0" encoding="UTF-8"?>
<Site><Testing>
<Test Status="passed"><Name>unit.a</Name></Test>
<Test Status="failed"><Name>unit.b</Name></Test>
<Test Status="notrun"><Name>unit.c</Name>
<Results><Measurement><Value>skipped: install the Debian packages x
</Value></Measurement></Results></Test>
</Testing></Site>
"""


class CountTest(unittest.TestCase):
    def count(self, *how):
        with tempfile.TemporaryDirectory() as build:
            os.makedirs(os.path.join(build, "Testing", "20261225-0000"))
            with open(os.path.join(build, "Testing", "TAG"), "w") as f:
                f.write("20261225-0000\nExperimental\n")
            with open(os.path.join(build, "Testing", "20261225-0000", "Test.xml"), "w") as f:
                f.write(RESULTS)
            return subprocess.run([sys.executable, OPTS.count, *how, build],
                                  capture_output=True, text=True, check=True).stdout

    def test_counts(self):
        cases = [((), "1 1 1\nnot run: unit.c (skipped: install the Debian packages x)\n"),
                 (("--ci",), "1 2 0\nfailed, for under CI every test must run: unit.c "
                  "(skipped: install the Debian packages x)\n")]
        for how, wanted in cases:
            with self.subTest(how):
                self.assertEqual(self.count(*how), wanted)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", required=True)
    _, rest = parser.parse_known_args(namespace=OPTS)
    sys.exit(not unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
             .result.wasSuccessful())
