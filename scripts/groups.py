"""Process groups, as the scripts start and stop what they run: each job
in a group of its own, which an interrupt ends whole."""

import os
import signal
import subprocess
import time

# What is still there this long after TERM is killed.
STOP_LIMIT = 60


class Interrupted(Exception):
    """An INT or TERM, raised where the script is, its number its argument."""


def raise_interrupted(signum, _):
    raise Interrupted(signum)


def catch_interrupts():
    """INT and TERM raise Interrupted, for the script to stop what it started
    and exit 128 + the signal's number."""
    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, raise_interrupted)


def call(command, **options):
    """subprocess.call, but an interrupt waits for COMMAND to end (it got the
    signal too, from the group, and is stopping) instead of killing it."""
    process = subprocess.Popen(command, **options)
    try:
        return process.wait()
    except BaseException:
        while process.returncode is None:
            try:
                process.wait()
            except BaseException:
                continue
        raise


def alive(pgid):
    """Whether any process of the group PGID is left (a zombie too)."""
    try:
        os.killpg(pgid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def signal_group(pgid, signum):
    try:
        os.killpg(pgid, signum)
    except (ProcessLookupError, PermissionError):
        pass


def reap():
    """Collects every child that has ended, so that none stays a zombie."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def end_groups(pgids):
    """Ends those process groups: TERM to each, then a wait until every
    process of each has ended, for one may still be cleaning up after its
    leader has gone (mmdebstrap removing its system). What is left after
    STOP_LIMIT seconds is killed."""
    for pgid in pgids:
        signal_group(pgid, signal.SIGTERM)
    deadline = time.monotonic() + STOP_LIMIT
    killed = False
    while True:
        reap()
        left = [pgid for pgid in pgids if alive(pgid)]
        if not left:
            return
        if not killed and time.monotonic() > deadline:
            for pgid in left:
                signal_group(pgid, signal.SIGKILL)
            killed = True
        time.sleep(0.2)


def end_by_environ(entry):
    """Kills every process whose environment holds a variable that starts
    with ENTRY (bytes): what left its group, as Wine's servers do."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if any(variable.startswith(entry) for variable in environ):
            try:
                os.kill(int(pid), signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
