#!/usr/bin/env python3
"""The tables of cmake/*.txt (and tests/imports-*.txt), as HACKING.md's
"Tables" says they are read, by the same grammar as CMake's tarrion_cell
(cmake/TarrionTables.cmake); and every rule that derives a value from
them, for the scripts and, through the commands below, for CMake.

    tables.py FILE               every row of the table in FILE, a line for
                                 each column: KEY COLUMN VALUE
    tables.py native             Debian's name for this machine's architecture
    tables.py kinds MAKES ARCH   the kinds of package of a builds.txt makes
                                 for ARCH (- for this machine's), with commas
    tables.py bom NAME           the name of the bill of materials beside the
                                 package file NAME, or - for none
    tables.py packages ARCH PART...
                                 the Debian packages of those parts for a
                                 build of ARCH on this Debian, a line each:
                                 NAME LATER (the later Debian that has it,
                                 or -)

A table that the grammar forbids ends the command, naming its path, the
line and the key; an architecture or a part that the tables do not know,
naming it, a table that is no file, or a command that is none of these,
with exit 2."""

import functools
import os
import re
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# A field is a run of the characters that cmake/field-characters lists, as
# a regular expression's bracket does, for CMake's reader too: no quote,
# backslash, semicolon or bracket, which one language or another reads as
# more than a character.
with open(os.path.join(TOP, "cmake", "field-characters")) as f:
    ALLOWED = "[" + f.read().strip() + "]"
FIELD = re.compile(ALLOWED + "+")


def path_of(table):
    """The file of TABLE: cmake/TABLE.txt, or TABLE itself, a path."""
    if os.path.isabs(table):
        return table
    return os.path.join(TOP, "cmake", f"{table}.txt")


@functools.lru_cache(maxsize=None)
def read(path):
    """The header of the table at PATH and its rows, {key: fields}, in
    order; any fault of the grammar ends the program, naming the line."""
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", "surrogateescape")
    # A line may end in CR LF, as CMake's file(READ) reads it; a CR
    # elsewhere is no blank.
    text = text.replace("\r\n", "\n")
    header, body, lines = None, {}, {}
    for number, line in enumerate(text.split("\n"), 1):
        fields = [field for field in re.split("[ \t]+", line) if field]
        if not fields or fields[0].startswith("#"):
            continue
        key = fields[0]
        where = f"{path}:{number}: the row {key}"
        for field in fields:
            if not FIELD.fullmatch(field):
                sys.exit(f"{where} holds {field}: a field holds only {ALLOWED}")
        if header is None:
            header = fields
        elif len(fields) < len(header):
            sys.exit(f"{where} has {len(fields)} of {len(header)} columns")
        elif key in body:
            sys.exit(f"{where} repeats the key of line {lines[key]}")
        else:
            body[key] = fields
            lines[key] = number
    if header is None:
        sys.exit(f"{path}: no header")
    return header, body


def keys(table):
    """The first field of each row of TABLE, in order."""
    return list(read(path_of(table))[1])


def row(table, key):
    """The row of TABLE whose first column is KEY, as {column: value}, as
    its header names the columns; the last column holds the rest of the
    row. None where there is no such row."""
    header, body = read(path_of(table))
    fields = body.get(key)
    if fields is None:
        return None
    last = len(header) - 1
    return dict(zip(header, fields[:last] + [" ".join(fields[last:])]))


