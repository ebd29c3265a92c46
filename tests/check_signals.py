#!/usr/bin/env python3
"""The scripts, interrupted at any moment, whoever sends the signal.

Each script runs in a scratch copy of the tree (its scripts, its tables,
one build of its own), where the tools that it runs, cmake, cpack, ctest
and mmdebstrap, are stand-ins: this file, run by those names. A stand-in starts
a daemon that leaves its session, as fakeroot's and Wine's do, and then
waits. INT or TERM goes to the script's process alone (as kill and a
supervisor send it) or to its group (as a terminal does), at its start,
half a second in, and once a stand-in is under way. Each run exits 130 for
INT and 143 for TERM, within 60 s, and leaves no process of its own; where
the signal ended it before its first line, it had started nothing. A
daemon that ignores both signals is killed in time.

ScriptsTest: scripts/test, scripts/run, scripts/dist and .ci/run, as any
user. BuildFaultTest: a build of scripts/test whose child fails before its
tests (its build folder is a file) puts its traceback in its log, and the
console names the cause. RootScriptsTest: scripts/fresh and
scripts/release, which make systems, as root, and the stubborn daemons,
which take most of a minute; otherwise they are skipped.

    check_signals.py --source TOP [TestClass]...
"""

import argparse
import glob
import os
import re
import secrets
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

# The stand-ins run this file.
HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "shared"))
import tables  # noqa: E402

OPTS = argparse.Namespace()
STOP_LIMIT = 60
# How long a script may take to get a stand-in under way on a busy machine.
START_LIMIT = 120
STAND_INS = ("cmake", "cpack", "ctest", "mmdebstrap")
BUILDS = """name      preset    arch  first  last  makes  parts
stand-in  stand-in  -     11     -     -      python
"""
MOMENTS = (0.0, 0.5, "under way")


def stand_in():
    """A tool, as the scripts run it: a daemon in a session of its own (one
    that ignores INT and TERM where STAND_IN_STUBBORN says so), a line in
    STAND_IN_LOG, then a wait; both are sleeps of STAND_IN_SLEEP seconds,
    a length that only this run's have. As mmdebstrap, it makes a system of
    sorts in TMPDIR first, as mmdebstrap does."""
    sleep = ["sleep", os.environ["STAND_IN_SLEEP"]]
    if os.environ["STAND_IN"] == "mmdebstrap":
        os.makedirs(os.path.join(tempfile.mkdtemp(prefix="mmdebstrap."), "var", "cache"))
    if os.fork() == 0:
        os.setsid()
        if os.fork() == 0:
            if os.environ.get("STAND_IN_STUBBORN"):
                for signum in (signal.SIGINT, signal.SIGTERM):
                    signal.signal(signum, signal.SIG_IGN)
            os.execvp(sleep[0], sleep)
        os._exit(0)
    os.wait()
    with open(os.environ["STAND_IN_LOG"], "a") as log:
        log.write("under way\n")
    os.execvp(sleep[0], sleep)


def scratch_tree(top, builds=BUILDS):
    """A copy of the tree's scripts and tables in TOP/tree, with one build
    and a git commit of its own (scripts/release makes a release of a
    commit), and a folder of stand-ins beside it, which it returns."""
    tree = os.path.join(top, "tree")
    for folder in ("scripts", "shared", ".ci"):
        shutil.copytree(os.path.join(OPTS.source, folder), os.path.join(tree, folder),
                        ignore=shutil.ignore_patterns("__pycache__"))
    os.mkdir(os.path.join(tree, "cmake"))
    # The files of cmake/ that the scripts read: its tables and their grammar's
    # characters, and the version.
    for name in os.listdir(os.path.join(OPTS.source, "cmake")):
        path = os.path.join(OPTS.source, "cmake", name)
        if os.path.isfile(path) and not name.endswith(".cmake") or name == "TarrionVersion.cmake":
            shutil.copy(path, os.path.join(tree, "cmake"))
    with open(os.path.join(tree, "cmake", "builds.txt"), "w") as f:
        f.write(builds)
    shutil.copy(os.path.join(OPTS.source, ".gitignore"), tree)
    git = ["git", "-C", tree, "-c", "user.name=check", "-c", "user.email=check@invalid"]
    for words in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "scratch"]):
        subprocess.run(git + words, check=True, stdout=subprocess.DEVNULL)
    bin_folder = os.path.join(top, "stand-ins")
    os.mkdir(bin_folder)
    # Each stand-in's own error output is beside its log, not the script's:
    # an INT that a script sends on may reach it while Python starts, and
    # its traceback is no fault of the script's.
    for name in STAND_INS:
        with open(os.path.join(bin_folder, name), "w") as f:
            f.write("#!/bin/sh\n"
                    '[ -n "$STAND_IN_LOG" ] && exec 2>>"$STAND_IN_LOG.err"\n'
                    f"exec env STAND_IN={name} {shlex.quote(sys.executable)}"
                    f' {shlex.quote(os.path.realpath(__file__))} "$@"\n')
        os.chmod(os.path.join(bin_folder, name), 0o755)
    # apt-get, which .ci/run runs whoever runs it, does nothing.
    os.symlink(shutil.which("true"), os.path.join(bin_folder, "apt-get"))
    return bin_folder


