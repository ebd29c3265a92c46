"""scripts/fresh SUITE [--copy FILE]... [--keep PATH]... [--into DIR] -- COMMAND...
[-- COMMAND...]...: runs each COMMAND in turn, as root, in a fresh minimal
Debian SUITE (a code name of cmake/debian.txt) that mmdebstrap makes and
systemd-nspawn runs as a machine of its own, in a clone of the last commit
at /src/tarrion, with an empty environment but for what a shell needs, as CI
has; each FILE in /files/. Every argument reaches its command as it was
given. Once the commands have run, or the first of them has failed, what
they left at each PATH of the clone (relative to its top) comes back, as it
is, links as links, by mmdebstrap's sync-out: to build/SUITE/PATH, a folder
of scripts/fresh's own, made anew (the one before it goes only if it made
it), or to DIR/PATH, where DIR is a folder that is not there yet, or is
empty; then the system goes. A path that the commands did not make comes
back an empty folder. FILE and DIR are relative to the caller's folder.

It exits with the failed command's status, naming it, or else 0; 2 for a
command line it does not know (a DIR that is there and not empty, /, the
repository or above it; a build/SUITE that it did not make), before
anything is installed or removed;
125 where the system could not be made or the container could not start,
named as that. Interrupted (INT or TERM, to it alone or to its process
group), it sends the signal on to every process below it (groups.py):
mmdebstrap, which removes the system, and systemd-nspawn, which ends every
process of the container. It kills what is left after a while, removes
the system itself if mmdebstrap could not, and exits 130 or 143."""

import json
import os
import re
import secrets
import shlex
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "shared"))
import aptget  # noqa: E402
import groups  # noqa: E402
import own  # noqa: E402
from tables import codename, keys, native, tools_here  # noqa: E402

USAGE = ("usage: scripts/fresh SUITE [--copy FILE]... [--keep PATH]... [--into DIR]"
         " -- COMMAND... [-- COMMAND...]...")
HOOK = os.path.join(TOP, "scripts", "fresh_hook.py")
# The status of a failure of the system or the container, not a command's.
MACHINERY_FAILED = 125
# What of mmdebstrap is left this long after an interrupt is killed: it
# removes its system in a second or two, and if it could not, this script
# removes it, within the minute.
KILL_AFTER = 30


class Usage(Exception):
    pass


def suites():
    """The code names of cmake/debian.txt, oldest first."""
    return [codename(number) for number in keys("debian")]


def parse(arguments):
    """{suite, copies, keeps, into, its_own, commands}, or Usage."""
    if len(arguments) < 3:
        raise Usage(USAGE)
    suite, rest = arguments[0], arguments[1:]
    if suite not in suites():
        raise Usage(f"scripts/fresh: cmake/debian.txt names no Debian {suite!r};"
                    " it names: " + " ".join(suites()))
    copies, keeps, into = [], [], None
    while rest and rest[0] != "--":
        if len(rest) < 2 or rest[0] not in ("--copy", "--keep", "--into"):
            raise Usage(USAGE)
        option, value, rest = rest[0], rest[1], rest[2:]
        if option == "--copy":
            copies.append(os.path.abspath(value))
        elif option == "--into":
            if into is not None:
                raise Usage("scripts/fresh: --into is given twice")
            into = value
        else:
            keeps.append(value)
    commands = []
    while rest:
        rest = rest[1:]
        words = []
        while rest and rest[0] != "--":
            words.append(rest[0])
            rest = rest[1:]
        if not words:
            raise Usage(USAGE)
        commands.append(words)
    if not commands:
        raise Usage(USAGE)
    for copy in copies:
        if not os.path.isfile(copy):
            raise Usage(f"scripts/fresh: --copy {copy!r}: no such file")
    names = [os.path.basename(copy) for copy in copies]
    if len(set(names)) != len(names):
        raise Usage("scripts/fresh: two files to copy have one name in /files/")
    for keep in keeps:
        path = os.path.normpath(keep)
        if os.path.isabs(path) or path in (".", "..") or path.startswith("../"):
            raise Usage(f"scripts/fresh: --keep {keep!r} is no path inside the clone")
    keeps = [os.path.normpath(keep) for keep in keeps]
    for keep in keeps:
        for other in keeps:
            if other != keep and (keep + "/").startswith(other + "/"):
                raise Usage(f"scripts/fresh: --keep {keep!r} is inside --keep {other!r}")
    if len(set(keeps)) != len(keeps):
        raise Usage("scripts/fresh: a path is kept twice")
    # Without --into, kept paths come back to a folder of its own.
    its_own = into is None and bool(keeps)
    if its_own:
        into = own_folder(brought_back(suite))
    elif into is not None:
        into = folder_to_fill(into)
    return dict(suite=suite, copies=copies, keeps=keeps, into=into, its_own=its_own,
                commands=commands)


