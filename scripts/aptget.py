"""The Debian packages that the scripts need: which are missing, and how
root installs them (apt-get), or the commands that root would run."""

import glob
import os
import subprocess
import sys

import groups

# Runs side by side (CI's) wait for each other's apt.
APT = ["apt-get", "-o", "DPkg::Lock::Timeout=600", "-y", "-q", "--no-install-recommends"]


def is_root():
    return os.geteuid() == 0


def installed():
    """What dpkg has installed, as NAME:ARCH, asked once: each query reads
    dpkg's whole database."""
    query = subprocess.run(
        ["dpkg-query", "-W", "-f=${Package}:${Architecture} ${db:Status-Status}\n"],
        capture_output=True, text=True)
    names = set()
    for line in query.stdout.splitlines():
        name, _, status = line.partition(" ")
        if status == "installed":
            names.add(name)
    return names


def missing(names, native, have=None):
    """Those of NAMES that are not installed (HAVE, or dpkg's answer). A
    name without an architecture is the native one's, not another's that is
    installed beside it (musl-dev:arm64 is no musl-dev); and any name is
    there as the name of the architecture all (linux-libc-dev:i386, from
    Debian 13)."""
    if have is None:
        have = installed()
    lacking = []
    for name in names:
        qualified = name if ":" in name else f"{name}:{native}"
        if qualified not in have and name.split(":")[0] + ":all" not in have:
            lacking.append(name)
    return lacking


def errors_of(log):
    """apt's lines of error (E:) in LOG."""
    with open(log, errors="replace") as f:
        return [line.rstrip("\n") for line in f if line.startswith("E:")]


def apt(arguments, log):
    """apt-get ARGUMENTS, its output added to LOG; whether it succeeded."""
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    with open(log, "a") as out:
        return groups.call(arguments, stdout=out, stderr=out, env=env,
                           stdin=subprocess.DEVNULL) == 0


def update(log):
    if not apt(["apt-get", "update"], log):
        for line in errors_of(log):
            print(line, file=sys.stderr)


def fetch_lists(log):
    """As root, the package lists, where apt has none (a fresh system):
    without them apt knows no package. LOG holds apt's output."""
    if not is_root() or glob.glob("/var/lib/apt/lists/*_Packages*"):
        return
    open(log, "w").close()
    update(log)


def foreign_architectures(names):
    """The architectures that those packages' names ask for (libc6:i386
    asks for i386), sorted."""
    return sorted({name.rsplit(":", 1)[1] for name in names if ":" in name})


def install_commands(names):
    """The lines that root would paste to install NAMES."""
    lines = [f"  dpkg --add-architecture {arch}" for arch in foreign_architectures(names)]
    lines.append("  apt-get update && apt-get install --no-install-recommends " + " ".join(names))
    return lines


def apt_install(log, names, native):
    """As root, installs in one go those of NAMES that are missing (apt's
    output in LOG, shown if apt fails). Says what stays missing, with the
    commands that would install it; whether nothing does."""
    lacking = missing(names, native)
    if not lacking:
        return True
    if is_root():
        fetch = False
        # A new architecture's packages are in no list fetched before it.
        known = subprocess.run(["dpkg", "--print-foreign-architectures"],
                               capture_output=True, text=True).stdout.split()
        for arch in foreign_architectures(lacking):
            if arch not in known:
                subprocess.run(["dpkg", "--add-architecture", arch], check=True)
                fetch = True
        print(f"installing {len(lacking)} Debian packages and what they need"
              f" (apt's output: {log})", file=sys.stderr)
        # The lists fetched again only where they lack an architecture, or
        # are too old for what is asked.
        if fetch or not apt(APT + ["install"] + lacking, log):
            update(log)
            if not apt(APT + ["install"] + lacking, log):
                # One at a time, so that one that cannot be had keeps no other out.
                for name in lacking:
                    if not apt(APT + ["install", name], log):
                        last = (errors_of(log) or [""])[-1]
                        print(f"cannot install {name}: {last}", file=sys.stderr)
        lacking = missing(names, native)
        if not lacking:
            return True
    print("missing Debian packages; as root:", file=sys.stderr)
    for line in install_commands(lacking):
        print(line, file=sys.stderr)
    return False
