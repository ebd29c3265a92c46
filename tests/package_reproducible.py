"""This build's packages are made again, byte for byte, from the source
files alone at another path; when they are not, the first file that
differs."""

import os
import shutil
import subprocess
import time

from archives import first_difference
from package_common import SOURCE, cpack, expect, fault, packages, read_bytes, run


def source_files():
    """The tree's own files, as its source archive holds them: git's list
    in a checkout (tracked or new, not ignored), else every file but build
    trees and caches, as in an unpacked archive (which may even sit inside
    some other repository)."""
    try:
        p = subprocess.run(["git", "-C", SOURCE, "rev-parse", "--show-toplevel"],
                           capture_output=True, text=True)
        if p.returncode == 0 and os.path.samefile(p.stdout.strip(), SOURCE):
            listed = run("git", "-C", SOURCE, "ls-files", "-z", "--cached", "--others",
                         "--exclude-standard").stdout.decode()
            return [f for f in listed.split("\0") if f and os.path.isfile(os.path.join(SOURCE, f))]
    except FileNotFoundError:
        pass
    found = []
    for folder, dirs, files in os.walk(SOURCE):
        dirs[:] = [d for d in dirs if d not in (".git", "build", "__pycache__")
                   and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt"))]
        found += [os.path.relpath(os.path.join(folder, f), SOURCE) for f in files]
    return found


def check_reproducible(opts, tmp):
    """The packages that this build makes, and those of the same source
    files copied to a longer path, without git and with new times, built as
    this build was configured and packaged seconds later: the same bytes.
    The copy is what the source archive unpacks to, so it is that archive's
    proof too."""
    # Every time stamp must come from the source, not from this run's clock.
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    ours = {g: packages(opts, g) for g in opts.generator}
    made = max(os.path.getmtime(f) for files in ours.values() for f in files.values())
    src = os.path.join(tmp, "a-second-and-longer-path", "tarrion")
    for name in source_files():
        os.makedirs(os.path.dirname(os.path.join(src, name)), exist_ok=True)
        shutil.copyfile(os.path.join(SOURCE, name), os.path.join(src, name))
        shutil.copymode(os.path.join(SOURCE, name), os.path.join(src, name))
    build = os.path.join(src, "build")
    configure = [opts.cmake, "-S", src, "-B", build, "-DBUILD_TESTING=OFF"]
    if opts.build_type:
        configure.append(f"-DCMAKE_BUILD_TYPE={opts.build_type}")
    if opts.toolchain:
        configure.append("-DCMAKE_TOOLCHAIN_FILE="
                         + os.path.join(src, os.path.relpath(opts.toolchain, SOURCE)))
    configure += [f"-D{d}" for d in opts.define]
    run(*configure, env=env)
    run(opts.cmake, "--build", build, env=env)
    # Far enough apart for any time stamp of the build to show, a zip's
    # two-second ones included.
    time.sleep(max(0, 2.5 - (time.time() - made)))
    for generator in opts.generator:
        theirs = cpack(opts, generator, os.path.join(tmp, "theirs", generator), build=build, env=env)
        expect("packages made", sorted(ours[generator]), sorted(theirs))
        for ending in sorted(set(ours[generator]) & set(theirs)):
            compare_builds(ours[generator][ending], theirs[ending])


def compare_builds(one, other):
    """The same package from two builds, byte for byte."""
    a, b = (read_bytes(p) for p in (one, other))
    expect("package names", os.path.basename(one), os.path.basename(other))
    difference = first_difference(a, b, os.path.basename(one))
    if difference:
        fault(f"two builds of one source differ, first in {difference}")
    else:
        print(f"{os.path.basename(one)}: the same {len(a)} bytes from both builds")
