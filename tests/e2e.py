#!/usr/bin/env python3
"""End-to-end tests of the built tarrion command.

    e2e.py --tarrion PATH [--target linux|windows] [--emulator=WORD...]
           [--stand-in-clock LIB | --stand-in-linked] [--strace STRACE]
           [--readelf READELF]
           [--wine-boot LOADER --wineserver WINESERVER [--exe-dir DIR]
            [--stand-in-clock LIB --stand-in-prefix DIR]]
           TestClass...

The same suites run against the Linux binary, natively or under qemu-user
(the emulator's words are given one --emulator each), and, under Wine,
against the Windows one. tests/e2e.cmake alone decides which classes
run on which build, and gives each the options it needs. Each platform has
its own stand-in clock: on Linux a timespec_get that scripts
every reading (ClockTest), preloaded or, for the static program, linked
in; under Wine a stand-in for the host's realtime clock that the test steps
while the program polls (WindowsClockTest).
Under Wine the emulator is the loader that runs the exe, and the prefix is
the one that WINEPREFIX and WINEARCH name, brought up by wine.py with the
loader that makes it and the server of the same Wine.
"""

import argparse
import collections
import concurrent.futures
import ctypes
import glob
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import wine
from usage import USAGE

OPTS = None

# A count that ends "at once" still has to start a process, under qemu an
# emulator and under Wine a Windows one; these bounds are loose for a loaded
# machine, not a measure.
START_LIMIT = {"linux": 1.5, "qemu": 4.0, "windows": 8.0}
# How late a real wait may end, beyond its count, on a loaded machine.
LATE_LIMIT = {"linux": 2.0, "qemu": 4.0, "windows": 8.0}


def command(args):
    """The command line that runs tarrion."""
    return OPTS.emulator + [OPTS.tarrion] + list(args)


def run(args, env=None, **kw):
    """Runs the command with standard input a pipe that stays open and
    silent: a command that read it would hang until the time-out."""
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    stdin, writer = os.pipe()
    try:
        t0 = time.time()
        p = subprocess.run(command(args), stdin=stdin, env=env, timeout=120, **kw)
        return p, time.time() - t0
    finally:
        os.close(stdin)
        os.close(writer)


