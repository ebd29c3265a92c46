#!/usr/bin/env python3
"""scripts/count.py on CTest's results of a run in which one test passed,
one failed and one skipped itself: alone it counts the skipped one as
skipped; with --ci, as under CI, as failed, and names it; results written
before a run began are not that run's. And the counts as
.ci/run reads them from the file that a step's scripts/test wrote: none
from a file older than the step, or from none; a step that failed counts a
failure even where its tests did not.

    check_count.py --count SCRIPT
"""

import argparse
import importlib.util
import os
import subprocess
import sys
import tempfile
import time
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


def results_in(build):
    """RESULTS as CTest leaves them in the build folder BUILD."""
    os.makedirs(os.path.join(build, "Testing", "20261225-0000"))
    with open(os.path.join(build, "Testing", "TAG"), "w") as f:
        f.write("20261225-0000\nExperimental\n")
    with open(os.path.join(build, "Testing", "20261225-0000", "Test.xml"), "w") as f:
        f.write(RESULTS)


class CountTest(unittest.TestCase):
    def count(self, *how):
        with tempfile.TemporaryDirectory() as build:
            results_in(build)
            return subprocess.run([sys.executable, OPTS.count, *how, build],
                                  capture_output=True, text=True, check=True).stdout

    def test_counts(self):
        cases = [((), "1 1 1\nnot run: unit.c (skipped: install the Debian packages x)\n"),
                 (("--ci",), "1 2 0\nfailed, for under CI every test must run: unit.c "
                  "(skipped: install the Debian packages x)\n")]
        for how, wanted in cases:
            with self.subTest(how):
                self.assertEqual(self.count(*how), wanted)


def count_module():
    found = importlib.util.spec_from_file_location("count", OPTS.count)
    count = importlib.util.module_from_spec(found)
    found.loader.exec_module(count)
    return count


class BuildTest(unittest.TestCase):
    def test_results_of_an_earlier_run_are_none(self):
        """A build that failed before its tests ran leaves the results of
        the run before it, which are not this run's."""
        count = count_module()
        with tempfile.TemporaryDirectory() as build:
            results_in(build)
            now = time.time()
            cases = [(now - 60, {"passed": 1, "failed": 1, "skipped": 1}),
                     (now + 60, None)]
            for since, wanted in cases:
                with self.subTest(since=since - now):
                    self.assertEqual(count.of_build(build, False, since)[0], wanted)


class StepTest(unittest.TestCase):
    def test_a_steps_counts(self):
        count = count_module()
        written = {"passed": 5, "failed": 0, "skipped": 2}
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "counts.json")
            began = time.time() - 1
            self.assertIsNone(count.read(path, began))
            count.write(path, written)
            cases = [(count.read(path, began), 0, written),
                     (count.read(path, began), 1, dict(written, failed=1)),
                     (count.read(path, time.time() + 60), 0, count.NONE),
                     (count.read(path, time.time() + 60), 2, dict(count.NONE, failed=1)),
                     (dict(written, failed=3), 1, dict(written, failed=3))]
            for counts, status, wanted in cases:
                with self.subTest(counts=counts, status=status):
                    self.assertEqual(count.of_step(counts, status), wanted)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", required=True)
    _, rest = parser.parse_known_args(namespace=OPTS)
    sys.exit(not unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
             .result.wasSuccessful())
