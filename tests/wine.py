#!/usr/bin/env python3
"""The Wine prefixes that a Windows build's tests run the exe in.

    wine.py start|stop --wine-boot LOADER --wineserver WINESERVER
    wine.py run --wine-boot LOADER --wineserver WINESERVER -- PROGRAM ARG...

WINEPREFIX names the prefix and WINEARCH its kind: win32, 32-bit Windows,
or win64, 64-bit Windows, which runs a 32-bit exe as WoW64. LOADER is the
Wine loader of that kind (wine or wine64), WINESERVER the server of the
same Wine. start makes the prefix, or makes it anew if it is stale, and
brings up its server and Wine's services; stop ends them; run brings them
up, should they have ended, and then runs PROGRAM.

Booting a prefix takes seconds and 1.3 GB (600 MB for win32), so each kind
is booted once, as a template in TARRION_WINE_TEMPLATES/KIND that every
build shares, and each prefix is a copy of it made of hard links. Wine
rewrites its registry files in place, so those alone are real copies.
"""

import argparse
import ctypes
import fcntl
import filecmp
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "shared"))
import own  # noqa: E402
from processes import descendants  # noqa: E402

# How long a server outlives the last program in its prefix: what bounds the
# life of the server and its services should a suite be killed.
PERSIST = 15

QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

# personality(2)'s flag of a layout without randomisation.
ADDR_NO_RANDOMIZE = 0x0040000

# In a template and each copy: the Wine that booted it.
STAMP = ".tarrion-wine"


def stamp(boot, server, env):
    return " ".join([env["WINEARCH"]] + [f"{p}@{os.stat(p).st_mtime_ns}" for p in (boot, server)])


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def serve(server, env, persist=PERSIST):
    """Starts the prefix's server, unless one runs already that takes new
    programs; True where it started it. The server will not start in a
    folder that is not there. The loader would then start one itself,
    through Debian's wrapper: the 64-bit server whatever the prefix, which
    ends as soon as its last program does, so that the next program starts
    it again, with whatever that program has in its environment (a
    stand-in clock's preload). Once its persistence has passed, a server
    closes its socket and ends its programs, though it runs a few seconds
    more: a program started then fails, and so that server is waited for
    and another started."""
    os.makedirs(env["WINEPREFIX"], exist_ok=True)
    started = launch(server, env, persist)
    if not started and not accepting(env["WINEPREFIX"], env):
        subprocess.run([server, "--wait"], env=env, timeout=60, **QUIET)
        started = launch(server, env, persist)
    return started


