"""The Debian packages that the scripts need: which are installed, as
apt's cache reads dpkg's database, which are missing, and how root installs
them (apt-get), or the commands that root would run."""

import os
import subprocess
import sys

import apt_pkg

import groups
import own

apt_pkg.init()

# Runs side by side (CI's) wait for each other's apt.
APT = ["apt-get", "-o", "DPkg::Lock::Timeout=600", "-y", "-q", "--no-install-recommends"]


def is_root():
    return os.geteuid() == 0


def open_cache(lists=False):
    """apt's cache of what dpkg has installed and, with LISTS, of what the
    package lists give, read afresh. Without them it names no index, and
    apt reads dpkg's database alone: at once, where the lists take seconds
    when apt keeps no cache file. Nothing is written then."""
    alone = {"Dir::Etc::sourcelist": os.devnull, "Dir::Etc::sourceparts": os.devnull,
             "Dir::Cache::pkgcache": "", "Dir::Cache::srcpkgcache": ""}
    kept = {name: apt_pkg.config.find(name) for name in alone}
    try:
        if not lists:
            for name, value in alone.items():
                apt_pkg.config.set(name, value)
        return apt_pkg.Cache(None)
    finally:
        for name, value in kept.items():
            apt_pkg.config.set(name, value)


def installed(cache=None):
    """What dpkg has installed (not half of it), {(NAME, ARCH): version},
    an apt_pkg.Version of CACHE, or of a cache of dpkg's database alone;
    ARCH is all for a package of all."""
    versions = {}
    for package in (cache or open_cache()).packages:
        if package.current_state == apt_pkg.CURSTATE_INSTALLED:
            version = package.current_ver
            versions[package.name, version.arch] = version
    return versions


def installed_as(name, native, have):
    """The key of HAVE (installed's) under which NAME (NAME or NAME:ARCH)
    is installed, or None. A name without an architecture is the native
    one's, not another's that is installed beside it (musl-dev:arm64 is no
    musl-dev); and any name is there as the name of the architecture all
    (linux-libc-dev:i386, from Debian 13)."""
    base, _, arch = name.partition(":")
    for key in ((base, arch or native), (base, "all")):
        if key in have:
            return key
    return None


def missing(names, native, have=None):
    """Those of NAMES that are not installed (HAVE, or else apt's answer),
    as installed_as says."""
    if have is None:
        have = installed()
    return [name for name in names if installed_as(name, native, have) is None]


def errors_of(log):
    """apt's lines of error (E:) in LOG."""
    with open(log, errors="replace") as f:
        return [line.rstrip("\n") for line in f if line.startswith("E:")]


def apt(arguments, log):
    """apt-get ARGUMENTS, its output added to LOG; whether it succeeded."""
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    with open(log, "a", opener=own.no_link) as out:
        return groups.call(arguments, stdout=out, stderr=out, env=env,
                           stdin=subprocess.DEVNULL) == 0


def update(log):
    if not apt(["apt-get", "update"], log):
        for line in errors_of(log):
            print(line, file=sys.stderr)


def has_lists():
    """Whether apt has any of the package lists that its sources name: a
    fresh system has none, and apt knows no package then."""
    sources = apt_pkg.SourceList()
    sources.read_main_list()
    return any(index.exists for meta in sources.list for index in meta.index_files)


def fetch_lists(log):
    """As root, the package lists, where apt has none. LOG holds apt's
    output."""
    if not is_root() or has_lists():
        return
    open(log, "w", opener=own.no_link).close()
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
