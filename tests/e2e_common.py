"""The end-to-end suites that every build runs: the usage, how the argument
reaches the conversion, and that a wait keeps a processor busy."""

import concurrent.futures
import glob
import math
import os
import subprocess
import tempfile
import time
import unittest

from harness import LATE_LIMIT, OPTS, START_LIMIT, command, host, run
from usage import USAGE


class UsageTest(unittest.TestCase):
    """The usage bytes (27, or 30 with CR LF on Windows), status 1 and
    nothing on standard error, to a pipe, a file, a full device and a
    closed standard output."""

    def test_no_argument_prints_usage_and_returns_1(self):
        p, took = run([])
        self.assertEqual((p.stdout, p.stderr, p.returncode), (USAGE[OPTS.target], b"", 1))
        self.assertLess(took, START_LIMIT[host()])

    def test_usage_whatever_standard_output_is(self):
        # To a file, as to a pipe, standard output is fully buffered: the
        # exit must flush it, and text mode translate it. Full or closed,
        # the status is still 1.
        with tempfile.TemporaryFile() as f, open("/dev/full", "wb") as full:
            for name, kw, out in [
                ("a file", dict(stdout=f), f),
                ("a full device", dict(stdout=full), None),
                ("closed", dict(stdout=None, preexec_fn=lambda: os.close(1)), None),
            ]:
                with self.subTest(stdout=name):
                    p, _ = run([], **kw)
                    self.assertEqual((p.returncode, p.stderr), (1, b""))
                    if out:
                        out.seek(0)
                        self.assertEqual(out.read(), USAGE[OPTS.target])


class ArgumentsTest(unittest.TestCase):
    """How the argument reaches the conversion, end to end: argv[1] is read
    and the rest ignored, through each platform's command line; a negative
    count, and one past 2^32. The conversion's own rules are the unit
    table's. Real waits, run side by side to keep the suite short."""

    CASES = [
        (["3"], 3), (["0"], 0), ([""], 0), (["-5"], -5),
        (["4294967298"], 2), (["2147483648"], -2**31),
        # only the first argument counts
        (["2", "x", "y"], 2), (["0", "5"], 0), (["-1", "30", "x"], -1),
        # blanks and tabs inside an argument, which Windows quotes
        ([" 2"], 2), (["2 x"], 2), (["\t2s"], 2), (["0 5"], 0),
        # No character outside ASCII counts, however Windows would convert it
        # to its ANSI code page: best-fit mapping would read each of these
        # as 30 (the fullwidth minus as -4294967266, which wraps to 30).
        (["\uff13\uff10"], 0),         # fullwidth digits
        (["\uff0b30"], 0),              # fullwidth plus
        (["\uff0d4294967266"], 0),      # fullwidth minus
        (["\u300030"], 0),              # ideographic space
        (["\u200230"], 0),              # en space
        (["\u00a030"], 0),              # no-break space
        (["\u2083\u2080"], 0),         # subscript digits
        (["\u00b3\u2070"], 0),         # superscript digits
        ([b"\xed\xa0\x8030"], 0),       # a lone surrogate's bytes, which are not UTF-8
        # read whole, however long: near the longest command line Windows takes
        ([" " * 32000 + "2"], 2),
        (["5"], 5), ([" 5"], 5),
    ]

    @staticmethod
    def timed(args):
        # Wine reads a Linux program's arguments in the locale's encoding.
        env = dict(os.environ, LC_ALL="C.UTF-8")
        t0 = time.time()
        p, _ = run([a.encode() if isinstance(a, str) else a for a in args], env=env)
        return p, t0, time.time()

    def test_each_argument_gives_its_count(self):
        # Not more at once than the processors can start in time, under Wine
        # above all.
        workers = min(len(self.CASES), 2 * (os.cpu_count() or 1))
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            results = list(pool.map(lambda c: self.timed(c[0]), self.CASES))
        for (args, n), (p, t0, t1) in zip(self.CASES, results):
            shown = [a if len(a) <= 40 else f"{len(a)} characters ending {a[-4:]!r}" for a in args]
            with self.subTest(args=shown, count=n):
                self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"", b""))
                if n <= 0:
                    self.assertLess(t1 - t0, START_LIMIT[host()])
                    continue
                # The command's start reading is at or after t0 and it ends
                # at the first reading n whole seconds later.
                self.assertGreater(t1 - t0, n - 1)
                self.assertGreaterEqual(math.floor(t1) - math.floor(t0), n)
                self.assertLess(t1 - t0, n + LATE_LIMIT[host()])


class BusyPollTest(unittest.TestCase):
    """A wait keeps a processor busy: for all of a stretch inside it the
    command is running or ready to run, which a sleep or a timed wait is
    not. However loaded the machine, that is all of the stretch, where its
    share of CPU time would be only what the scheduler gave it."""

    @staticmethod
    def on_processor(pid):
        """Seconds that the process's threads have run or waited to run."""
        total = 0
        for task in glob.glob(f"/proc/{pid}/task/*/schedstat"):
            try:
                with open(task) as f:
                    ran, waited, _ = f.read().split()
            except (OSError, ValueError):
                continue
            total += int(ran) + int(waited)
        return total / 1e9

    def test_a_real_wait_is_spent_on_the_processor(self):
        # A count of 4 polls for more than 3 s after the command has started:
        # the stretch, from 1 s to 2.5 s after the start, lies inside it.
        p = subprocess.Popen(command(["4"]), stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(1.0)
            t0, busy0 = time.monotonic(), self.on_processor(p.pid)
            time.sleep(1.5)
            t1, busy1 = time.monotonic(), self.on_processor(p.pid)
            self.assertIsNone(p.poll(), "the wait of 4 s ended within 2.5 s")
        finally:
            p.wait(timeout=120)
        self.assertEqual(p.returncode, 0)
        share = (busy1 - busy0) / (t1 - t0)
        self.assertGreater(share, 0.8, f"on the processor for {share:.0%} of {t1 - t0:.2f} s")
