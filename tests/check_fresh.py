#!/usr/bin/env python3
"""scripts/fresh, as CI and the release meet it.

InterruptTest: interrupted as Ctrl-C and a time limit interrupt it (SIGINT
and SIGTERM to its process group, as a terminal and .ci/run send them),
early (while mmdebstrap makes the system) or late (while a command runs in
it, with a process beside it that ignores both signals, as a server left
running would): each run stops, with 130 for INT and 143 for TERM, within
60 s, and returns only once nothing of it is left: no process, no mount, and
nothing in its TMPDIR. The four runs go side by side, as CI's do.

FailureTest: a command that fails gives its own status, named in a line,
with no error of mmdebstrap's; the commands after it are not run, and what
it left at a kept path comes back (to a folder of the test's, by --into).

ContainerTest: a container that cannot start (where /sys/fs/cgroup is not
mounted) is named as that, with systemd-nspawn's own message, and a status
that is no command's.

ArgumentsTest: every argument reaches its command byte for byte, whatever
bytes it holds (a table of the awkward ones); --copy, --keep and --into take
paths with blanks, relative to the caller's folder (--keep to the clone's
top).

UsageTest: a command line without its commands, a suite that
cmake/debian.txt does not name (an empty one too) and paths it cannot take
draw status 2, and nothing is removed.

    check_fresh.py --fresh SCRIPT [TestClass]...

Each run makes a real system of this Debian's release, in a clone of the
last commit. That needs root, as scripts/fresh does; otherwise all but the
last are skipped.
"""

import argparse
import glob
import os
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "shared"))
import tables  # noqa: E402

OPTS = argparse.Namespace()
STOP_LIMIT = 60
# Making a system takes about 20 s on a quiet machine; far longer on a
# busy one, and the check waits for it.
START_LIMIT = 600


def codename():
    """This Debian's code name, as cmake/debian.txt has it: the system to
    make."""
    return tables.codename(tables.this_debian())


def checked_run(arguments, **options):
    """scripts/fresh run with ARGUMENTS, its output kept as bytes."""
    return subprocess.run(["bash", os.path.abspath(OPTS.fresh), *arguments],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=START_LIMIT,
                          **options)