def folder_to_fill(given):
    """The folder that --into names, resolved: one that is not there yet,
    or is empty; else Usage."""
    why = own.refusal(given)
    if why:
        raise Usage(f"scripts/fresh: --into {why}")
    into = os.path.realpath(given)
    if os.path.lexists(into) and not os.path.isdir(into):
        raise Usage(f"scripts/fresh: --into {given!r} is no folder")
    if os.path.isdir(into) and os.listdir(into):
        raise Usage(f"scripts/fresh: --into {given!r} is not empty: it takes a folder"
                    " that is not there yet, or an empty one")
    return into


def own_folder(path):
    """build/SUITE, where kept paths come back without --into: a folder
    that scripts/fresh made, or none yet; else Usage."""
    why = own.refusal(path)
    if why:
        raise Usage(f"scripts/fresh: {why}")
    try:
        own.check_removable(path)
    except own.NotOwn as refused:
        raise Usage(f"scripts/fresh: {refused}; or give --into") from None
    return path


def bring_back(staging, keeps, into):
    """mmdebstrap's hooks that bring each kept path out, once the hook has
    moved it to STAGING/N/NAME in the system: sync-out copies what is in
    that folder, NAME as it is, links as links, into INTO/PATH's parent.
    The outside path quoted as mmdebstrap's shellwords reads it."""
    hooks = []
    for number, keep in enumerate(keeps):
        outside = os.path.join(into, os.path.dirname(keep))
        quoted = '"' + outside.replace("\\", "\\\\").replace('"', '\\"') + '"'
        hooks.append(f"--customize-hook=sync-out /{staging}/{number} {quoted}")
    return hooks


def brought_back(suite):
    """Where kept paths come back without --into."""
    return os.path.join(TOP, "build", suite)


def mounts_under(folder):
    """The mount points under FOLDER, deepest first."""
    with open("/proc/self/mountinfo") as f:
        points = [line.split()[4] for line in f]
    # A blank, a tab, a newline or a backslash in a path is written in octal.
    points = [re.sub(r"\\([0-7]{3})", lambda code: chr(int(code.group(1), 8)), point)
              for point in points]
    return sorted((point for point in points if point.startswith(folder + "/")), reverse=True)


def remove_own(folder):
    """Removes FOLDER, this script's own, with what mmdebstrap may have left
    in it when it was killed: its mounts first, so that nothing is removed
    through them."""
    for point in mounts_under(folder):
        subprocess.run(["umount", "--lazy", point])
    if mounts_under(folder):
        print(f"scripts/fresh: {folder} still holds mounts: not removed", file=sys.stderr)
        return
    shutil.rmtree(folder, ignore_errors=True)


