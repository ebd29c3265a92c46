"""How the end-to-end suites run the command: the options that e2e.py
reads, filled in before any suite runs, and the bounds of a loaded machine."""

import argparse
import ctypes
import os
import signal
import subprocess
import time

OPTS = argparse.Namespace()

# A count that ends "at once" still has to start a process, under qemu an
# emulator and under Wine a Windows one; these bounds are loose for a loaded
# machine, not a measure.
START_LIMIT = {"linux": 1.5, "qemu": 4.0, "windows": 8.0}
# How late a real wait may end, beyond its count, on a loaded machine.
LATE_LIMIT = {"linux": 2.0, "qemu": 4.0, "windows": 8.0}


def command(args):
    """The command line that runs tarrion."""
    return OPTS.emulator + [OPTS.tarrion] + list(args)


def run(args, env=None, argv=None, **kw):
    """Runs the command (or ARGV) with standard input a pipe that stays open
    and silent: a command that read it would hang until the time-out."""
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    stdin, writer = os.pipe()
    try:
        t0 = time.time()
        p = subprocess.run(argv or command(args), stdin=stdin, env=env, timeout=120, **kw)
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