def launch(server, env, persist):
    """Runs the server: True if it started, False if one was running."""
    # Its errors to a file: the server, gone into the background, would keep
    # a pipe open for its whole life.
    with tempfile.TemporaryFile() as errors:
        p = subprocess.run([server, f"--persistent={persist}"], env=env, timeout=60,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
        # 2: the prefix's server is already running.
        if p.returncode not in (0, 2):
            errors.seek(0)
            said = errors.read().decode(errors="replace")
            raise RuntimeError(f"{server} exited {p.returncode}: {said}")
    return p.returncode == 0


def accepting(prefix, env):
    """Whether the prefix's server takes a new program: it accepts a
    connection and sends its greeting. Its persistence then begins anew
    once the connection has closed. A server whose folder the prefix does
    not name is taken to."""
    folder = server_folder(prefix, env)
    if not folder:
        return True
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.settimeout(60)
        try:
            connection.connect(os.path.join(folder, "socket"))
            return bool(connection.recv(4))
        except (ConnectionError, FileNotFoundError):
            return False


def template(boot, server, env):
    """The kind's template, booted once by whichever build first needs it,
    while any other waits; None without TARRION_WINE_TEMPLATES."""
    home = env.get("TARRION_WINE_TEMPLATES")
    if not home:
        return None
    os.makedirs(home, exist_ok=True)
    path = os.path.join(home, env["WINEARCH"])
    with open(path + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if read(os.path.join(path, STAMP)) != stamp(boot, server, env):
            its = dict(env, WINEPREFIX=path)
            stop(server, its)
            own.remove(path)
            # Its server ends a second after wineboot, and with it the
            # services, once the registry is saved. (Wine 10's server
            # crashes when told 0.)
            serve(server, its, persist=1)
            subprocess.run([boot, "wineboot", "--init"], env=its, timeout=300, check=True, **QUIET)
            subprocess.run([server, "--wait"], env=its, timeout=60, **QUIET)
            own.record(path)
            forget(path)
            share(path, home)
            with open(os.path.join(path, STAMP), "w") as f:
                f.write(stamp(boot, server, env))
    return path


def files(top):
    for folder, _, names in os.walk(top):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path) and not name.endswith(".reg"):
                yield path


def share(path, home):
    """Links the template's files to the same files of the other kind's:
    the 32-bit DLLs of win64 are win32's, half a gigabyte."""
    others = {}
    for other in os.listdir(home):
        if os.path.join(home, other) != path and os.path.exists(os.path.join(home, other, STAMP)):
            for f in files(os.path.join(home, other)):
                others.setdefault((os.path.basename(f), os.path.getsize(f)), f)
    for f in files(path):
        same = others.get((os.path.basename(f), os.path.getsize(f)))
        try:
            if same and filecmp.cmp(f, same, shallow=False):
                os.link(same, f + ".link")
                os.replace(f + ".link", f)
        except OSError:
            pass  # the other template went meanwhile: the copy stays


def copy(source, prefix):
    def link(src, dst):
        try:
            os.link(src, dst)
        except OSError:
            shutil.copy2(src, dst)
    shutil.copytree(source, prefix, symlinks=True, copy_function=link)
    for name in os.listdir(source):
        if name.endswith(".reg"):
            os.unlink(os.path.join(prefix, name))
            shutil.copy2(os.path.join(source, name), os.path.join(prefix, name))
    # Names the template's server's folder, not the copy's.
    if os.path.exists(os.path.join(prefix, "wineserver")):
        os.unlink(os.path.join(prefix, "wineserver"))


def fixed_layout():
    """Has the programs that this process starts from now on laid out
    without randomisation, as Wine's preloader would lay them out: Debian's
    Wine has none, which would reserve the addresses that Windows fixes
    before anything else is mapped, and the loader's heap, put anywhere in
    the gigabyte above it, now and then lies where the shared user data
    must go. The program then ends at once with status 1 ("failed to map
    the shared user data: c0000018")."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.personality.restype = ctypes.c_int
    libc.personality.argtypes = [ctypes.c_ulong]
    persona = libc.personality(0xFFFFFFFF)
    if persona == -1 or libc.personality(persona | ADDR_NO_RANDOMIZE) == -1:
        raise OSError(ctypes.get_errno(), "personality(ADDR_NO_RANDOMIZE)")


def start(boot, server, env=None, anew=False, fresh=False):
    """Wine starts its services (services.exe, winedevice.exe and the rest)
    from the first program that runs in a server's life, and they keep that
    program's standard output open until the server ends: a test reading it
    would wait as long. So the server and the services are started here,
    with nothing of a test's, and every test finds them running. They are
    started once in a server's life: wineboot --init in a server that has
    them starts them again, and they fail (1115, shutdown in progress).
    Starts in one prefix take turns. anew begins the prefix's server's life
    here, ending a server that a killed run left; fresh makes the prefix
    anew too, whatever it holds. What this process starts from then on has
    the fixed layout."""
    fixed_layout()
    env = dict(os.environ if env is None else env)
    prefix = env["WINEPREFIX"]
    source = template(boot, server, env)
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    with open(prefix + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        # A prefix that was not there is made here (by Wine, or as a copy): its own.
        made = not os.path.lexists(prefix)
        stale = source and read(os.path.join(prefix, STAMP)) != read(os.path.join(source, STAMP))
        if anew or fresh or stale:
            stop(server, env)
        if fresh or stale:
            own.remove(prefix)
            made = True
            if source:
                copy(source, prefix)
        if serve(server, env):
            subprocess.run([boot, "wineboot", "--init"], env=env, timeout=300, check=True,
                           **QUIET)
        elif anew or fresh:
            raise RuntimeError(f"another server started in {prefix} meanwhile")
        if made:
            own.record(prefix)


def server_folder(prefix, env=None):
    """The folder of the prefix's server: Debian's Wine names a folder of
    TMPDIR in the prefix, and in it the server's is named for the prefix's
    device and inode. Both are this root's own: a prefix at the same path
    in another root has another."""
    name = (read(os.path.join(prefix, "wineserver")) or "").strip()
    if not re.fullmatch(r"wine-\w+", name):
        return None
    tmp = (os.environ if env is None else env).get("TMPDIR") or "/tmp"
    st = os.stat(prefix)
    return os.path.join(tmp, name, f"server-{st.st_dev:x}-{st.st_ino:x}")


def processes(prefix):
    """[(pid, executable, command line)] of the prefix's processes that this
    process started, whose WINEPREFIX is the prefix: its server and
    services, and any program run in it. The server, and a service whose
    parent has ended, are this process's only once it is their subreaper
    (become_subreaper, shared/processes.py)."""
    mark = b"\0WINEPREFIX=" + os.fsencode(prefix) + b"\0"
    found = []
    for pid in descendants():
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = b"\0" + f.read()
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            exe = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            continue
        if mark in environ:
            found.append((pid, exe, cmdline))
    return found


def stop(server, env=None):
    subprocess.run([server, "--kill"], env=env, timeout=60, **QUIET)
    forget((os.environ if env is None else env)["WINEPREFIX"], env)


def forget(prefix, env=None):
    """Debian's Wine makes a folder in TMPDIR for each server, which it
    leaves when the server ends, and names it in the prefix: it goes once
    the server has. (A TMPDIR of the build's own would crash Wine 10's.)"""
    folder = server_folder(prefix, env)
    if folder:
        shutil.rmtree(os.path.dirname(folder), ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("what", choices=("start", "stop", "run"))
    parser.add_argument("--wine-boot", required=True)
    parser.add_argument("--wineserver", required=True)
    args = sys.argv[1:]
    command = args[args.index("--") + 1:] if "--" in args else []
    opts = parser.parse_args(args[:len(args) - len(command) - bool(command)])
    if opts.what == "start":
        start(opts.wine_boot, opts.wineserver, anew=True)
    elif opts.what == "stop":
        stop(opts.wineserver)
    else:
        # A program that CTest runs itself, once the server and the services
        # are up: had it to start them, they would hold its output open.
        start(opts.wine_boot, opts.wineserver)
        os.execv(command[0], command)


if __name__ == "__main__":
    main()