def builds():
    """Every build of cmake/builds.txt, {name: {column: value}}: each row is
    one, but for a row whose arch is each, which is one for each
    architecture of cmake/architectures.txt that is compiled for, not
    natively, NAME-ARCH, with that architecture as its arch, beginning no
    earlier than it, and needing its parts too."""
    made = {}
    for name in keys("builds"):
        columns = row("builds", name)
        if columns["arch"] != "each":
            made[name] = dict(columns, makes=kinds_of(columns["makes"], columns["arch"]))
            continue
        for arch in keys("architectures"):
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
    those that the architecture ARCH (- for this machine's) has no name for:
    the column of cmake/architectures.txt named for the kind, where it has
    one, is -. "-" for none."""
    architecture = architecture_of(arch)
    words = makes.split(",")
    kinds = [kind for kind in keys("package-kinds")
             if (kind in words or row("package-kinds", kind)["platform"] in words)
             and architecture.get(kind) != "-"]
    return ",".join(kinds) or "-"


def architecture_of(arch):
    """The row of cmake/architectures.txt for ARCH (- for this machine's);
    an architecture that it does not know ends the program, naming it."""
    if arch == "-":
        arch = native()
    architecture = row("architectures", arch)
    if architecture is None:
        sys.exit(f"cmake/architectures.txt has no architecture {arch}")
    return architecture


@functools.lru_cache(maxsize=None)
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


def debian_name(debian):
    """What a message calls Debian DEBIAN: "Debian 12", or, for testing,
    which has no number, "Debian testing"."""
    return f"Debian {debian or 'testing'}"


def codename(debian):
    """The code name of Debian DEBIAN, a number of cmake/debian.txt; one
    that it does not know (testing's "" among them) ends the program."""
    release = row("debian", debian)
    if release is None:
        sys.exit(f"cmake/debian.txt has no {debian_name(debian)}, so no code name")
    return release["codename"]


def release_debian():
    """The Debian release that makes the release: the last of debian.txt."""
    return keys("debian")[-1]


def oldest_debian():
    """The oldest Debian release whose toolchain is proven: the first."""
    return keys("debian")[0]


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
    triplet = architecture_of(arch)["triplet"]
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


def packages_on(arch, parts, debian):
    """The Debian packages of PARTS for a build of ARCH that Debian DEBIAN
    has, in order, each once."""
    names = [name for name, later in debian_packages(arch, parts, debian) if not later]
    return list(dict.fromkeys(names))


def needs_of(build, debian):
    """The Debian packages that BUILD needs on Debian DEBIAN: those of its
    parts that DEBIAN has."""
    columns = builds()[build]
    return packages_on(columns["arch"], columns["parts"].split(), debian)


def tools_here(parts):
    """The Debian packages of PARTS that this Debian has, for this machine:
    what a script installs for itself."""
    return packages_on("-", parts, this_debian())

# What a bill of materials' name adds to its package's.
BOM = ".cdx.json"


def endings_of(kind):
    """The endings of what is made of a kind of package: its package's,
    then, where cmake/package-kinds.txt gives it one, its bill of
    materials', PACKAGE.cdx.json."""
    columns = row("package-kinds", kind)
    ending = columns["ending"]
    return [ending, ending + BOM] if columns["bom"] == "yes" else [ending]


def bom_of(name):
    """The name of the bill of materials beside the package file NAME, of
    the kind whose ending ends it; None where that kind has none, or no
    kind's ending ends it."""
    for kind in keys("package-kinds"):
        ending, *bom = endings_of(kind)
        if name.endswith(ending):
            return name + BOM if bom else None
    return None


def made_by_generator():
    """What each CPack generator's run makes, by ending, as
    cmake/package-kinds.txt says: {generator: (ending, ...)}, the packages'
    endings first, in the table's order, then those of their bills of
    materials."""
    packages, boms = {}, {}
    for kind in keys("package-kinds"):
        generator = row("package-kinds", kind)["generator"]
        ending, *bom = endings_of(kind)
        packages.setdefault(generator, []).append(ending)
        boms.setdefault(generator, []).extend(bom)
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


def unknown(arch, parts):
    """What of ARCH (- for this machine's) and PARTS the tables do not know,
    said as a fault of the command line, or None."""
    if arch != "-" and row("architectures", arch) is None:
        return f"tables.py: cmake/architectures.txt has no architecture {arch}"
    for part in parts:
        if row("part-groups", part) is None and row("debian-packages", part) is None:
            return f"tables.py: debian-packages.txt and part-groups.txt have no part {part}"
    return None


def main():
    command, *args = sys.argv[1:] or [""]
    fault = None
    if command == "kinds" and len(args) == 2:
        fault = unknown(args[1], [])
    elif command == "packages" and args:
        fault = unknown(args[0], args[1:])
    if fault:
        print(fault, file=sys.stderr)
        sys.exit(2)
    if command == "native" and not args:
        print(native())
    elif command == "kinds" and len(args) == 2:
        print(kinds_of(*args))
    elif command == "bom" and len(args) == 1:
        print(bom_of(args[0]) or "-")
    elif command == "packages" and args:
        debian = this_debian()
        if row("debian", debian) is None:
            print(f"cmake/debian.txt does not know {debian_name(debian)}'s gcc, so the 32-bit "
                  "multilib packages that match it go unnamed", file=sys.stderr)
        for name, later in debian_packages(args[0], args[1:], debian):
            print(name, later or "-")
    elif command and not command.startswith("-") and not args:
        if not os.path.isfile(path_of(command)):
            print(f"tables.py: no table {command}: {path_of(command)} is no file",
                  file=sys.stderr)
            sys.exit(2)
        for key in keys(command):
            for column, value in row(command, key).items():
                print(key, column, value)
    else:
        print("usage:\n" + __doc__.split("\n\n")[1], file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
