#!/usr/bin/env python3
"""The tables of cmake/*.txt, as HACKING.md's "Tables" says they are read,
by the same rules as CMake's tarrion_row (cmake/TarrionTables.cmake).

    tables.py FILE
    tables.py builds

prints every row of the table in FILE, a line for each column: KEY COLUMN
VALUE, or every build so, for the test that holds the readers to one
another."""

import os
import re
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def rows(table):
    """The header and the rows of cmake/TABLE.txt (or of the file TABLE),
    each a list of its fields."""
    path = table if os.path.isabs(table) else os.path.join(TOP, "cmake", f"{table}.txt")
    with open(path) as f:
        lines = [re.split(r"[ \t]+", line.strip(" \t\n")) for line in f]
    return [fields for fields in lines if fields != [""] and not fields[0].startswith("#")]


def row(table, key):
    """The row of TABLE whose first column is KEY, as {column: value}, as
    its header names the columns; the last column holds the rest of the
    row. None where there is no such row."""
    header, *body = rows(table)
    last = len(header) - 1
    for fields in body:
        if fields[0] != key:
            continue
        if len(fields) < len(header):
            sys.exit(f"{table}: the row {key} has {len(fields)} of {len(header)} columns")
        return dict(zip(header, fields[:last] + [" ".join(fields[last:])]))
    return None


def builds():
    """Every build of cmake/builds.txt, {name: {column: value}}: each row is
    one, but for a row whose arch is each, which is one for each
    architecture of cmake/architectures.txt that is compiled for, not
    natively, NAME-ARCH, with that architecture as its arch, beginning no
    earlier than it, and needing its parts too."""
    made = {}
    for name, *_ in rows("builds")[1:]:
        columns = row("builds", name)
        if columns["arch"] != "each":
            made[name] = dict(columns, makes=kinds_of(columns["makes"], columns["arch"]))
            continue
        for arch, *_ in rows("architectures")[1:]:
            architecture = row("architectures", arch)
            if architecture["compile"] == "native":
                continue
            parts = columns["parts"]
            if architecture["parts"] != "-":
                parts += " " + architecture["parts"]
            made[f"{name}-{arch}"] = dict(
                columns, arch=arch, parts=parts, makes=kinds_of(columns["makes"], arch),
                first=str(max(int(columns["first"]), int(architecture["first"]))))
    return made


def kinds_of(makes, arch):
    """The kinds of package of a builds.txt makes, with commas, each
    platform's name replaced by its kinds (cmake/package-kinds.txt), but for
    those that the architecture ARCH (- for the one compiled natively) has
    no name for: the column of cmake/architectures.txt named for the kind,
    where it has one, is -."""
    if arch == "-":
        arch = next(a for a, *_ in rows("architectures")[1:]
                    if row("architectures", a)["compile"] == "native")
    architecture = row("architectures", arch) or {}
    kinds = []
    for word in makes.split(","):
        for kind, *_ in rows("package-kinds")[1:]:
            if kind == word:
                kinds.append(kind)
            elif (row("package-kinds", kind)["platform"] == word
                  and architecture.get(kind) != "-"):
                kinds.append(kind)
    return ",".join(kinds) or "-"


def native():
    """Debian's name for this machine's architecture: what a build of arch
    - is made for."""
    return subprocess.run(["dpkg", "--print-architecture"], check=True,
                          capture_output=True, text=True).stdout.strip()


def this_debian():
    """The number of the Debian release at hand (12 of 12.8); "" on
    testing, which has none."""
    try:
        with open("/etc/debian_version") as f:
            version = f.read()
    except OSError:
        return ""
    number = re.match(r"[0-9]+", version)
    return number.group(0) if number else ""


def release_debian():
    """The Debian release that makes the release: the last of debian.txt."""
    return rows("debian")[-1][0]


def oldest_debian():
    """The oldest Debian release whose toolchain is proven: the first."""
    return rows("debian")[1][0]


