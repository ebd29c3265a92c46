#!/usr/bin/env python3
"""scripts/fresh, as CI and the release meet it.

InterruptTest: interrupted as Ctrl-C and a time limit interrupt it (SIGINT
and SIGTERM to its process group, as a terminal sends them), and as kill
and a supervisor do (to its process alone), early (while mmdebstrap makes
the system) or late (while a command runs in it, with a process beside it
that ignores both signals, as a server left running would): each run
stops, with 130 for INT and 143 for TERM, within 60 s, and returns only
once nothing of it is left: no process, no mount, and nothing in its
TMPDIR. The runs go side by side, as CI's do.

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

KeepTest: each kept path comes back as the commands left it, into a
folder that was not there: a folder, a file, a link as a link (not
followed), a path never made as an empty folder, and a path through a link
in the clone not at all.

UsageTest: a command line without its commands, a suite that
cmake/debian.txt does not name (an empty one too) and paths it cannot take
draw status 2, and nothing is removed: among them an --into that is not
empty (a link in it too), the repository, / or above the repository, and a
build/SUITE that scripts/fresh did not make.

    check_fresh.py --fresh SCRIPT [TestClass]...

Each run makes a real system of this Debian's release, in a clone of the
last commit. That needs root, as scripts/fresh does; otherwise all but the
last are skipped.
"""

import argparse
import contextlib
import glob
import os
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "shared"))
import tables  # noqa: E402
from check_signals import STOP_LIMIT, main, side_by_side, signalled  # noqa: E402

OPTS = argparse.Namespace()
# Making a system takes about 20 s on a quiet machine; far longer on a
# busy one, and the check waits for it.
START_LIMIT = 600


def codename():
    """This Debian's code name, as cmake/debian.txt has it: the system to
    make."""
    return tables.codename(tables.this_debian())


def waited_run(command, timeout=START_LIMIT, text=False, **options):
    """subprocess.run of COMMAND, its output kept; but interrupted (or out of
    time), the check sends TERM on to it and waits for its end, for
    scripts/fresh removes its system (run's own kill would leave it)."""
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=text,
                          **options) as process:
        try:
            stdout, stderr = process.communicate(timeout=timeout)
        except BaseException:
            process.terminate()
            with contextlib.suppress(subprocess.TimeoutExpired):
                process.wait(timeout=STOP_LIMIT)
            process.kill()
            raise
    return subprocess.CompletedProcess(command, process.returncode, stdout, stderr)


def checked_run(arguments, **options):
    """scripts/fresh run with ARGUMENTS, its output kept as bytes."""
    return waited_run(["bash", os.path.abspath(OPTS.fresh), *arguments],
                      stdin=subprocess.DEVNULL, **options)


class Run:
    """One run of scripts/fresh, in a TMPDIR of its own, to be interrupted
    by SIGNAL once it is at STAGE (early or late), sent to its process group,
    or to it ALONE."""

    def __init__(self, top, stage, signum, alone, index):
        self.stage, self.signum, self.alone = stage, signum, alone
        self.name = (f"{signal.Signals(signum).name} {stage}"
                     f" to {'the process alone' if alone else 'its group'}")
        self.tmp = os.path.join(top, f"{stage}-{signum}-{'alone' if alone else 'group'}")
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
        # Downloading the system's packages, the most of its making, in a
        # folder of scripts/fresh's own.
        return bool(glob.glob(os.path.join(self.tmp, "*", "mmdebstrap.*", "var", "cache", "apt",
                                           "archives", "*.deb")))

    def interrupt(self):
        """Waits for its stage, interrupts it, and notes how it ended."""
        deadline = time.monotonic() + START_LIMIT
        while not self.at_stage():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.outcome = f"never got {self.stage} under way:\n{self.said()}"
                return
            time.sleep(0.05)
        ended = signalled(self.process, self.signum, self.alone)
        if ended is None:
            self.outcome = f"still running {STOP_LIMIT} s after the signal"
            return
        self.outcome = (ended[0], round(ended[1], 1))

    def left(self):
        """What of the run is still there: its processes (mmdebstrap's, by
        the TMPDIR that they have, in the run's folder, and the command's, by
        its sleep), the mounts under its folder, and what is in that folder
        besides the log."""
        procs = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    cmdline = f.read()
                with open(f"/proc/{pid}/environ", "rb") as f:
                    environ = f.read().split(b"\0")
            except OSError:
                continue
            tmpdir = f"TMPDIR={self.tmp}".encode()
            if any(entry == tmpdir or entry.startswith(tmpdir + b"/") for entry in environ) \
                    or cmdline.endswith(f"\0{self.sleep}\0".encode()):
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
        cases = [("early", signal.SIGINT, False), ("early", signal.SIGTERM, False),
                 ("late", signal.SIGINT, False), ("late", signal.SIGTERM, False),
                 ("early", signal.SIGINT, True), ("late", signal.SIGTERM, True)]
        top = tempfile.mkdtemp(prefix="tarrion-interrupt-")
        runs = []
        # The runs are sessions of their own, which an interrupt of the
        # check does not reach: whatever ends it, it ends them itself (a
        # KeyboardInterrupt skips unittest's clean-ups).
        try:
            runs = [Run(top, stage, signum, alone, i)
                    for i, (stage, signum, alone) in enumerate(cases)]
            side_by_side(runs)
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
            run = waited_run(
                ["bash", OPTS.fresh, codename(), "--keep", kept, "--into", into, "--",
                 "sh", "-c", failing, "--", "touch", f"{kept}/never"],
                env=dict(os.environ, TMPDIR=tmp), stdin=subprocess.DEVNULL, text=True)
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
            run = waited_run(
                [*without, codename(), "--", "touch", "/never"],
                env=dict(os.environ, TMPDIR=tmp), stdin=subprocess.DEVNULL, text=True)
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


class KeepTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("scripts/fresh needs root")

    def test_each_kept_path_comes_back_as_it_was_left(self):
        made = ("mkdir -p kept/dir && echo in >kept/dir/file && ln -s /etc kept/dir/etc"
                " && echo a file >afile && ln -s /etc alink && ln -s /etc through")
        keeps = ["kept/dir", "afile", "alink", "never/made", "through/passwd"]
        with tempfile.TemporaryDirectory(prefix="tarrion-keep-") as tmp:
            into = os.path.join(tmp, "not there yet")
            arguments = [codename()]
            for keep in keeps:
                arguments += ["--keep", keep]
            run = checked_run([*arguments, "--into", into, "--", "sh", "-c", made],
                              env=dict(os.environ, TMPDIR=tmp))
            said = (run.stdout + run.stderr).decode(errors="replace")
            self.assertEqual(run.returncode, 0, said)
            self.assertIn("the kept path through/passwd leads through through:", said)
            back = os.path.join(into, "kept", "dir")
            self.assertEqual(sorted(os.listdir(back)), ["etc", "file"])
            self.assertEqual(os.readlink(os.path.join(back, "etc")), "/etc")
            with open(os.path.join(back, "file")) as f:
                self.assertEqual(f.read(), "in\n")
            with open(os.path.join(into, "afile")) as f:
                self.assertEqual(f.read(), "a file\n")
            self.assertEqual(os.readlink(os.path.join(into, "alink")), "/etc")
            for empty in ("never/made", "through/passwd"):
                path = os.path.join(into, empty)
                self.assertFalse(os.path.islink(path), empty)
                self.assertEqual(os.listdir(path), [], empty)
            self.assertEqual(sorted(os.listdir(tmp)), ["not there yet"])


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
            before = self.entries(os.path.join(source, "build"))
            for arguments, why in cases:
                for shell in ("bash", "sh"):
                    with self.subTest(arguments=arguments, shell=shell):
                        run = subprocess.run([shell, OPTS.fresh, *arguments],
                                             capture_output=True, text=True, timeout=60)
                        self.assertEqual(run.returncode, 2, run.stderr)
                        self.assertIn(why, run.stderr)
                        self.assertNotIn("making a fresh", run.stdout)
            self.assertEqual(os.listdir(into), ["x"])
            # Each thing in build/ is still there, and no folder of a suite
            # is new; what runs beside it adds its own (a build's folder,
            # the scripts' records, made once the first run records).
            after = self.entries(os.path.join(source, "build"))
            self.assertEqual({name: after.get(name) for name in before}, before)
            suites = {tables.codename(debian) for debian in tables.keys("debian")}
            self.assertEqual(suites & set(after), suites & set(before))

    def test_a_folder_to_fill_that_it_cannot_take_is_refused_and_left(self):
        suite = codename()
        source = os.path.dirname(os.path.dirname(os.path.abspath(OPTS.fresh)))
        with tempfile.TemporaryDirectory(prefix="tarrion-into-") as tmp:
            full = os.path.join(tmp, "full")
            outside = os.path.join(tmp, "outside")
            odd = os.path.join(os.fsencode(tmp), b"\xff\xfe full")
            for folder in (full, outside, odd):
                os.mkdir(folder)
            for name in (os.path.join(full, "x"), os.path.join(outside, "victim"),
                         os.path.join(odd, b"x")):
                with open(name, "w") as f:
                    f.write("stays\n")
            with_link = os.path.join(tmp, "with a link")
            os.mkdir(with_link)
            os.symlink(outside, os.path.join(with_link, "link"))
            a_file = os.path.join(full, "x")
            # (--into, --keep, the caller's folder, what the refusal says)
            cases = [(full, "x", None, "is not empty"),
                     (with_link, "link/victim", None, "is not empty"),
                     (odd, "x", None, "is not empty"),
                     (".", ".git", source, "the repository or above it"),
                     (source, "x", None, "the repository or above it"),
                     (os.path.dirname(source), "x", None, "the repository or above it"),
                     ("/", "usr", None, "the repository or above it"),
                     (a_file, "x", None, "is no folder")]
            seen = self.everything(tmp) + [os.lstat(os.path.join(source, ".git"))]
            for into, keep, caller, why in cases:
                with self.subTest(into=into, keep=keep):
                    run = subprocess.run(["bash", OPTS.fresh, suite, "--into", into,
                                          "--keep", keep, "--", "true"], cwd=caller,
                                         capture_output=True, text=True, timeout=60)
                    self.assertEqual(run.returncode, 2, run.stderr)
                    self.assertIn(why, run.stderr)
                    self.assertNotIn("making a fresh", run.stdout)
            self.assertEqual(self.everything(tmp) + [os.lstat(os.path.join(source, ".git"))],
                             seen)
            run = subprocess.run(["bash", OPTS.fresh, suite, "--into", outside, "--into",
                                  full, "--", "true"], capture_output=True, text=True)
            self.assertEqual(run.returncode, 2, run.stderr)
            self.assertIn("--into is given twice", run.stderr)

    def test_a_build_suite_that_it_did_not_make_is_refused_and_left(self):
        source = os.path.dirname(os.path.dirname(os.path.abspath(OPTS.fresh)))
        # A suite whose folder is not there, to make it as another would.
        absent = [suite for suite in map(tables.codename, tables.keys("debian"))
                  if not os.path.lexists(os.path.join(source, "build", suite))]
        if not absent:
            self.skipTest("every build/SUITE is there: none to make as another would")
        if not os.access(os.path.join(source, "build"), os.W_OK):
            self.skipTest("the checkout's build/ is not this user's to write in")
        suite = absent[0]
        folder = os.path.join(source, "build", suite)
        os.makedirs(folder)
        try:
            with open(os.path.join(folder, "x"), "w") as f:
                f.write("stays\n")
            run = subprocess.run(["bash", OPTS.fresh, suite, "--keep", "x", "--", "true"],
                                 capture_output=True, text=True, timeout=60)
            self.assertEqual(run.returncode, 2, run.stderr)
            self.assertIn("was not made by the scripts", run.stderr)
            self.assertEqual(os.listdir(folder), ["x"])
        finally:
            shutil.rmtree(folder)

    @staticmethod
    def entries(folder):
        """{name: inode} of what is in FOLDER, links unfollowed."""
        return {name: os.lstat(os.path.join(folder, name)).st_ino for name in os.listdir(folder)}

    @staticmethod
    def everything(top):
        """Each path under TOP, with its kind and size, links unfollowed."""
        found = []
        for folder, folders, files in os.walk(top):
            for name in sorted(folders + files):
                path = os.path.join(folder, name)
                status = os.lstat(path)
                found.append((path, status.st_mode, status.st_size, status.st_ino))
        return found


def without_cgroups(command):
    """Runs COMMAND where /sys/fs/cgroup is not mounted: in a mount namespace
    of its own (unshare), in which this unmounts it first."""
    subprocess.run(["umount", "--lazy", "/sys/fs/cgroup"], check=True)
    os.execvp(command[0], command)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--without-cgroups"]:
        without_cgroups(sys.argv[2:])
    main(__doc__.splitlines()[0], "--fresh", OPTS)
