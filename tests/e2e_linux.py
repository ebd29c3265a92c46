"""The end-to-end suites of the Linux programs: an empty argument vector,
signals, the stand-in clock, and what the binary imports and calls."""

import collections
import ctypes
import os
import re
import signal
import subprocess
import tempfile
import unittest

from harness import OPTS, asan_env
from stand_in import polling, scripted
from usage import USAGE


class EmptyArgvTest(unittest.TestCase):
    """An empty argument vector prints the usage."""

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


class SignalsTest(unittest.TestCase):
    """An interrupt or a termination request ends a wait silently, by the
    default action."""

    def test_interrupt_and_termination_end_the_wait_silently(self):
        # The default action is what the command must meet: make sure it is
        # not inherited as ignored.
        def default():
            for s in (signal.SIGINT, signal.SIGTERM):
                signal.signal(s, signal.SIG_DFL)
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                # Sent once the command polls, not while it starts.
                with polling(["30"], preexec=default) as p:
                    p.send_signal(sig)
                    out, err = p.communicate(timeout=10)
                self.assertEqual((p.returncode, out, err), (-sig, b"", b""))


class ClockTest(unittest.TestCase):
    """The real command against the stand-in clock's script: no real waiting."""

    def setUp(self):
        self.assertTrue(OPTS.stand_in_clock or OPTS.stand_in_linked,
                        "needs --stand-in-clock or --stand-in-linked")

    def assertEnds(self, args, script, readings, status=0):
        self.assertEqual(scripted(args, script), (status, b"", b"", readings))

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
    """The wait is a busy poll of a clock read without entering the kernel:
    it adds no system call to those of a run that does not wait. A
    sanitizer's runtime maps memory and reads its own maps as the layout of
    each run has it, so where there is one (--trace-waits) only the calls
    that a wait could be made of are traced: a sleep, a yield, a wait for a
    signal, a descriptor, a child or another thread, a timer, and a reading
    of the time in the kernel."""

    # In strace's terms, for every personality (the _time64 calls of 32-bit
    # programs too); every run makes execve and exit_group.
    WAITS = ["execve", "exit_group", "%clock", "times", "sysinfo",
             "/" + "|".join(["sleep", "yield", "pause", "suspend", "wait", "poll", "select",
                             "futex", "alarm", "timer", "getevents", "io_uring_enter",
                             "semop", "semtimedop", "msgrcv", "mq_timedreceive"])]

    def calls(self, arg):
        traced = ["-e", "trace=" + ",".join(self.WAITS)] if OPTS.trace_waits else []
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "trace")
            # The leak checker cannot run under ptrace.
            p = subprocess.run([OPTS.strace, "-f", "-qq", *traced, "-o", log, OPTS.tarrion, arg],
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