def runs_on(columns, debian):
    """Whether Debian DEBIAN (a number, or "" for testing, which runs
    nothing) runs the build whose columns are COLUMNS."""
    if not debian.isdigit():
        return False
    last = columns["last"]
    return int(columns["first"]) <= int(debian) and (last == "-" or int(debian) <= int(last))


def runnable_builds(debian):
    """The names of the builds that Debian DEBIAN runs, in the table's order."""
    return [name for name, columns in builds().items() if runs_on(columns, debian)]


def release_builds():
    """The builds whose packages make the release: those that make packages
    on the Debian that makes it."""
    debian = release_debian()
    return [name for name, columns in builds().items()
            if columns["makes"] != "-" and runs_on(columns, debian)]


def debian_packages(arch, parts, debian):
    """The Debian packages of PARTS (parts of debian-packages.txt, or groups
    of part-groups.txt) for a build of ARCH (- for this machine's) on Debian
    DEBIAN ("" for testing): [(name, later)], later being the Debian release
    that first has the part, where DEBIAN is older, else None. {gcc} names
    are left out where debian.txt does not know DEBIAN's gcc."""
    if arch == "-":
        arch = native()
    triplet = row("architectures", arch)["triplet"]
    release = row("debian", debian)
    packages = []
    for part in parts:
        group = row("part-groups", part)
        if group:
            packages += debian_packages(arch, group["parts"].split(), debian)
            continue
        columns = row("debian-packages", part)
        if columns is None:
            sys.exit(f"debian-packages.txt has no part {part}")
        since = columns["from"]
        # Testing is later than every release.
        later = since if since != "-" and debian and int(debian) < int(since) else None
        for name in columns["packages"].split():
            if "{gcc}" in name and release is None:
                continue
            if release:
                name = name.replace("{gcc}", release["gcc"])
            name = name.replace("{triplet}", triplet).replace("{arch}", arch)
            packages.append((name, later))
    return packages


def needs_of(build, debian):
    """The Debian packages that BUILD needs on Debian DEBIAN, in order, each
    once: those of its parts that DEBIAN has."""
    columns = builds()[build]
    names = [name for name, later in
             debian_packages(columns["arch"], columns["parts"].split(), debian) if not later]
    return list(dict.fromkeys(names))


def made_by_generator():
    """What each CPack generator's run makes, by ending, as
    cmake/package-kinds.txt says: {generator: (ending, ...)}, the packages'
    endings first, in the table's order, then those of their bills of
    materials, PACKAGE.cdx.json."""
    packages, boms = {}, {}
    for kind, *_ in rows("package-kinds")[1:]:
        columns = row("package-kinds", kind)
        generator, ending = columns["generator"], columns["ending"]
        packages.setdefault(generator, []).append(ending)
        boms.setdefault(generator, [])
        if columns["bom"] == "yes":
            boms[generator].append(ending + ".cdx.json")
    return {g: tuple(packages[g] + boms[g]) for g in packages}


def tarball_builds(debian, on):
    """The builds of Debian ON that make the static programs' tarballs that
    Debian DEBIAN runs too (debian.txt's tarballs: architectures, - for
    none), each with the tarball's ending: [(build, ending)]."""
    archs = row("debian", debian)["tarballs"]
    if archs == "-":
        return []
    ending = row("package-kinds", "tarball")["ending"]
    machine = native()
    made = []
    for arch in archs.split(","):
        for name, columns in builds().items():
            built_for = machine if columns["arch"] == "-" else columns["arch"]
            if (built_for == arch and "tarball" in columns["makes"].split(",")
                    and runs_on(columns, on)):
                made.append((name, ending))
    return made


def main():
    if sys.argv[1:] == ["builds"]:
        for build, columns in builds().items():
            for column, value in columns.items():
                if column != "name":
                    print(build, column, value)
        return
    header, *body = rows(sys.argv[1])
    for fields in body:
        for column, value in row(sys.argv[1], fields[0]).items():
            print(fields[0], column, value)


if __name__ == "__main__":
    main()
