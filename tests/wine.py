#!/usr/bin/env python3
"""The Wine prefixes that a Windows build's tests run the exe in.

    wine.py start|stop --wine-boot LOADER --wineserver WINESERVER
    wine.py run --wine-boot LOADER --wineserver WINESERVER -- PROGRAM ARG...

WINEPREFIX names the prefix and WINEARCH its kind: win32, 32-bit Windows,
or win64, 64-bit Windows, which runs a 32-bit exe as WoW64. LOADER is the
Wine loader of that kind (wine or wine64), WINESERVER the server of the
same Wine. start makes the prefix, or makes it anew if it is of the other
kind, and brings up its server and Wine's services; stop ends them; run
brings them up, should they have ended, and then runs PROGRAM.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

# How long a server outlives the last program in its prefix: what bounds the
# life of the server and its services should a suite be killed.
PERSIST = 30

QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def arch(prefix):
    """The kind of an existing prefix, as its registry names it, or None."""
    try:
        with open(os.path.join(prefix, "system.reg")) as f:
            for line in f:
                if line.startswith("#arch="):
                    return line.strip()[len("#arch="):]
    except OSError:
        pass
    return None


def start(boot, server, env=None, check=False):
    """Wine starts its services (services.exe, winedevice.exe and the rest)
    from the first program that runs in a server's life, and they keep that
    program's standard output open until the server ends: a test reading it
    would wait as long. So the server and the services are started here,
    with nothing of a test's, and every test finds them running."""
    env = dict(os.environ if env is None else env)
    prefix = env["WINEPREFIX"]
    if arch(prefix) not in (None, env["WINEARCH"]):
        stop(server, env)
        shutil.rmtree(prefix)
    # The server will not start in a folder that is not there. The loader
    # would then start one itself, through Debian's wrapper: the 64-bit
    # server whatever the prefix, which ends as soon as its last program
    # does, so that the next program starts it again, with whatever that
    # program has in its environment (a stand-in clock's preload).
    os.makedirs(prefix, exist_ok=True)
    # Its errors to a file: the server, gone into the background, would keep
    # a pipe open for its whole life.
    with tempfile.TemporaryFile() as errors:
        p = subprocess.run([server, f"--persistent={PERSIST}"], env=env, timeout=60,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
        # 2: the prefix's server is already running.
        if p.returncode not in (0, 2):
            errors.seek(0)
            raise RuntimeError(f"{server} exited {p.returncode}: {errors.read().decode(errors='replace')}")
    subprocess.run([boot, "wineboot", "--init"], env=env, timeout=300, check=True, **QUIET)
    # Where nothing else runs in the prefix yet, the server must be this one.
    if check and not [p for p in processes(prefix) if p[1] == os.path.realpath(server)]:
        raise RuntimeError(f"the prefix's server is not {server}: {processes(prefix)}")


def processes(prefix):
    """[(pid, executable, command line)] of a prefix's processes, found by
    the WINEPREFIX that each inherits: its server and services, and any
    program run in it."""
    mark = b"\0WINEPREFIX=" + os.fsencode(prefix) + b"\0"
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = b"\0" + f.read()
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            exe = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            continue
        if mark in environ:
            found.append((int(pid), exe, cmdline))
    return found


def stop(server, env=None):
    subprocess.run([server, "--kill"], env=env, timeout=60, **QUIET)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("what", choices=("start", "stop", "run"))
    parser.add_argument("--wine-boot", required=True)
    parser.add_argument("--wineserver", required=True)
    args = sys.argv[1:]
    command = args[args.index("--") + 1:] if "--" in args else []
    opts = parser.parse_args(args[:len(args) - len(command) - bool(command)])
    if opts.what == "start":
        start(opts.wine_boot, opts.wineserver, check=True)
    elif opts.what == "stop":
        stop(opts.wineserver)
    else:
        # A program that CTest runs itself, once the server and the services
        # are up: had it to start them, they would hold its output open.
        start(opts.wine_boot, opts.wineserver)
        os.execv(command[0], command)


if __name__ == "__main__":
    main()
