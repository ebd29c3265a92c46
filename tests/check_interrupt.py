#!/usr/bin/env python3
"""scripts/fresh, interrupted while it makes its system, as Ctrl-C and a
time limit interrupt it, or killed outright: it stops within seconds, exits
non-zero, and leaves no process, mount or folder of it behind (one killed
outright leaves its folder, which the next run removes).

    check_interrupt.py --fresh SCRIPT

mmdebstrap is a stand-in that mounts a file system in the system it makes
and waits there: the run is under way, with a mount to leave behind. It
needs root, as scripts/fresh does; otherwise it is skipped.
"""

import argparse
import glob
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

STAND_IN = """#!/bin/sh
root=$4
mkdir -p "$root/proc"
mount -t tmpfs stand-in "$root/proc"
touch "$READY"
exec sleep 600
"""

OPTS = argparse.Namespace()
STOP_LIMIT = 10


class InterruptTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("scripts/fresh needs root")
        self.tmp = tempfile.TemporaryDirectory(prefix="tarrion-interrupt-")
        self.addCleanup(self.tmp.cleanup)
        bin_dir = os.path.join(self.tmp.name, "bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "mmdebstrap"), "w") as f:
            f.write(STAND_IN)
        os.chmod(os.path.join(bin_dir, "mmdebstrap"), 0o755)
        self.ready = os.path.join(self.tmp.name, "ready")
        self.env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}",
                        TMPDIR=self.tmp.name, READY=self.ready)

    def said(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def start(self):
        self.log = os.path.join(self.tmp.name, "fresh.log")
        with open(self.log, "w") as log:
            p = subprocess.Popen(["bash", OPTS.fresh, "bookworm", "--", "true"], env=self.env,
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                 start_new_session=True)
        deadline = time.monotonic() + 120
        while not os.path.exists(self.ready):
            self.assertIsNone(p.poll(), "scripts/fresh ended before its system was under way:\n"
                              + self.said())
            self.assertLess(time.monotonic(), deadline, "its system never got under way")
            time.sleep(0.05)
        os.unlink(self.ready)
        return p

    def left(self):
        """What of a run is still there: processes and mounts under its
        folder, and the folders."""
        procs = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    cmdline = f.read()
            except OSError:
                continue
            if self.tmp.name.encode() in cmdline or cmdline == b"sleep\x00600\x00":
                procs.append(pid)
        with open("/proc/self/mountinfo") as f:
            mounts = [line for line in f if self.tmp.name in line]
        return procs, mounts, glob.glob(os.path.join(self.tmp.name, "tarrion-fresh.*"))

    def stopped(self, p):
        try:
            p.wait(timeout=STOP_LIMIT)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            self.fail(f"still running {STOP_LIMIT} s after the interrupt")
        self.assertNotEqual(p.returncode, 0)
        # The kernel ends a namespace's processes as its first one ends.
        deadline = time.monotonic() + STOP_LIMIT
        while self.left()[0] and time.monotonic() < deadline:
            time.sleep(0.1)

    def test_an_interrupt_or_a_termination_leaves_nothing(self):
        for name, send in [("Ctrl-C", lambda p: os.killpg(p.pid, signal.SIGINT)),
                           ("a time limit's TERM", lambda p: p.send_signal(signal.SIGTERM))]:
            with self.subTest(name):
                p = self.start()
                send(p)
                self.stopped(p)
                self.assertEqual(self.left(), ([], [], []))

    def test_killed_outright_its_folder_goes_with_the_next_run(self):
        p = self.start()
        p.kill()
        self.stopped(p)
        procs, mounts, folders = self.left()
        self.assertEqual((procs, mounts), ([], []))
        self.assertEqual(len(folders), 1)
        p = self.start()
        self.assertFalse(os.path.exists(folders[0]), "the folder of the run killed before")
        p.send_signal(signal.SIGTERM)
        self.stopped(p)
        self.assertEqual(self.left(), ([], [], []))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fresh", required=True)
    _, rest = parser.parse_known_args(namespace=OPTS)
    prog = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
    if not prog.result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if prog.result.skipped else 0)
