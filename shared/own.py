"""The folders that the scripts make for themselves, and the one rule by
which they remove one: only a folder that a script made, found by its
record, never by the name that it was given.

A folder is recorded once it is made (by a script or the tools it ran) as
its device, inode and birth time, in build/made/, keyed by its resolved
path. It is removed only while the folder at that path is still that one: a
real folder, no link, under a path that is not /, the repository's top or
above it; and then without following any link in it (shutil.rmtree walks
by descriptors).
"""

import ctypes
import hashlib
import os
import shutil
import stat
import struct
import tempfile

TOP = os.path.realpath(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RECORDS = os.path.join(TOP, "build", "made")
LIBC = ctypes.CDLL(None, use_errno=True)


class NotOwn(Exception):
    """A path that a script was to remove or take, and may not: its message
    names the path and why."""


def refusal(path):
    """Why PATH, resolved, is no folder that a script may clear or fill as
    its own (/, the repository's top or a folder above it), or None."""
    resolved = os.path.realpath(path)
    if resolved == "/" or resolved == TOP or TOP.startswith(resolved + os.sep):
        return f"{os.fsdecode(path)!r} is {resolved!r}, / or the repository or above it"
    return None


def by_name(path):
    """PATH without the separators after its last name, so that a link at
    that name is seen as one ("link/" and "link/." follow it); None where
    that name is "." or "..", which name no folder by a name of its own."""
    stripped = os.fsdecode(path).rstrip(os.sep)
    if not stripped or os.path.basename(stripped) in (os.curdir, os.pardir):
        return None
    return stripped


def record_path(resolved):
    digest = hashlib.sha256(os.fsencode(resolved)).hexdigest()
    return os.path.join(RECORDS, digest)


def birth(path):
    """The birth time of PATH, as statx(2) gives it, or 0 where the file
    system keeps none: a folder made later at the same path may take over
    the inode of one removed, never its birth."""
    # statx(AT_FDCWD, PATH, AT_SYMLINK_NOFOLLOW, STATX_BTIME, buffer): its
    # struct statx holds the mask at 0 and stx_btime's seconds and
    # nanoseconds at 80.
    buffer = ctypes.create_string_buffer(256)
    if LIBC.statx(-100, os.fsencode(path), 0x100, 0x800, buffer) != 0:
        return 0
    mask, = struct.unpack_from("I", buffer.raw, 0)
    seconds, nanoseconds = struct.unpack_from("qI", buffer.raw, 80)
    return seconds * 10**9 + nanoseconds if mask & 0x800 else 0


def identity(path):
    """The device, inode and birth of the real folder at PATH, or None
    where it is none (a link, a file, nothing)."""
    try:
        status = os.lstat(path)
    except FileNotFoundError:
        return None
    if not stat.S_ISDIR(status.st_mode):
        return None
    return f"{status.st_dev} {status.st_ino} {birth(path)}"


def record(path):
    """Records the folder at PATH, made by the script or what it ran, as its
    own."""
    named = by_name(path)
    if named is None or os.path.islink(named):
        raise NotOwn(f"{os.fsdecode(path)!r} is no folder by a name of its own")
    resolved = os.path.realpath(named)
    made = identity(resolved)
    if made is None:
        raise NotOwn(f"{os.fsdecode(path)!r} is no folder")
    os.makedirs(RECORDS, exist_ok=True)
    # Written whole, then renamed into place: a record is never half there.
    descriptor, written = tempfile.mkstemp(dir=RECORDS, prefix=".record.")
    with os.fdopen(descriptor, "w") as f:
        f.write(made + "\n")
    os.replace(written, record_path(resolved))


def is_own(path):
    """Whether PATH is a folder that a script made and recorded."""
    named = by_name(path)
    if named is None or os.path.islink(named) or refusal(named):
        return False
    resolved = os.path.realpath(named)
    try:
        with open(record_path(resolved)) as f:
            recorded = f.read().strip()
    except FileNotFoundError:
        return False
    return recorded == identity(resolved)


def check_removable(path):
    """NotOwn, naming PATH, unless remove(PATH) would remove it or find
    nothing there: for a script to refuse at once what it could not end by."""
    if os.path.lexists(path) and not is_own(path):
        raise NotOwn(f"{os.fsdecode(path)!r} was not made by the scripts (they keep no record"
                     " of it), which remove only their own: move it away")


def remove(path):
    """Removes the folder at PATH, a script's own; nothing where nothing is
    there; NotOwn, and nothing removed, where something else is."""
    check_removable(path)
    if not os.path.lexists(path):
        return
    resolved = os.path.realpath(path)
    shutil.rmtree(resolved)
    os.unlink(record_path(resolved))


def make(path):
    """A new folder at PATH (and the folders above it that are missing), the
    script's own; NotOwn where PATH is refused or something is there."""
    why = refusal(path)
    if why:
        raise NotOwn(why)
    parent = os.path.dirname(os.path.abspath(path))
    os.makedirs(parent, exist_ok=True)
    try:
        # mkdir takes no name that is there, a link's least of all.
        os.mkdir(path)
    except FileExistsError:
        raise NotOwn(f"{os.fsdecode(path)!r} is there already") from None
    record(path)


def replace(made, path):
    """The folder MADE, a script's own or one that it made, becomes PATH:
    what was at PATH goes first, if it is the scripts' own (else NotOwn)."""
    remove(path)
    os.rename(made, path)
    record(path)


def no_link(path, flags):
    """os.open of PATH, for open()'s opener, that fails where PATH is a
    link: a log that root writes is never another file that a link names."""
    return os.open(path, flags | os.O_NOFOLLOW, 0o644)
