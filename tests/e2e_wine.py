"""The end-to-end suites of the Windows program under Wine: the stand-in
clock set while the exe polls, and what a killed run of that suite leaves."""

import glob
import os
import shutil
import subprocess
import sys
import time
import unittest

import wine
from harness import OPTS, command, die_with_parent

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
    # still be running after each of the others but the last, and end soon
    # after the last. A .5 fraction makes each whole second unambiguous.
    CASES = {
        "crosses 2^31": (["3"], [2**31 - 2.5, 2**31 - 1.5, 2**31 - 0.5, 2**31 + 0.5]),
        "crosses 2^32": (["3"], [2**32 - 2.5, 2**32 - 1.5, 2**32 - 0.5, 2**32 + 0.5]),
        "crosses 2^32 FILETIME ticks": (["3"], [WRAP - 1.5, WRAP - 0.5, WRAP + 0.5, WRAP + 1.5]),
        "set forward a day": (["60"], [T, T + 1, T + 86_401]),
        "set back 5 s": (["3"], [T, T + 2, T - 3, T + 2, T + 3]),
        "equality ends it": (["5"], [T, T + 4, T + 5]),
        "4294967298 waits 2": (["4294967298"], [T, T + 1, T + 2]),
    }
    # How long the program gets to show that it has seen a reading, and to
    # end after the last: loose bounds for a loaded machine.
    SEEN_LIMIT = 60.0
    END_LIMIT = 10.0

    @classmethod
    def setUpClass(cls):
        assert OPTS.stand_in_clock and OPTS.stand_in_prefix, "needs --stand-in-clock and --stand-in-prefix"
        # A prefix of its own, of the same kind, in the build tree and
        # reused, whose server and services run without the stand-in:
        # started by a preloaded process, they would read the stand-in clock
        # too. The server stays up while the suite runs and ends
        # wine.PERSIST seconds after its last process.
        cls.env = dict(os.environ, WINEPREFIX=OPTS.stand_in_prefix)
        cls.tmp = OPTS.stand_in_prefix + ".run"
        shutil.rmtree(cls.tmp, ignore_errors=True)
        os.makedirs(cls.tmp)
        cls.clock = os.path.join(cls.tmp, "clock")
        wine.stop(OPTS.wineserver, cls.env)
        wine.start(OPTS.wine_boot, OPTS.wineserver, cls.env, check=True)
        subprocess.run(command([]), env=cls.env, timeout=120, **wine.QUIET)

    @classmethod
    def tearDownClass(cls):
        wine.stop(OPTS.wineserver, cls.env)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def set_clock(self, reading):
        new = self.clock + ".new"
        with open(new, "w") as f:
            f.write(f"{reading:.1f}\n")
        os.replace(new, self.clock)

    def wait_seen(self, p, ack, reading):
        deadline = time.monotonic() + self.SEEN_LIMIT
        while time.monotonic() < deadline and p.poll() is None:
            try:
                with open(ack) as f:
                    if f.read().strip() == f"{reading:.1f}":
                        return
            except FileNotFoundError:
                pass
            time.sleep(0.01)
        self.fail(f"reading {reading:.1f} not seen polling (status {p.poll()})")

    def test_the_wait_follows_the_wall_clock(self):
        for name, (args, readings) in self.CASES.items():
            with self.subTest(name):
                ack = os.path.join(self.tmp, "seen")
                self.set_clock(readings[0])
                env = dict(self.env, STAND_IN_CLOCK_FILE=self.clock, STAND_IN_CLOCK_ACK=ack,
                           LD_PRELOAD=OPTS.stand_in_clock)
                # Killed with the suite: against the stand-in clock it might
                # otherwise poll for ever.
                p = subprocess.Popen(command(args), env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, preexec_fn=die_with_parent)
                try:
                    ack += f".{p.pid}"
                    self.wait_seen(p, ack, readings[0])
                    for reading in readings[1:-1]:
                        self.set_clock(reading)
                        self.wait_seen(p, ack, reading)
                        time.sleep(0.2)
                        self.assertIsNone(p.poll(), f"ended at {reading:.1f}")
                    self.set_clock(readings[-1])
                    try:
                        out, err = p.communicate(timeout=self.END_LIMIT)
                    except subprocess.TimeoutExpired:
                        self.fail(f"still running {self.END_LIMIT} s after {readings[-1]:.1f}")
                finally:
                    p.kill()
                    p.communicate()
                self.assertEqual((p.returncode, out, err), (0, b"", b""))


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
        shutil.rmtree(OPTS.stand_in_prefix + ".run", ignore_errors=True)
        seen = os.path.join(OPTS.stand_in_prefix + ".run", "seen.*")
        suite = subprocess.Popen([sys.executable, E2E] + OPTS.options
                                 + ["--exe-dir", OPTS.exe_dir + ".suite", "e2e_wine.WindowsClockTest"],
                                 stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # Mid-run: a program is polling the suite's stand-in clock.
            deadline = time.monotonic() + self.POLL_LIMIT
            while not glob.glob(seen):
                self.assertIsNone(suite.poll(), "the suite ended before a program polled")
                self.assertLess(time.monotonic(), deadline, "no program polled the clock")
                time.sleep(0.1)
            self.assertTrue(wine_processes(OPTS.stand_in_prefix), "nothing was running to kill")
        finally:
            suite.kill()
            suite.wait()
        deadline = time.monotonic() + self.BOUND
        while wine_processes(OPTS.stand_in_prefix):
            if time.monotonic() > deadline:
                self.fail(f"still running {self.BOUND} s after the kill:\n"
                          + "\n".join(wine_processes(OPTS.stand_in_prefix)))
            time.sleep(1)
