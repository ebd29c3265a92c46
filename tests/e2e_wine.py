"""The end-to-end suites of the Windows program under Wine: the stand-in
clock set while the exe polls, and what a killed run of that suite leaves."""

import glob
import os
import subprocess
import sys
import tempfile
import time
import unittest

import wine
from processes import become_subreaper  # wine put shared/ on the path
from harness import OPTS
from wine import own
from stand_in import follow

# The runner, which a test starts again with the clock suite alone.
E2E = os.path.join(os.path.dirname(os.path.abspath(__file__)), "e2e.py")


class WindowsClockTest(unittest.TestCase):
    """The Windows program under Wine, against a wall clock that the test
    sets while the program polls: past 2038 and 2106, forward and back."""

    T = 1_700_000_000.5
    # The whole second, after T, in which the FILETIME's low 32 bits wrap, as
    # they do every 2^32 ticks (429.4967296 s).
    TICKS_TO_1970 = 116_444_736_000_000_000
    WRAP = (((TICKS_TO_1970 + int(T) * 10**7) // 2**32 + 1) * 2**32 - TICKS_TO_1970) // 10**7
    # (arguments, readings): the first reading is the start; the program must
    # still be running after each of them but the last, and end soon after
    # the last. A .5 fraction makes each whole second unambiguous.
    CASES = {
        "crosses 2^31": (["3"], [2**31 - 2.5, 2**31 - 1.5, 2**31 - 0.5, 2**31 + 0.5]),
        "crosses 2^32": (["3"], [2**32 - 2.5, 2**32 - 1.5, 2**32 - 0.5, 2**32 + 0.5]),
        "crosses 2^32 FILETIME ticks": (["3"], [WRAP - 1.5, WRAP - 0.5, WRAP + 0.5, WRAP + 1.5]),
        "set forward a day": (["60"], [T, T + 1, T + 86_401]),
        "set back 5 s": (["3"], [T, T + 2, T - 3, T + 2, T + 3]),
        "equality ends it": (["5"], [T, T + 4, T + 5]),
        "4294967298 waits 2": (["4294967298"], [T, T + 1, T + 2]),
    }

    def setUp(self):
        self.assertTrue(OPTS.stand_in_clock, "needs --stand-in-clock")

    def test_the_wait_follows_the_wall_clock(self):
        for name, (args, readings) in self.CASES.items():
            with self.subTest(name):
                self.assertEqual(follow(args, readings), (0, b"", b"", len(readings) - 1))


def wine_processes(prefix):
    return [f"{pid} {cmdline}" for pid, _, cmdline in wine.processes(prefix)]


class KilledClockSuiteTest(unittest.TestCase):
    """The clock suite killed mid-run, as a time-out kills it, leaves no Wine
    server, service or program of its prefix running once the server's
    persistence has passed; the prefix stays in the build tree for the next
    run."""

    # Both inside CTest's 300-s time-out, so that a slow run fails here and
    # says why rather than being killed: the suite's start, a new prefix's
    # included, and the end of what the kill left.
    POLL_LIMIT = 150
    BOUND = wine.PERSIST + 60

    def test_nothing_of_a_killed_clock_suite_keeps_running(self):
        # A suite killed before, this test's own above all, left its run's
        # files: only this suite's own may show that a program polls.
        prefix = OPTS.wine_prefix + ".suite"
        own.remove(prefix + ".run")
        seen = os.path.join(prefix + ".run", "*.seen.*")
        # What the suite leaves when it is killed comes to this process,
        # where it is found, and nothing of another run at the same path
        # in another root is.
        become_subreaper()
        with tempfile.TemporaryFile() as said:
            suite = subprocess.Popen([sys.executable, E2E] + OPTS.options
                                     + ["--exe-dir", OPTS.exe_dir + ".suite",
                                        "--wine-prefix", prefix, "e2e_wine.WindowsClockTest"],
                                     stdin=subprocess.DEVNULL, stdout=said, stderr=said)
            try:
                # Mid-run: a program is polling the suite's stand-in clock.
                deadline = time.monotonic() + self.POLL_LIMIT
                while not glob.glob(seen):
                    if suite.poll() is not None:
                        said.seek(0)
                        self.fail("the suite ended before a program polled:\n"
                                  + said.read().decode(errors="replace"))
                    self.assertLess(time.monotonic(), deadline, "no program polled the clock")
                    time.sleep(0.1)
                # The server went into the background: it is found all the same.
                running = wine.processes(prefix)
                self.assertIn(os.path.realpath(OPTS.wineserver), [exe for _, exe, _ in running],
                              "the suite's server is not among what it started")
                # Each of them, the server's services too, laid out as
                # wine.fixed_layout() has it.
                for pid, _, cmdline in running:
                    try:
                        with open(f"/proc/{pid}/personality") as f:
                            persona = int(f.read(), 16)
                    except OSError:
                        continue  # ended meanwhile
                    self.assertTrue(persona & wine.ADDR_NO_RANDOMIZE,
                                    f"{pid} {cmdline} is laid out at random")
            finally:
                suite.kill()
                suite.wait()
        deadline = time.monotonic() + self.BOUND
        while wine_processes(prefix):
            if time.monotonic() > deadline:
                self.fail(f"still running {self.BOUND} s after the kill:\n"
                          + "\n".join(wine_processes(prefix)))
            time.sleep(1)
        wine.forget(prefix)