def die_with_parent():
    """In a child before exec: SIGKILL when the process that started it ends."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def asan_env(env, option):
    """env with one more option for a sanitizer runtime, should there be one."""
    env = dict(env)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), option]))
    return env


def emulated():
    return OPTS.target == "linux" and bool(OPTS.emulator)


def host():
    """How the command runs: natively, under qemu or under Wine."""
    return "qemu" if emulated() else OPTS.target


class UsageTest(unittest.TestCase):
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


class EmptyArgvTest(unittest.TestCase):
    def test_empty_argument_vector_prints_usage(self):
        # execve with argc 0 (newer kernels make it argc 1 with an empty
        # name); either way the command must print its usage, not crash.
        out_r, out_w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.dup2(out_w, 1)
            libc = ctypes.CDLL(None, use_errno=True)
            argv = (ctypes.c_char_p * 1)(None)
            envp = (ctypes.c_char_p * 1)(None)
            libc.execve(os.fsencode(OPTS.tarrion), argv, envp)
            os._exit(127)
        os.close(out_w)
        with os.fdopen(out_r, "rb") as f:
            out = f.read()
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 1)
        self.assertEqual(out, USAGE[OPTS.target])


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


class SignalsTest(unittest.TestCase):
    def test_interrupt_and_termination_end_the_wait_silently(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                # The default action is what the command must meet: make
                # sure it is not inherited as ignored.
                p = subprocess.Popen(
                    command(["30"]), stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    preexec_fn=lambda: [signal.signal(s, signal.SIG_DFL)
                                        for s in (signal.SIGINT, signal.SIGTERM)])
                time.sleep(0.3)
                p.send_signal(sig)
                out, err = p.communicate(timeout=10)
                self.assertEqual((p.returncode, out, err), (-sig, b"", b""))


class ClockTest(unittest.TestCase):
    """The real command against the stand-in clock's script: no real waiting."""

    def setUp(self):
        self.assertTrue(OPTS.stand_in_clock or OPTS.stand_in_linked,
                        "needs --stand-in-clock or --stand-in-linked")

    def wait(self, args, script):
        """Returns (status, stdout, stderr, readings taken)."""
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "readings")
            env = dict(os.environ, STAND_IN_CLOCK=script, STAND_IN_CLOCK_LOG=log)
            if OPTS.stand_in_clock and emulated():
                # For the program, not for qemu's own loader.
                env["QEMU_SET_ENV"] = f"LD_PRELOAD={OPTS.stand_in_clock}"
            elif OPTS.stand_in_clock:
                env["LD_PRELOAD"] = OPTS.stand_in_clock
            # A sanitizer runtime would insist on coming first.
            env = asan_env(env, "verify_asan_link_order=0")
            p, _ = run(args, env=env)
            readings = 0
            if os.path.exists(log):
                with open(log) as f:
                    readings = int(f.read())
            if readings == 0:
                self.fail("the stand-in clock took no reading: it was not preloaded, or it"
                          " defines another timespec_get than the command calls (built"
                          " with other _TIME_BITS?);"
                          f" status {p.returncode}, stderr {p.stderr!r}")
            return p.returncode, p.stdout, p.stderr, readings

    def assertEnds(self, args, script, readings, status=0):
        self.assertEqual(self.wait(args, script), (status, b"", b"", readings))

    def test_the_count_each_argument_gives(self):
        # With readings T, T+c-1, T+c, T+c+1 a count of exactly c ends at
        # the third reading: one less ends at the second, one more at the
        # fourth. The start reading alone never ends a wait. A second
        # argument is there and ignored; the unit table holds the rest of
        # the conversion.
        # 2^24 + 1 and 2^31 - 1 are counts that a float cannot hold.
        cases = [("1", 1), ("3", 3), ("0", 0), ("-5", -5),
                 ("16777217", 2**24 + 1), ("2147483647", 2**31 - 1),
                 ("2147483648", -2**31), ("4294967298", 2)]
        t = 1_700_000_000
        for arg, c in cases:
            with self.subTest(arg=arg):
                script = f"{t},{t + c - 1},{t + c},{t + c + 1}"
                self.assertEnds([arg, "9"], script, readings=3)

    def test_readings_are_truncated_to_the_whole_second(self):
        # Rounding to the nearest second would end the first a reading late
        # and the second a reading early.
        for script, readings in [("1000.9,1001.4,1002", 2), ("1000.2,1000.6,1001.0", 3)]:
            with self.subTest(script=script):
                self.assertEnds(["1"], script, readings)

    def test_equality_ends_the_wait(self):
        self.assertEnds(["5"], "1000,1000*40,1004*40,1005,1005", readings=82)

    def test_a_clock_set_forward_shortens_the_wait(self):
        self.assertEnds(["60"], "1000,1001,1002,1900,1901", readings=4)

    def test_a_clock_set_back_lengthens_the_wait(self):
        self.assertEnds(["3"], "1000,1001,1002,990,1001,1002,1003,1004", readings=7)

    def test_a_count_of_zero_waits_out_a_clock_set_back(self):
        self.assertEnds(["0"], "1000,999,1000,1001", readings=3)

    def test_a_wait_across_2038_and_far_beyond(self):
        for start in (2**31 - 2, 4_102_444_799, 2**40):
            with self.subTest(start=start):
                self.assertEnds(["2"], f"{start},{start + 1},{start + 2},{start + 3}",
                                readings=3)

    def test_a_clock_that_cannot_be_read_fails_the_wait(self):
        for args, script, readings in [
            (["0"], "fail", 1),                # no start reading
            (["-5"], "1000,fail", 2),          # even a count that ends at once
            (["3"], "1000,1001,fail,1003", 3), # a failure mid-wait
        ]:
            with self.subTest(args=args, script=script):
                self.assertEnds(args, script, readings, status=1)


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
        suite = subprocess.Popen([sys.executable, os.path.abspath(__file__)] + OPTS.options
                                 + ["--exe-dir", OPTS.exe_dir + ".suite", "WindowsClockTest"],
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


class ImportsTest(unittest.TestCase):
    """The dynamic binary imports nothing that sleeps, yields, polls or
    waits, and no clock it could read in the kernel: where strace cannot
    watch it (under qemu-user), this stands for the system call check."""

    FORBIDDEN_SYMBOLS = re.compile(
        r"^(__)?(nanosleep|clock_nanosleep|sleep|usleep|sched_yield|pause|select|pselect"
        r"|poll|ppoll|epoll_wait|epoll_pwait|wait|waitpid|wait3|wait4|waitid|sigsuspend"
        r"|sigtimedwait|sigwait|sigwaitinfo|thrd_sleep|thrd_yield|pthread_\w+|sem_\w*wait"
        r"|mtx_\w+|cnd_\w+|futex\w*|syscall|clock_gettime|gettimeofday|time|ftime)"
        r"(64|_time64)?$")

    def test_the_binary_imports_nothing_that_waits(self):
        p = subprocess.run([OPTS.readelf, "--dyn-syms", "--wide", OPTS.tarrion],
                           capture_output=True, text=True, check=True)
        # The name follows the section index; ppc64el puts its local entry
        # point between the visibility and the index.
        symbols = {m[1].split("@")[0] for m in re.finditer(r"\bUND[ \t]+(\S+)", p.stdout)}
        self.assertIn("__libc_start_main", symbols)  # the parse found them
        self.assertEqual({s for s in symbols if self.FORBIDDEN_SYMBOLS.match(s)}, set())


class SyscallsTest(unittest.TestCase):
    """The wait is a busy poll of a clock read without entering the kernel."""

    def calls(self, arg):
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "trace")
            # The leak checker cannot run under ptrace.
            p = subprocess.run([OPTS.strace, "-f", "-qq", "-o", log, OPTS.tarrion, arg],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                               env=asan_env(os.environ, "detect_leaks=0"))
            self.assertEqual((p.returncode, p.stdout), (0, b""), p.stderr)
            with open(log) as f:
                return collections.Counter(
                    m[1] for m in (re.match(r"(?:\d+\s+)?(\w+)\(", l) for l in f) if m)

    def test_a_wait_makes_no_system_call_of_its_own(self):
        # Two seconds of polling against none: whatever the start-up and the
        # exit call, the wait adds nothing to it, no sleep and no clock read
        # in the kernel among them.
        idle, waited = self.calls("0"), self.calls("2")
        # A trace that matched nothing would compare equal too: every run
        # is at least started and ended.
        for trace in (idle, waited):
            self.assertGreaterEqual(trace.keys(), {"execve", "exit_group"}, trace)
        self.assertEqual(waited - idle, collections.Counter())


