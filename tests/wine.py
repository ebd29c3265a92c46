#!/usr/bin/env python3
"""The Wine prefixes that a Windows build's tests run the exe in.

    wine.py start|stop --wine-boot LOADER --wineserver WINESERVER

WINEPREFIX names the prefix and WINEARCH its kind: win32, 32-bit Windows,
or win64, 64-bit Windows, which runs a 32-bit exe as WoW64. LOADER is the
Wine loader of that kind (wine or wine64), WINESERVER the server of the
same Wine. start makes the prefix, or makes it anew if it is of the other
kind, and brings up its server and Wine's services; stop ends them.
"""

import argparse
import os
import shutil
import subprocess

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


def start(boot, server, env=None):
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
    # Exits 2 when the prefix's server is already running.
    subprocess.run([server, f"--persistent={PERSIST}"], env=env, timeout=60, **QUIET)
    subprocess.run([boot, "wineboot", "--init"], env=env, timeout=300, check=True, **QUIET)


def stop(server, env=None):
    subprocess.run([server, "--kill"], env=env, timeout=60, **QUIET)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("what", choices=("start", "stop"))
    parser.add_argument("--wine-boot", required=True)
    parser.add_argument("--wineserver", required=True)
    opts = parser.parse_args()
    if opts.what == "start":
        start(opts.wine_boot, opts.wineserver)
    else:
        stop(opts.wineserver)


if __name__ == "__main__":
    main()
