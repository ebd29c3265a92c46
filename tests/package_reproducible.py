"""Two builds of the same commit at different paths make the same
packages, byte for byte; when they do not, the first file that differs."""

import os
import shutil
import subprocess
import time

from archives import first_difference
from package_common import SOURCE, cpack, expect, fault, read_bytes, run


def git_checkout():
    """Whether the source is a git checkout of its own, not an unpacked
    archive (which may even sit inside some other repository)."""
    try:
        p = subprocess.run(["git", "-C", SOURCE, "rev-parse", "--show-toplevel"],
                           capture_output=True, text=True)
    except FileNotFoundError:
        return False
    return p.returncode == 0 and os.path.samefile(p.stdout.strip(), SOURCE)


def not_source(folder, names):
    """What a copy of an unpacked archive leaves out: build trees and caches."""
    return [n for n in names if n in (".git", "build", "__pycache__")
            or os.path.exists(os.path.join(folder, n, "CMakeCache.txt"))]


def check_reproducible(opts, tmp):
    """Two clones of the last commit at different paths (two copies of the
    tree, without git), built and packaged seconds apart, give the same
    bytes."""
    # Every time stamp must come from the source, not from this run's clock.
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    checkout = git_checkout()
    print("two clones of the last commit" if checkout
          else "not a git checkout: two copies of the tree at hand, times kept")
    packages = {generator: [] for generator in opts.generator}
    for clone in ("one", "a-second-and-longer-path"):
        src = os.path.join(tmp, clone, "tarrion")
        if checkout:
            run("git", "clone", "--quiet", SOURCE, src)
        else:
            shutil.copytree(SOURCE, src, symlinks=True, ignore=not_source)
        configure = [opts.cmake, "-S", src, "-B", os.path.join(src, "build"), "-DBUILD_TESTING=OFF"]
        if opts.build_type:
            configure.append(f"-DCMAKE_BUILD_TYPE={opts.build_type}")
        if opts.toolchain:
            configure.append("-DCMAKE_TOOLCHAIN_FILE="
                             + os.path.join(src, os.path.relpath(opts.toolchain, SOURCE)))
        configure += [f"-D{d}" for d in opts.define]
        run(*configure, env=env)
        run(opts.cmake, "--build", os.path.join(src, "build"), env=env)
        for generator in opts.generator:
            packages[generator].append(cpack(opts, generator, os.path.join(tmp, clone, generator),
                                             build=os.path.join(src, "build"), env=env))
        # Far enough apart for any time stamp of the build to show, a zip's
        # two-second ones included.
        time.sleep(2.5)
    for made_one, made_other in packages.values():
        expect("packages made", sorted(made_one), sorted(made_other))
        for ending in sorted(set(made_one) & set(made_other)):
            compare_builds(made_one[ending], made_other[ending])


def compare_builds(one, other):
    """The same package from two builds, byte for byte."""
    a, b = (read_bytes(p) for p in (one, other))
    expect("package names", os.path.basename(one), os.path.basename(other))
    difference = first_difference(a, b, os.path.basename(one))
    if difference:
        fault(f"two builds of one commit differ, first in {difference}")
    else:
        print(f"{os.path.basename(one)}: the same {len(a)} bytes from both builds")
