"""The end-to-end suites that every build runs: the usage, how the argument
reaches the conversion, and that a wait keeps a processor busy."""

import concurrent.futures
import glob
import math
import os
import tempfile
import time
import unittest

from harness import LATE_LIMIT, OPTS, START_LIMIT, host, run
from stand_in import follow, polling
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
    table's. Each count is read off the stand-in clock; one real wait shows
    that the real clock is read."""

    CASES = [
        (["3"], 3), (["1"], 1), (["0"], 0), ([""], 0), (["-1"], -1), (["-5"], -5),
        (["4294967298"], 2), (["2147483648"], -2**31),
        # only the first argument counts
        (["2", "x", "y"], 2), (["0", "5"], 0), (["-1", "30", "x"], -1),
        # blanks and tabs inside an argument, which Windows quotes
        ([" 2"], 2), (["2 x"], 2), (["\t2s"], 2), (["0 5"], 0),
        # A command line built or split wrongly would give these another
        # count: an empty argument lost gives 5, a blank one taken as no
        # argument too, and a quote taken as quoting gives 3.
        (["", "5"], 0), ([" ", "5"], 0), (['"3'], 0), (['"', "3"], 0),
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
        # read whole, however long: near the longest command line Windows
        # takes, in characters of one byte of UTF-8 and of three
        ([" " * 32000 + "2"], 2), (["5" + "\u20ac" * 32000], 5),
    ]

    T = 1_700_000_000.5

    @classmethod
    def readings(cls, n):
        """Still running at start + n - 1, ended at start + n: a count of 0
        or less ends while the clock stands at the start, 1 does not."""
        if n <= 0:
            return [cls.T]
        return list(dict.fromkeys([cls.T, cls.T + n - 1, cls.T + n]))

    @staticmethod
    def encoded(args):
        return [a.encode() if isinstance(a, str) else a for a in args]

    @staticmethod
    def shown(args):
        return [a if len(a) <= 40 else f"{len(a)} characters ending {a[-4:]!r}" for a in args]

    def test_each_argument_gives_its_count(self):
        # Side by side, as many at once as tests/e2e.cmake tells CTest: each
        # polls a processor under Wine.
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            results = list(pool.map(lambda c: follow(self.encoded(c[0]), self.readings(c[1])),
                                    self.CASES))
        for (args, n), result in zip(self.CASES, results):
            with self.subTest(args=self.shown(args), count=n):
                self.assertEqual(result, (0, b"", b"", len(self.readings(n)) - 1))

    def test_a_real_wait_reads_the_real_clock(self):
        t0 = time.time()
        p, _ = run(["2"])
        t1 = time.time()
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"", b""))
        # The command's start reading is at or after t0 and it ends at the
        # first reading 2 whole seconds later.
        self.assertGreater(t1 - t0, 1)
        self.assertGreaterEqual(math.floor(t1) - math.floor(t0), 2)
        self.assertLess(t1 - t0, 2 + LATE_LIMIT[host()])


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

    def test_a_wait_is_spent_on_the_processor(self):
        # The stretch starts once the command polls, against a clock that
        # stands still: however slow its start, the stretch lies inside the
        # wait.
        with polling(["1"]) as p:
            t0, busy0 = time.monotonic(), self.on_processor(p.pid)
            time.sleep(1.5)
            t1, busy1 = time.monotonic(), self.on_processor(p.pid)
            self.assertIsNone(p.poll(), "a wait of 1 s ended while the clock stood still")
        share = (busy1 - busy0) / (t1 - t0)
        self.assertGreater(share, 0.8, f"on the processor for {share:.0%} of {t1 - t0:.2f} s")
