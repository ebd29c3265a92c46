"""The processes below this one, as /proc has them: what the scripts end
and the tests look for, found by what holds them (this process, their
subreaper), never by a group, a name or an environment, which another
run's processes may share."""

import ctypes
import os

PR_SET_CHILD_SUBREAPER = 36


def prctl(option, argument):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(option, argument, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), f"prctl({option})")


def become_subreaper():
    """What the processes below this one leave when they end (a daemon that
    left its session, Wine's server) is handed to this process, not to
    init, and so stays below it."""
    prctl(PR_SET_CHILD_SUBREAPER, 1)


def every():
    """{pid: (parent's pid, state, name, start time)} of every process in
    /proc."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                stat = f.read()
            # The command's name, in parentheses, may hold anything: the
            # fields are those after the last parenthesis.
            end = stat.rindex(b")")
        except (OSError, ValueError):
            continue
        fields = stat[end + 2:].split()
        found[int(name)] = (int(fields[1]), fields[0], stat[stat.index(b"(") + 1:end],
                            int(fields[19]))
    return found


def descendants():
    """{pid: (whose name its parent has, its start time)} of the processes
    below this one that are still running (not zombies)."""
    table = every()
    children = {}
    for pid, (parent, *_) in table.items():
        children.setdefault(parent, []).append(pid)
    found, below = {}, [os.getpid()]
    while below:
        parent = below.pop()
        for pid in children.get(parent, []):
            below.append(pid)
            _, state, _, start = table[pid]
            if state != b"Z":
                found[pid] = (table.get(parent, (0, b"", b""))[2], start)
    return found
