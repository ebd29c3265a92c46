"""What the package checks share: how a fault is told, how a tool runs,
what cpack makes, and the third-party notices."""

import glob
import os
import re
import subprocess
import sys

from usage import USAGE

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "shared"))
from tables import made_by_generator  # noqa: E402

# The stripped Windows program: a runtime it does not use would show here.
EXE_LIMIT = 48 * 1024
# The stripped static Linux program, by the page size that its toolchain
# aligns its segments to: glibc, or any other C library than musl, would
# show here (a static glibc program is 360 KiB and more on every
# architecture). Aligned to 64-KiB pages (arm64 and ppc64el, and armhf
# from Debian 13 on), the padding alone is most of 64 KiB.
STATIC_LIMIT = {4 * 1024: 32 * 1024, 64 * 1024: 80 * 1024}


FAULTS = []


def fault(text):
    print("FAULT:", text)
    FAULTS.append(text)


def expect(what, got, wanted):
    if got != wanted:
        fault(f"{what}: got {got!r}, wanted {wanted!r}")


def holder():
    """Who holds the copyright, as the licence says: the packages' maker."""
    with open(os.path.join(SOURCE, "LICENSE")) as f:
        line = next(line for line in f if line.startswith("Copyright "))
    return re.match(r"Copyright \(c\) \d+ (.*)$", line.strip())[1]


def tree(root):
    return sorted(os.path.relpath(os.path.join(d, f), root)
                  for d, _, files in os.walk(root) for f in files)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def manual(opts):
    """The manual page as the build made it, with the release's date."""
    return read_bytes(os.path.join(opts.build, "man/tarrion.1"))


def run(*cmd, **kw):
    """A tool's run. When it fails, what it printed comes before the end:
    its own words are the cause (a full disk, say), not a traceback."""
    p = subprocess.run(cmd, capture_output=True, **kw)
    if p.returncode != 0:
        for out in (p.stdout, p.stderr):
            print(out.decode(errors="replace") if isinstance(out, bytes) else out, end="")
        sys.exit(f"{' '.join(map(str, cmd))} exited {p.returncode}")
    return p


def expect_usage(cmd, usage=USAGE["linux"], env=None):
    p = subprocess.run(cmd, capture_output=True, env=env, timeout=120)
    expect(f"{cmd[-1]} with no argument", (p.returncode, p.stdout, p.stderr), (1, usage, b""))


# What a generator's run makes, by ending: with the ZIP, the MSI is made
# from it, where the build found wixl; beside each, its bill of materials,
# where cpack runs scripts after it (CMake 3.19 and later).
MADE = made_by_generator()


def cpack(opts, generator, out, env=None, version=None):
    """{ending: file} of the packages that one cpack run makes, of another
    version if given (their files keep the build's names)."""
    config = os.path.join(opts.build, "CPackConfig.cmake")
    run(opts.cpack, "-G", generator, "-B", out, "--config", config,
        *(("-R", version) if version else ()), cwd=opts.build, env=env)
    return listed(generator, out)


def listed(generator, out, others=False):
    """{ending: file} of what a generator made in out, where the files of
    other generators may be too if others."""
    made = {}
    for f in sorted(glob.glob(os.path.join(out, "*"))):
        if os.path.isfile(f):
            ending = next((e for e in MADE[generator] if f.endswith(e)), None)
            if ending is None and others:
                continue
            if ending is None or ending in made:
                sys.exit(f"cpack -G {generator} made {f}, which it should not")
            made[ending] = f
    if MADE[generator][0] not in made:
        sys.exit(f"cpack -G {generator} made no {MADE[generator][0]}")
    return made


def packages(opts, generator):
    """{ending: file} of the build's packages of a generator, as its package
    step made them (cpack), after its program was last built."""
    if not os.path.isdir(opts.packages):
        sys.exit(f"{opts.packages} holds no packages: make them first (cpack --preset PRESET)")
    made = listed(generator, opts.packages, others=True)
    programs = glob.glob(os.path.join(opts.build, "bin", "*"))
    programs += glob.glob(os.path.join(opts.build, "static", "*"))
    built = max(os.path.getmtime(f) for f in programs)
    for f in made.values():
        if os.path.getmtime(f) < built:
            sys.exit(f"{f} is older than the program it packages: make the packages again")
    return made


def owners(paths):
    """{path: the Debian package that installed it, by the path it installed
    or the file it links to}: NAME, or NAME:ARCH where several architectures'
    may be installed; None for none. One dpkg-query for all: each reads the
    whole database."""
    candidates = {path: (path, os.path.realpath(path)) for path in paths}
    asked = sorted({c for pair in candidates.values() for c in pair})
    found = {}
    if asked:
        out = subprocess.run(["dpkg-query", "--search", *asked],
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            package, _, path = line.partition(": ")
            found.setdefault(path, package.split(", ")[0])
    return {path: next((found[c] for c in pair if c in found), None)
            for path, pair in candidates.items()}


def linked(build, link_map):
    """{Debian package: paths} of every file of others' that a link map
    shows the link used: an object, or an archive that gave a member."""
    used = set()
    with open(link_map) as f:
        for line in f:
            m = re.match(r"LOAD (\S+\.o)$|(\S+\.a)\(", line)
            if m:
                used.add(os.path.normpath(os.path.join(build, m[1] or m[2])))
    wanted = {}
    others = (p for p in used if not p.startswith(os.path.join(build, "")))
    for path, package in sorted(owners(others).items()):
        if package is None:
            fault(f"{path}, in the link map, is in no Debian package")
            continue
        wanted.setdefault(package.split(":")[0], set()).add(path)
    return wanted


def check_notices(opts, text):
    """The notices name each package that the link took code from, with
    each file of it that the link map shows, and give its copyright file
    word for word."""
    wanted = {package: {os.path.basename(p) for p in paths}
              for package, paths in linked(opts.build, opts.map).items()}
    if not any(name.endswith(".a") for names in wanted.values() for name in names):
        fault(f"{opts.map} shows no library of others' linked in")
    rule = "=" * 72
    got = {m[1]: set(m[2].split(", ")) for m in re.finditer(
        rf"^{rule}\n(\S+) \S+\nLinked from it: (.*)\n{rule}\n", text, re.M)}
    expect("the notices' packages and the files linked from each", got, wanted)
    for package in wanted:
        with open(f"/usr/share/doc/{package}/copyright") as f:
            if f.read() not in text:
                fault(f"the notices lack {package}'s copyright file")
    print(f"notices: {', '.join(sorted(wanted))}")
