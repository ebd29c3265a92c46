#!/usr/bin/env python3
"""Every script and helper given no arguments, or bad ones (junk, bytes
that are no UTF-8, a folder or file that is not there), says so and exits
2, with no traceback, and prints nothing on its standard output: a table of
cases. Each runs in an empty folder of its own, which it leaves empty.

    check_usage.py --source TOP
"""

import argparse
import glob
import os
import subprocess
import sys
import tempfile
import unittest

OPTS = argparse.Namespace()
JUNK = [[b"junk"], [b"\xff\xfe"], [b"--junk"]]
# (the script, run by python3 or, without .py, by sh; what it is given),
# beyond JUNK. A script whose command line is a command's, or that runs
# whole without one, is left out of that case: run takes tarrion's
# arguments, test, dist and release run whole with none.
CASES = {
    "scripts/count.py": [[], [b"--ci"], [b"--ci", b"no such folder"], [b".", b"."]],
    "scripts/rebuild.py": [[], [b"no such archive", b"default"], [b"ARCHIVE"],
                           [b"ARCHIVE", b"no-such-build"], [b"ARCHIVE", b"default"]],
    "scripts/fresh_hook.py": [[], [b"no such plan", b"."], [b"ARCHIVE", b"."]],
    "scripts/provenance.py": [[], [b"sign", b"KEY", b"no such envelope"],
                              [b"write", b"no such folder", b"--version", b"1", b"--commit",
                               b"c", b"--debian", b"12", b"--codename", b"x", b"--build", b"a",
                               b"--needs", b"b"]],
    "shared/tables.py": [[], [b"native", b"x"], [b"kinds", b"x"], [b"kinds", b"deb", b"no-arch"],
                         [b"packages"], [b"packages", b"no-arch", b"toolchain"],
                         [b"packages", b"-", b"no-part"], [b"\xff", b"x"]],
    "shared/purl.py": [[], [b"a", b""]],
    "scripts/fresh": [[]],
    "scripts/run": [[]],
    "scripts/test": [],
    "scripts/dist": [],
    "scripts/release": [[b"--sign"], [b"--sign", b"KEY", b"more"]],
}
NO_JUNK = {"scripts/run"}


def checks():
    """tests/check_*.py, each given none of what it needs."""
    return sorted(os.path.relpath(path, OPTS.source)
                  for path in glob.glob(os.path.join(OPTS.source, "tests", "check_*.py")))


class UsageTest(unittest.TestCase):
    def test_no_or_bad_arguments_draw_status_2_and_no_traceback(self):
        table = dict(CASES, **{check: [[]] for check in checks()})
        with tempfile.TemporaryDirectory(prefix="tarrion-usage-") as tmp:
            # A file that is no source archive, and no plan.
            archive = os.path.join(tmp, "tarrion-0.tar.gz")
            with open(archive, "wb") as f:
                f.write(b"\xff no archive\n")
            folder = os.path.join(tmp, "caller")
            os.mkdir(folder)
            for script, given in table.items():
                extra = [] if script in NO_JUNK else JUNK
                for arguments in given + extra:
                    arguments = [os.fsencode(archive) if a == b"ARCHIVE" else a
                                 for a in arguments]
                    with self.subTest(script=script, arguments=arguments):
                        path = os.path.join(OPTS.source, script)
                        runner = [sys.executable] if script.endswith(".py") else ["sh"]
                        run = subprocess.run([*runner, path, *arguments], cwd=folder,
                                             stdin=subprocess.DEVNULL, capture_output=True,
                                             timeout=120)
                        said = run.stderr.decode(errors="replace")
                        self.assertEqual(run.returncode, 2, said)
                        self.assertNotIn("Traceback", said)
                        self.assertTrue(said.strip(), "nothing said")
                        self.assertEqual(run.stdout, b"")
                        self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    _, rest = parser.parse_known_args(namespace=OPTS)
    OPTS.source = os.path.realpath(OPTS.source)
    sys.exit(not unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
             .result.wasSuccessful())