def signalled(process, signum, alone):
    """SIGNUM sent to PROCESS alone, or to its group (a session of its own),
    and a bounded wait: (its status, seconds from the signal to its end), or
    None if it is still running STOP_LIMIT seconds after."""
    if alone:
        os.kill(process.pid, signum)
    else:
        os.killpg(process.pid, signum)
    sent = time.monotonic()
    try:
        status = process.wait(timeout=STOP_LIMIT)
    except subprocess.TimeoutExpired:
        return None
    return status, time.monotonic() - sent


def side_by_side(runs):
    """Each of RUNS interrupted at once, as CI's run side by side."""
    threads = [threading.Thread(target=run.interrupt, daemon=True) for run in runs]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def left(sleep):
    """The pids of the processes whose command line ends in SLEEP: the
    stand-ins' of one run."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if f.read().endswith(b"\0" + sleep.encode() + b"\0"):
                    found.append(int(pid))
        except OSError:
            continue
    return found


class Run:
    """One run of COMMAND in a scratch tree of its own in TOP, to be sent
    SIGNUM at MOMENT, to its process ALONE or to its group."""

    def __init__(self, top, command, signum, alone, moment, stubborn=False):
        self.command, self.signum, self.alone, self.moment = command, signum, alone, moment
        way = "to it alone" if alone else "to its group"
        self.name = f"{' '.join(command)}: {signal.Signals(signum).name} {way} at {moment}" + (
            ", its daemon stubborn" if stubborn else "")
        self.folder = tempfile.mkdtemp(dir=top)
        bin_folder = scratch_tree(self.folder)
        self.output = os.path.join(self.folder, "output")
        self.marks = os.path.join(self.folder, "under-way")
        self.sleep = str(10**9 + secrets.randbelow(10**9))
        env = dict(os.environ, PATH=bin_folder + os.pathsep + os.environ["PATH"],
                   STAND_IN_SLEEP=self.sleep, STAND_IN_LOG=self.marks,
                   TMPDIR=self.folder)
        env.pop("CI", None)
        if stubborn:
            env["STAND_IN_STUBBORN"] = "1"
        self.env = env
        self.process = None
        self.outcome = None

    def start(self):
        with open(self.output, "wb") as out:
            self.process = subprocess.Popen(
                ["bash", *self.command], cwd=os.path.join(self.folder, "tree"), env=self.env,
                stdin=subprocess.DEVNULL, stdout=out, stderr=out, start_new_session=True)
        self.began = time.monotonic()

    def said(self):
        with open(self.output, errors="replace") as f:
            return f.read()

    def under_way(self):
        return os.path.exists(self.marks)

    def interrupt(self):
        """Starts it, waits for its moment, sends the signal, and notes the
        outcome: (status, seconds after the signal, whether a stand-in had
        started)."""
        self.start()
        deadline = self.began + START_LIMIT
        if self.moment == "under way":
            while not self.under_way():
                if self.process.poll() is not None or time.monotonic() > deadline:
                    self.outcome = f"never under way:\n{self.said()}"
                    return
                time.sleep(0.02)
        else:
            time.sleep(max(0, self.began + self.moment - time.monotonic()))
        started = self.under_way()
        ended = signalled(self.process, self.signum, self.alone)
        if ended is None:
            self.outcome = f"still running {STOP_LIMIT} s after the signal:\n{self.said()}"
            return
        self.outcome = (*ended, started or self.under_way())

    def end(self):
        """What the check started and the script did not end, ended."""
        for pid in left(self.sleep):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.process and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()


class Interrupts:
    """Runs every case of SCRIPTS side by side and checks each."""

    def interrupt_all(self, scripts, stubborn=()):
        top = tempfile.mkdtemp(prefix="tarrion-signals-")
        runs = []
        try:
            cases = [(command, signum, alone, moment, False) for command in scripts
                     for signum in (signal.SIGINT, signal.SIGTERM)
                     for alone in (True, False) for moment in MOMENTS]
            cases += [(command, signal.SIGTERM, True, "under way", True) for command in stubborn]
            runs = [Run(top, *case) for case in cases]
            side_by_side(runs)
            for run in runs:
                with self.subTest(run.name):
                    self.check(run)
        finally:
            for run in runs:
                run.end()
            shutil.rmtree(top, ignore_errors=True)

    def check(self, run):
        self.assertIsInstance(run.outcome, tuple, run.outcome)
        status, took, started = run.outcome
        print(f"{run.name}: exited {status}, {took:.1f} s after the signal")
        said = run.said()
        if status == -run.signum:
            # Ended by the signal in the milliseconds before the script's
            # first line (in the shell before it, or in Python's own start).
            self.assertFalse(started, f"ended by the signal, with a stand-in under way:\n{said}")
        else:
            self.assertEqual(status, 128 + run.signum, said)
            self.assertNotIn("Traceback", said)
        self.assertLess(took, STOP_LIMIT, said)
        self.assertEqual(left(run.sleep), [], said)
        # What scripts/fresh and mmdebstrap make in TMPDIR.
        made = [glob.glob(os.path.join(run.folder, pattern))
                for pattern in ("tarrion-fresh.*", "mmdebstrap.*")]
        self.assertEqual(made, [[], []], said)


class BuildFaultTest(unittest.TestCase):
    def test_a_fault_of_a_builds_own_is_shown(self):
        # A build folder that is a file: the build's packages cannot be
        # made in it.
        with tempfile.TemporaryDirectory(prefix="tarrion-fault-") as top:
            bin_folder = scratch_tree(top)
            folder = os.path.join(top, "tree", "build", "stand-in")
            os.makedirs(os.path.dirname(folder))
            open(folder, "w").close()
            run = subprocess.run(["bash", "scripts/test"], cwd=os.path.join(top, "tree"),
                                 env=dict(os.environ, PATH=bin_folder + os.pathsep +
                                          os.environ["PATH"]),
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                 timeout=START_LIMIT)
            said = run.stdout + run.stderr
            self.assertEqual(run.returncode, 1, said)
            cause = f"FileExistsError: [Errno 17] File exists: '{folder}'"
            self.assertRegex(said, r"stand-in: FAILED before any test ran \([0-9]+ s\): "
                             + re.escape(cause))
            with open(os.path.join(top, "tree", "build", "logs", "stand-in.log")) as f:
                log = f.read()
            self.assertIn("Traceback (most recent call last):", log)
            self.assertTrue(log.endswith(cause + "\n"), log)


class ScriptsTest(Interrupts, unittest.TestCase):
    def test_every_script_ends_all_it_started(self):
        self.interrupt_all([["scripts/test"], ["scripts/run", "3"], ["scripts/dist"],
                            [".ci/run"]])


class RootScriptsTest(Interrupts, unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("scripts/fresh needs root")

    def test_every_script_that_makes_systems_ends_all_it_started(self):
        fresh = ["scripts/fresh", tables.codename(tables.this_debian()), "--", "true"]
        self.interrupt_all([fresh, ["scripts/release"]], stubborn=[fresh, ["scripts/test"]])


def interrupted(signum, _):
    """Ctrl-C or a time limit's TERM: the check's own clean-up runs, and no
    later signal breaks into it."""
    for each in (signal.SIGINT, signal.SIGTERM):
        signal.signal(each, signal.SIG_IGN)
    raise KeyboardInterrupt(signal.Signals(signum).name)


def main(description, option, opts):
    """A check's whole: OPTION (a path it needs) into OPTS, then its tests;
    exits 1 if one failed, 77 if one was skipped (not root), else 0."""
    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, interrupted)
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument(option, required=True)
    _, rest = parser.parse_known_args(namespace=opts)
    prog = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
    if not prog.result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if prog.result.skipped else 0)


if __name__ == "__main__":
    if os.environ.get("STAND_IN") in STAND_INS:
        stand_in()
    main(__doc__.splitlines()[0], "--source", OPTS)
