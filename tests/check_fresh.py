#!/usr/bin/env python3
"""scripts/fresh, as CI and the release meet it.

InterruptTest: interrupted as Ctrl-C and a time limit interrupt it (SIGINT
and SIGTERM to its process group, as a terminal and .ci/run send them),
early (while mmdebstrap makes the system) or late (while a command runs in
it, with a process beside it that ignores both signals, as a server left
running would): each run stops, non-zero, within 60 s, and returns only
once nothing of it is left: no process, no mount, and nothing in its
TMPDIR. The four runs go side by side, as CI's do.

FailureTest: a command that fails gives its own status, named in a line,
with no error of mmdebstrap's; the commands after it are not run, and what
it left at a kept path comes back.

UsageTest: a command line without its commands draws the usage, status 2.

    check_fresh.py --fresh SCRIPT [TestClass]...

Each run makes a real system of this Debian's release, in a clone of the
last commit. That needs root, as scripts/fresh does; otherwise the first
two are skipped.
"""

import argparse
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

OPTS = argparse.Namespace()
STOP_LIMIT = 60
# Making a system takes about 20 s on a quiet machine; far longer on a
# busy one, and the check waits for it.
START_LIMIT = 600


def codename():
    """This Debian's code name: the system to make."""
    with open("/etc/os-release") as f:
        fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    return fields["VERSION_CODENAME"].strip('"')


class Run:
    """One run of scripts/fresh, in a TMPDIR of its own, to be interrupted
    by SIGNAL once it is at STAGE (early or late)."""

    def __init__(self, top, stage, signum, index):
        self.stage, self.signum = stage, signum
        self.name = f"{signal.Signals(signum).name} {stage}"
        self.tmp = os.path.join(top, f"{stage}-{signum}")
        os.makedirs(self.tmp)
        self.log = os.path.join(self.tmp, "fresh.log")
        # Its command's sleep has a length that only this run's has.
        self.sleep = str(100000 + index)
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
        group, so that mmdebstrap removes its system; KILL if that fails."""
        for signum in (signal.SIGTERM, signal.SIGKILL):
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
                    self.assertNotEqual(status, 0, run.said())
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
        source = os.path.dirname(os.path.dirname(os.path.abspath(OPTS.fresh)))
        back = os.path.join(source, "build", codename(), kept)
        failing = f"mkdir -p {kept} && echo kept >{kept}/log && exit 3"
        with tempfile.TemporaryDirectory(prefix="tarrion-failure-") as tmp:
            run = subprocess.run(
                ["bash", OPTS.fresh, codename(), "--keep", kept, "--", "sh", "-c", failing,
                 "--", "touch", f"{kept}/never"],
                env=dict(os.environ, TMPDIR=tmp), stdin=subprocess.DEVNULL,
                capture_output=True, text=True, timeout=START_LIMIT)
            said = run.stdout + run.stderr
            self.assertEqual(run.returncode, 3, said)
            self.assertIn(f"'sh -c {failing}' failed, exit status 3", said)
            self.assertNotIn("Can't exec", said)
            self.assertEqual(os.listdir(tmp), [])
        self.assertEqual(sorted(os.listdir(back)), ["log"])
        with open(os.path.join(back, "log")) as f:
            self.assertEqual(f.read(), "kept\n")


class UsageTest(unittest.TestCase):
    def test_no_command_draws_the_usage(self):
        for arguments in (["bookworm", "--copy", "a"], ["bookworm", "--copy", "a", "--"],
                          ["bookworm", "--keep"], ["bookworm", "--other", "a", "--", "true"]):
            with self.subTest(arguments):
                run = subprocess.run(["bash", OPTS.fresh, *arguments],
                                     capture_output=True, text=True)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertTrue(run.stderr.startswith("usage: scripts/fresh SUITE"),
                                run.stderr)


def interrupted(signum, _):
    """Ctrl-C or a time limit's TERM: the check's own clean-up runs."""
    raise KeyboardInterrupt(signal.Signals(signum).name)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, interrupted)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fresh", required=True)
    _, rest = parser.parse_known_args(namespace=OPTS)
    prog = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
    if not prog.result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if prog.result.skipped else 0)
