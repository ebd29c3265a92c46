"""What a script starts, and how it all ends. Each script is a child
subreaper, so that everything below it stays its descendant: a daemon that
leaves its session (fakeroot's, Wine's server) is handed to it, not to init.
Its descendants are found by walking /proc from it, not by a group, a name
or an environment, which another run's processes may share. At its end
(an INT, a TERM, an exception or its return) the signal that came, else
TERM, goes to every descendant; what is left later is killed.

Each child is started in a process group of its own, so that a signal to
the script's group (a terminal's) reaches the script alone, as one to its
process does; and a script below another that is ending leaves the
signalling to that one, which signals each process below it once: those
there at first, and those born later that are handed to an ending script
(a daemon's, forked as its parent was being signalled)."""

import contextlib
import ctypes
import os
import signal
import subprocess
import time

import processes

SIGNALS = (signal.SIGINT, signal.SIGTERM)
# What is still there this long after the signal is killed, which leaves the
# rest of the minute for a script to end in.
KILL_AFTER = 45
# How long a killed process may take to go.
KILLED_LIMIT = 5
PR_SET_NAME = 15
# The name that a script takes while it signals what is below it.
ENDING = b"tarrion-ending"

# The first INT or TERM and when it came: (signum, time.monotonic()).
came = None
# Whether the script is ending what it started: a signal is then only noted.
ending = False


class Interrupted(Exception):
    """An INT or TERM, raised where the script is, its number its argument."""


def interrupted(signum, _):
    """The first INT or TERM raises Interrupted, unless the script is ending
    already; any later one is ignored, so that nothing breaks into its end."""
    global came
    if came is not None:
        return
    came = (signum, time.monotonic())
    if not ending:
        raise Interrupted(signum)


def run(main, *arguments):
    """A script's whole: MAIN(*ARGUMENTS)'s status, or 128 + the signal's
    number if an INT or TERM came, once every descendant has ended."""
    signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
    processes.become_subreaper()
    for signum in SIGNALS:
        signal.signal(signum, interrupted)
    status = 1
    try:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, SIGNALS)
        status = main(*arguments)
    except Interrupted:
        pass
    finally:
        stop()
    return status if came is None else 128 + came[0]


def above_ending():
    """Whether a script above this one is ending, and so signalling every
    process below it, this one's included."""
    every = processes.every()
    pid = os.getppid()
    while pid in every:
        parent, _, name, _ = every[pid]
        if name == ENDING:
            return True
        pid = parent
    return False


def send(signum, pids):
    """SIGNUM to each of PIDS. Each is held by a pidfd first, then seen to be
    a descendant still, so that a pid that has been freed and taken again
    since /proc was read is never signalled."""
    held = {}
    for pid in pids:
        with contextlib.suppress(ProcessLookupError):
            held[pid] = os.pidfd_open(pid)
    still = processes.descendants()
    for pid, pidfd in held.items():
        with contextlib.suppress(ProcessLookupError):
            if pid in still:
                signal.pidfd_send_signal(pidfd, signum)
                # A stopped process takes its signal only once it runs.
                signal.pidfd_send_signal(pidfd, signal.SIGCONT)
        os.close(pidfd)


def reap():
    """Collects every child that has ended, so that none stays a zombie."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def stop(kill_after=KILL_AFTER):
    """Ends every descendant: the signal that came (TERM if none) to each,
    once, then a wait until all have gone, for one may still be cleaning up
    (mmdebstrap removing its system). KILL_AFTER seconds after the signal
    came (or after now) what is left is killed, again and again, for it may
    start more; some seconds later it gives up. Whether nothing is left."""
    global ending
    ending = True
    signum, since = came if came is not None else (signal.SIGTERM, time.monotonic())
    signalling = came is None or not above_ending()
    processes.prctl(PR_SET_NAME, ctypes.create_string_buffer(ENDING))
    signalled = set()
    while True:
        reap()
        below = processes.descendants()
        if not below:
            return True
        if signalling:
            new = [pid for pid, (parents, start) in below.items()
                   if (pid, start) not in signalled and (not signalled or parents == ENDING)]
            send(signum, new)
            signalled |= {(pid, below[pid][1]) for pid in new}
        late = time.monotonic() - since - kill_after
        if late > KILLED_LIMIT:
            return False
        if late > 0:
            send(signal.SIGKILL, below)
        time.sleep(0.05)


def in_child():
    """In a child before it runs its command: a process group of its own, and
    INT and TERM as they were before this script changed them, no longer held
    back."""
    os.setpgid(0, 0)
    for signum in SIGNALS:
        signal.signal(signum, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, SIGNALS)


@contextlib.contextmanager
def held():
    """INT and TERM held back: a child started and recorded inside is never
    left half-way, started and not recorded. The child must call in_child."""
    before = signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, before)


def popen(command, **options):
    """subprocess.Popen(COMMAND), started with INT and TERM held back."""
    with held():
        return subprocess.Popen(command, preexec_fn=in_child, **options)


def call(command, **options):
    """subprocess.call, the child started by popen."""
    return popen(command, **options).wait()