def main():
    global OPTS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tarrion", required=True)
    parser.add_argument("--target", choices=("linux", "windows"), default="linux")
    parser.add_argument("--emulator", action="append", default=[])
    parser.add_argument("--stand-in-clock")
    parser.add_argument("--stand-in-linked", action="store_true")
    parser.add_argument("--strace")
    parser.add_argument("--readelf")
    parser.add_argument("--wine-boot")
    parser.add_argument("--wineserver")
    parser.add_argument("--stand-in-prefix")
    parser.add_argument("--exe-dir")
    OPTS, rest = parser.parse_known_args()
    OPTS.options = [a for a in sys.argv[1:] if a not in rest]

    if OPTS.target == "windows":
        # Run the exe from a folder of its own: no DLL of the toolchain's
        # beside it may be what makes it work. Made anew in the build tree,
        # so that a run that is killed leaves nothing behind elsewhere.
        folder = OPTS.exe_dir or tempfile.mkdtemp(prefix="tarrion-exe-")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        OPTS.tarrion = shutil.copy(OPTS.tarrion, folder)
        os.environ.setdefault("WINEDEBUG", "-all")
        if not OPTS.stand_in_prefix:
            # The prefix's server and services may have ended since the
            # prefix was made, once idle for long enough.
            wine.start(OPTS.wine_boot, OPTS.wineserver)
    else:
        OPTS.tarrion = os.path.abspath(OPTS.tarrion)

    prog = unittest.main(module=__name__, argv=[sys.argv[0], "-v"] + rest, exit=False)
    result = prog.result
    if OPTS.target == "windows":
        shutil.rmtree(os.path.dirname(OPTS.tarrion), ignore_errors=True)
    if not result.wasSuccessful() or not result.testsRun:
        sys.exit(1)
    if result.skipped:
        sys.exit(77)  # CTest's skipped; unittest has named the reason


if __name__ == "__main__":
    main()