def make(suite, plan_path, folder, after):
    """mmdebstrap's run, whose hook runs the plan, then the hooks AFTER, its
    system in FOLDER; its status once every process that it started has
    ended."""
    hook = shlex.join([sys.executable, HOOK, plan_path]) + ' "$1"'
    # Thrown away after: dpkg need not sync what it writes, nor unpack manuals
    # and translations (the notices need the copyright files of the documents).
    # The container mounts /proc, /sys and /dev itself, so that nothing is
    # mounted outside it.
    command = ["mmdebstrap", "--quiet", "--mode=root", "--skip=chroot/mount", "--variant=apt",
               "--format=null", "--dpkgopt=force-unsafe-io",
               "--dpkgopt=path-exclude=/usr/share/man/*",
               "--dpkgopt=path-exclude=/usr/share/locale/*",
               "--dpkgopt=path-exclude=/usr/share/info/*",
               "--customize-hook=" + hook, *after, suite, "/dev/null"]
    # The container's /tmp is the system's own, on disk, as a chroot's is, not
    # a tmpfs: a package built in a tree on tmpfs differs (a .deb's
    # Installed-Size, the order of a zip's files), and the systems made in it
    # would fill memory.
    env = dict(os.environ, SYSTEMD_NSPAWN_TMPFS_TMP="0", TMPDIR=folder)
    try:
        return groups.popen(command, env=env, stdin=subprocess.DEVNULL).wait()
    finally:
        # Its hook and the container may still be ending, mmdebstrap gone.
        groups.stop(KILL_AFTER)


def main(arguments):
    sys.stdout.reconfigure(line_buffering=True, errors="surrogateescape")
    sys.stderr.reconfigure(errors="surrogateescape")
    try:
        opts = parse(arguments)
    except Usage as usage:
        print(usage, file=sys.stderr)
        return 2
    suite = opts["suite"]
    if os.geteuid() != 0:
        print("scripts/fresh needs root: it makes a Debian system and runs in it",
              file=sys.stderr)
        return 1
    logs = os.path.join(TOP, "build", "logs")
    os.makedirs(logs, exist_ok=True)
    tools = tools_here(["fresh", "git"])
    if not aptget.apt_install(os.path.join(logs, "fresh-apt.log"), tools, native()):
        return 1

    into = opts["into"]
    if opts["keeps"]:
        try:
            if opts["its_own"]:
                own.remove(into)
                own.make(into)
            else:
                os.makedirs(into, exist_ok=True)
        except own.NotOwn as refused:
            print(f"scripts/fresh: {refused}", file=sys.stderr)
            return 2
    # The folder in the system that the kept paths are moved to: a name
    # that no command in it could have known.
    staging = "kept-" + secrets.token_hex(16)

    shown = [" ".join(words) for words in opts["commands"]]
    head = subprocess.run(["git", "log", "-1", "--format=%h %s"], cwd=TOP,
                          capture_output=True, text=True).stdout.strip()
    print(f"making a fresh Debian {suite} system to run, at {head}:")
    for line in shown:
        print(f"  {line}")
    folder = tempfile.mkdtemp(prefix="tarrion-fresh.")
    try:
        plan = dict(source=TOP, copies=opts["copies"], keeps=opts["keeps"], into=into,
                    staging=staging, commands=opts["commands"],
                    result=os.path.join(folder, "result.json"))
        plan_path = os.path.join(folder, "plan.json")
        with open(plan_path, "w") as f:
            json.dump(plan, f)
        status = make(suite, plan_path, folder,
                      bring_back(staging, opts["keeps"], into))
        try:
            with open(plan["result"]) as f:
                result = json.load(f)
        except (OSError, ValueError):
            result = None
    finally:
        remove_own(folder)
    if result and "failed" in result:
        print(f"scripts/fresh: in Debian {suite}, '{shown[result['failed']]}' failed,"
              f" exit status {result['status']}", file=sys.stderr)
    if status != 0 or result is None:
        print(f"scripts/fresh: mmdebstrap failed to make or remove the Debian {suite}"
              f" system, exit status {status}", file=sys.stderr)
        return MACHINERY_FAILED
    if "container" in result:
        print(f"scripts/fresh: in Debian {suite}, the container did not start"
              f" (systemd-nspawn's exit status {result['status']}):\n{result['container']}",
              file=sys.stderr)
        return MACHINERY_FAILED
    if "failed" in result:
        return result["status"]
    return 0


if __name__ == "__main__":
    sys.exit(groups.run(main, sys.argv[1:]))
