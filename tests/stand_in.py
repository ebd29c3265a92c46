"""The stand-in clocks, as the suites drive them, the same way on every
build. On Linux the command takes each reading in turn from a script
(tests/stand_in_clock.cpp, preloaded or linked in); under Wine the exe reads
a file that the test replaces while it polls (tests/stand_in_clock_wine.c).
Both write PATH.PID once the command has polled a while."""

import contextlib
import itertools
import os
import subprocess
import tempfile
import threading
import time

from harness import OPTS, asan_env, command, die_with_parent, emulated, run

# How long the exe gets to show that it has seen a reading, and to end after
# the last: loose bounds for a loaded machine.
SEEN_LIMIT = 60.0
END_LIMIT = 10.0

_names = itertools.count()
_lock = threading.Lock()


def linux_env(script, log=None, ack=None):
    """The environment that gives the Linux program the script's readings."""
    env = dict(os.environ, STAND_IN_CLOCK=script)
    if log:
        env["STAND_IN_CLOCK_LOG"] = log
    if ack:
        env["STAND_IN_CLOCK_ACK"] = ack
    if OPTS.stand_in_clock and emulated():
        # For the program, not for qemu's own loader.
        env["QEMU_SET_ENV"] = f"LD_PRELOAD={OPTS.stand_in_clock}"
    elif OPTS.stand_in_clock:
        env["LD_PRELOAD"] = OPTS.stand_in_clock
    # A sanitizer runtime would insist on coming first.
    return asan_env(env, "verify_asan_link_order=0")


def linux_command(args):
    """The program that reads the stand-in: a copy with it linked in, for
    the static program, else the program itself with it preloaded."""
    return OPTS.emulator + [OPTS.stand_in_linked or OPTS.tarrion] + list(args)


def scripted(args, script):
    """Linux: (status, stdout, stderr, readings taken) against SCRIPT."""
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "readings")
        p, _ = run(args, env=linux_env(script, log), argv=linux_command(args))
        readings = 0
        if os.path.exists(log):
            with open(log) as f:
                readings = int(f.read())
    if readings == 0:
        raise AssertionError(
            "the stand-in clock took no reading: it was not preloaded, or it defines another"
            " timespec_get than the command calls (built with other _TIME_BITS?);"
            f" status {p.returncode}, stderr {p.stderr!r}")
    return p.returncode, p.stdout, p.stderr, readings


def files():
    """Windows: a clock file and an acknowledgement path of their own, in
    the suite's run folder, so that runs side by side do not meet."""
    with _lock:
        n = next(_names)
    base = os.path.join(OPTS.wine_prefix + ".run", f"{n}")
    return base + ".clock", base + ".seen"


def set_clock(clock, reading):
    new = clock + ".new"
    with open(new, "w") as f:
        f.write(f"{reading:.1f}\n")
    os.replace(new, clock)


def wine_env(clock, ack):
    return dict(os.environ, STAND_IN_CLOCK_FILE=clock, STAND_IN_CLOCK_ACK=ack,
                LD_PRELOAD=OPTS.stand_in_clock)


def seen(p, ack, reading=None):
    """Waits until the process has polled (and seen READING, under Wine);
    False if it ended first."""
    ack += f".{p.pid}"
    deadline = time.monotonic() + SEEN_LIMIT
    while time.monotonic() < deadline and p.poll() is None:
        try:
            with open(ack) as f:
                if reading is None or f.read().strip() == f"{reading:.1f}":
                    return True
        except FileNotFoundError:
            pass
        time.sleep(0.01)
    if p.poll() is None:
        raise AssertionError(f"no poll of {reading} seen in {SEEN_LIMIT} s")
    return False


def follow(args, readings):
    """Runs the command against a wall clock that gives READINGS in turn,
    the first at the start; returns (status, stdout, stderr, ended), ended
    being the index of the reading at which it ended, or None if it went on
    past the last."""
    if OPTS.target == "linux":
        # The start reading, then a poll for each: ending at reading i is
        # i + 2 readings taken; a script used up ends the process with 97.
        script = ",".join(f"{r:.1f}" for r in readings[:1] + readings)
        status, out, err, taken = scripted(args, script)
        return status, out, err, None if status == 97 else taken - 2
    clock, ack = files()
    set_clock(clock, readings[0])
    # Killed with the suite: against the stand-in clock it might otherwise
    # poll for ever.
    p = subprocess.Popen(command(args), env=wine_env(clock, ack), stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=die_with_parent)
    ended = None
    try:
        for i, reading in enumerate(readings):
            if i:
                set_clock(clock, reading)
            if i == len(readings) - 1:
                try:
                    p.wait(timeout=END_LIMIT)
                    ended = i
                except subprocess.TimeoutExpired:
                    pass
            elif not seen(p, ack, reading):
                ended = i
                break
            else:
                time.sleep(0.2)
                if p.poll() is not None:
                    ended = i
                    break
    finally:
        p.kill()
        out, err = p.communicate()
    return p.returncode if ended is not None else None, out, err, ended


@contextlib.contextmanager
def polling(args, preexec=None):
    """The command, started against a clock that stands still, once it
    polls; killed after, if still running."""
    def before():
        die_with_parent()
        if preexec:
            preexec()
    with tempfile.TemporaryDirectory() as tmp:
        if OPTS.target == "linux":
            ack = os.path.join(tmp, "polling")
            # Billions of readings of one second: longer than any test.
            env, argv = linux_env("1000*2000000000", ack=ack), linux_command(args)
        else:
            clock, ack = files()
            set_clock(clock, 1_700_000_000.5)
            env, argv = wine_env(clock, ack), command(args)
        p = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, preexec_fn=before)
        try:
            if not seen(p, ack):
                raise AssertionError(f"ended with {p.returncode} before it polled")
            yield p
        finally:
            if p.poll() is None:
                p.kill()
            p.wait()
            p.stdout.close()
            p.stderr.close()