class Run:
    """One run of scripts/fresh, in a TMPDIR of its own, to be interrupted
    by SIGNAL once it is at STAGE (early or late)."""

    def __init__(self, top, stage, signum, index):
        self.stage, self.signum = stage, signum
        self.name = f"{signal.Signals(signum).name} {stage}"
        self.tmp = os.path.join(top, f"{stage}-{signum}")
        os.makedirs(self.tmp)
        self.log = os.path.join(self.tmp, "fresh.log")
        # Its command's sleep has a length that only this run's has, of all
        # the runs on the machine: the release's own systems suite may run
        # this check at the same time, in a container whose processes show
        # here too.
        self.sleep = str(10**9 + index * 10**9 + secrets.randbelow(10**9))
        command = ["sh", "tests/interrupted_command.sh", self.sleep]
        with open(self.log, "w") as log:
            self.process = subprocess.Popen(
                ["bash", OPTS.fresh, codename(), "--", *command],
                env=dict(os.environ, TMPDIR=self.tmp), stdin=subprocess.DEVNULL,
                stdout=log, stderr=log, start_new_session=True)
        self.outcome = None

    def said(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def at_stage(self):
        if self.stage == "late":
            return "under way\n" in self.said()
        # Downloading the system's packages, the most of its making.
        return bool(glob.glob(os.path.join(self.tmp, "mmdebstrap.*/var/cache/apt/archives/*.deb")))

    def interrupt(self):
        """Waits for its stage, interrupts it, and notes how it ended."""
        deadline = time.monotonic() + START_LIMIT
        while not self.at_stage():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.outcome = f"never got {self.stage} under way:\n{self.said()}"
                return
            time.sleep(0.05)
        os.killpg(self.process.pid, self.signum)
        sent = time.monotonic()
        try:
            status = self.process.wait(timeout=STOP_LIMIT)
        except subprocess.TimeoutExpired:
            self.outcome = f"still running {STOP_LIMIT} s after the signal"
            return
        self.outcome = (status, round(time.monotonic() - sent, 1))

    def left(self):
        """What of the run is still there: its processes (mmdebstrap's, by
        the TMPDIR that they have, and the command's, by its sleep), the
        mounts under its folder, and what is in that folder besides the log."""
        procs = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    cmdline = f.read()
                with open(f"/proc/{pid}/environ", "rb") as f:
                    environ = f.read().split(b"\0")
            except OSError:
                continue
            if f"TMPDIR={self.tmp}".encode() in environ or cmdline.endswith(
                    f"\0{self.sleep}\0".encode()):
                procs.append(pid)
        with open("/proc/self/mountinfo") as f:
            mounts = [line for line in f if self.tmp in line]
        files = sorted(set(os.listdir(self.tmp)) - {"fresh.log"})
        return procs, mounts, files

    def stop(self):
        """Ends the run, if the check has not, as CI ends one: TERM to its
        group, so that mmdebstrap removes its system; KILL if that fails.
        Once its leader is reaped, the group's number may be another's."""
        for signum in (signal.SIGTERM, signal.SIGKILL):
            if self.process.returncode is not None:
                return
            try:
                os.killpg(self.process.pid, signum)
                self.process.wait(timeout=STOP_LIMIT)
                return
            except ProcessLookupError:
                return
            except subprocess.TimeoutExpired:
                continue


class InterruptTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("scripts/fresh needs root")

    def test_an_interrupt_early_or_late_leaves_nothing(self):
        cases = [("early", signal.SIGINT), ("early", signal.SIGTERM),
                 ("late", signal.SIGINT), ("late", signal.SIGTERM)]
        top = tempfile.mkdtemp(prefix="tarrion-interrupt-")
        runs = []
        # The runs are sessions of their own, which an interrupt of the
        # check does not reach: whatever ends it, it ends them itself (a
        # KeyboardInterrupt skips unittest's clean-ups).
        try:
            runs = [Run(top, stage, signum, i) for i, (stage, signum) in enumerate(cases)]
            threads = [threading.Thread(target=run.interrupt, daemon=True) for run in runs]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            for run in runs:
                with self.subTest(run.name):
                    self.assertIsInstance(run.outcome, tuple, run.outcome)
                    status, took = run.outcome
                    print(f"{run.name}: exited {status}, {took} s after the signal")
                    self.assertEqual(status, 128 + run.signum, run.said())
                    self.assertEqual(run.left(), ([], [], []), run.said())
        finally:
            for run in runs:
                run.stop()
            shutil.rmtree(top, ignore_errors=True)


class FailureTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("scripts/fresh needs root")

    def test_a_failed_command_gives_its_status_and_its_logs(self):
        kept = "build/fresh-failure"
        failing = f"mkdir -p {kept} && echo kept >{kept}/log && exit 3"
        with tempfile.TemporaryDirectory(prefix="tarrion-failure-") as tmp, \
                tempfile.TemporaryDirectory(prefix="tarrion-kept-") as into:
            run = subprocess.run(
                ["bash", OPTS.fresh, codename(), "--keep", kept, "--into", into, "--",
                 "sh", "-c", failing, "--", "touch", f"{kept}/never"],
                env=dict(os.environ, TMPDIR=tmp), stdin=subprocess.DEVNULL,
                capture_output=True, text=True, timeout=START_LIMIT)
            said = run.stdout + run.stderr
            self.assertEqual(run.returncode, 3, said)
            self.assertIn(f"'sh -c {failing}' failed, exit status 3", said)
            self.assertNotIn("Can't exec", said)
            self.assertNotIn("mmdebstrap failed", said)
            self.assertEqual(os.listdir(tmp), [])
            back = os.path.join(into, kept)
            self.assertEqual(sorted(os.listdir(back)), ["log"])
            with open(os.path.join(back, "log")) as f:
                self.assertEqual(f.read(), "kept\n")


class ContainerTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("scripts/fresh needs root")

    def test_a_container_that_cannot_start_is_named(self):
        # scripts/fresh in a mount namespace of its own without the cgroups,
        # where systemd-nspawn cannot start a container.
        without = ["unshare", "--mount", "--propagation", "private", "--", sys.executable,
                   os.path.abspath(__file__), "--without-cgroups", "bash", OPTS.fresh]
        with tempfile.TemporaryDirectory(prefix="tarrion-container-") as tmp:
            run = subprocess.run(
                [*without, codename(), "--", "touch", "/never"],
                env=dict(os.environ, TMPDIR=tmp), stdin=subprocess.DEVNULL,
                capture_output=True, text=True, timeout=START_LIMIT)
            said = run.stdout + run.stderr
            self.assertEqual(run.returncode, 125, said)
            self.assertIn(f"in Debian {codename()}, the container did not start", said)
            self.assertIn("Failed to determine whether the unified cgroups hierarchy", said)
            self.assertNotIn("failed, exit status", said)
            self.assertEqual(os.listdir(tmp), [])


# Arguments that a shell between would have read as more than bytes.
AWKWARD = [b"", b" ", b"two words", b"\t", b"tab\tin", b"new\nline", b"\n", b"'", b'"',
           b"it's \"quoted\"", b"$HOME", b"${HOME}", b"$(id)", b"`id`", b"*",
           b"?", b"[a]", b"\\", b"\\n", b"-n", b"-", b"--x", b"-e", b";", b"&&", b"|",
           b">out", b"<in", b"~", b"#", b"!", b"%s", b"\xc3\xa9", b"\xff\xfe", b"\x01"]


class ArgumentsTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("scripts/fresh needs root")

    def test_every_argument_and_path_as_given(self):
        with tempfile.TemporaryDirectory(prefix="tarrion-arguments-") as caller, \
                tempfile.TemporaryDirectory(prefix="tarrion-tmp-") as tmp:
            os.mkdir(os.path.join(caller, "a folder"))
            with open(os.path.join(caller, "a folder", "a file"), "w") as f:
                f.write("copied in\n")
            # A command whose name holds a =, which env would take for a
            # variable.
            named = os.path.join(caller, "a folder", "say=so")
            with open(named, "w") as f:
                f.write('#!/bin/sh\necho "said $1"\n')
            os.chmod(named, 0o755)
            kept = "kept here/and there"
            arguments = [codename(), "--copy", "a folder/a file", "--copy", "a folder/say=so",
                         "--keep", kept, "--into", "back here", "--",
                         "printf", "%s\\0", b"begin", *AWKWARD, b"end", "--",
                         "/files/say=so", "-n", "--",
                         "mkdir", "-p", kept, "--",
                         "cp", "/files/a file", f"{kept}/a copy"]
            run = checked_run([os.fsencode(a) for a in arguments], cwd=caller,
                              env=dict(os.environ, TMPDIR=tmp))
            said = run.stdout + run.stderr
            self.assertEqual(run.returncode, 0, said.decode(errors="replace"))
            printed = b"\0".join([b"begin", *AWKWARD, b"end"]) + b"\0"
            self.assertIn(printed, said)
            self.assertIn(b"said -n\n", said)
            with open(os.path.join(caller, "back here", kept, "a copy")) as f:
                self.assertEqual(f.read(), "copied in\n")
            self.assertEqual(os.listdir(tmp), [])


class UsageTest(unittest.TestCase):
    def test_a_command_line_it_does_not_know_draws_status_2(self):
        suite = tables.codename(tables.release_debian())
        for arguments in ([suite, "--copy", "a"], [suite, "--copy", "a", "--"],
                          [suite, "--keep"], [suite, "--other", "a", "--", "true"],
                          [suite, "--keep", "a", "--", "true", "--"]):
            with self.subTest(arguments):
                run = subprocess.run(["bash", OPTS.fresh, *arguments],
                                     capture_output=True, text=True)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertTrue(run.stderr.startswith("usage: scripts/fresh SUITE"),
                                run.stderr)

    def test_what_it_cannot_take_is_refused_before_anything_is_removed(self):
        suite = tables.codename(tables.release_debian())
        source = os.path.dirname(os.path.dirname(os.path.abspath(OPTS.fresh)))
        with tempfile.TemporaryDirectory(prefix="tarrion-usage-") as into:
            with open(os.path.join(into, "x"), "w") as f:
                f.write("stays\n")
            cases = [(["", "--keep", "x", "--", "true"], "names no Debian"),
                     (["", "--keep", "x", "--into", into, "--", "true"], "names no Debian"),
                     (["no-such", "--", "true"], "names no Debian"),
                     ([suite.upper(), "--", "true"], "names no Debian"),
                     ([suite, "--copy", "no such file", "--", "true"], "no such file"),
                     ([suite, "--keep", "x", "--keep", "/etc", "--into", into, "--", "true"],
                      "no path inside the clone"),
                     ([suite, "--keep", "x", "--keep", "../x", "--into", into, "--", "true"],
                      "no path inside the clone"),
                     ([suite, "--keep", ".", "--", "true"], "no path inside the clone"),
                     ([suite, "--keep", "x", "--keep", "x/y", "--into", into, "--", "true"],
                      "is inside --keep"),
                     ([suite, "--keep", "x", "--keep", "./x", "--into", into, "--", "true"],
                      "kept twice")]
            before = sorted(os.listdir(os.path.join(source, "build")))
            for arguments, why in cases:
                for shell in ("bash", "sh"):
                    with self.subTest(arguments=arguments, shell=shell):
                        run = subprocess.run([shell, OPTS.fresh, *arguments],
                                             capture_output=True, text=True, timeout=60)
                        self.assertEqual(run.returncode, 2, run.stderr)
                        self.assertIn(why, run.stderr)
                        self.assertNotIn("making a fresh", run.stdout)
            self.assertEqual(os.listdir(into), ["x"])
            self.assertEqual(sorted(os.listdir(os.path.join(source, "build"))), before)


def interrupted(signum, _):
    """Ctrl-C or a time limit's TERM: the check's own clean-up runs."""
    raise KeyboardInterrupt(signal.Signals(signum).name)


def without_cgroups(command):
    """Runs COMMAND where /sys/fs/cgroup is not mounted: in a mount namespace
    of its own (unshare), in which this unmounts it first."""
    subprocess.run(["umount", "--lazy", "/sys/fs/cgroup"], check=True)
    os.execvp(command[0], command)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--without-cgroups"]:
        without_cgroups(sys.argv[2:])
    signal.signal(signal.SIGTERM, interrupted)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fresh", required=True)
    _, rest = parser.parse_known_args(namespace=OPTS)
    prog = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
    if not prog.result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if prog.result.skipped else 0)
