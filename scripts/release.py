"""scripts/release [--sign KEYID]: the release of the commit at hand in
dist/: scripts/test of every build that the Debian of the release runs,
warnings as errors and nothing skipped, then scripts/dist, which gathers
what the builds that package made and proves that the source archive it
ships builds it all again. That Debian is the last of cmake/debian.txt: on
another (Debian 12) both run in a fresh system of it, a machine of its own
(scripts/fresh, as root), and its dist/ comes back, with the logs. --sign
signs SHA256SUMS here, where the key is (scripts/sign). A dist/ that the
scripts did not make stays, and it stops before anything (exit 2).
Interrupted (INT or TERM, to it alone or to its group), it ends every
process below it (groups.py) and exits 130 or 143."""

import os
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "shared"))
import aptget  # noqa: E402
import count  # noqa: E402
import fresh  # noqa: E402
import groups  # noqa: E402
import own  # noqa: E402
import sign  # noqa: E402
from tables import (codename, debian_name, native, release_debian,  # noqa: E402
                    this_debian, tools_here)


class Failed(Exception):
    """A step that failed, with its status."""


def step(command, **options):
    status = groups.call(command, stdin=subprocess.DEVNULL, **options)
    if status:
        # A step ended by a signal, as a shell would give it.
        raise Failed(status if status > 0 else 128 - status)


def counts():
    """Where its scripts/test writes its counts: in the fresh system, on a
    Debian that does not make the release, whose logs come back."""
    debian = release_debian()
    if this_debian() != debian:
        return os.path.join(fresh.brought_back(codename(debian)), count.COUNTS)
    return count.COUNTS


def release(key):
    os.makedirs("build/logs", exist_ok=True)
    aptget.fetch_lists("build/logs/apt.log")
    # git for the commit; CMake, which scripts/dist asks for the version; and
    # to sign, securesystemslib, for the provenance.
    parts = ["git", "toolchain"] + (["provenance"] if key else [])
    tools = tools_here(parts)
    if not aptget.apt_install("build/logs/apt.log", tools, native()):
        return 1
    # The source archive holds the commit alone: what else is in the tree
    # would be built and tested, but not shipped.
    changes = subprocess.run(["git", "status", "--porcelain"], capture_output=True,
                             text=True, check=True).stdout
    if changes:
        print("scripts/release: a release is made from a commit, and the tree is not one:",
              file=sys.stderr, flush=True)
        subprocess.run(["git", "status", "--short"], stdout=sys.stderr)
        return 1
    # Every build of the release's Debian, tested there.
    debian = release_debian()
    if this_debian() != debian:
        release_codename = codename(debian)
        print(f"{debian_name(this_debian())} does not make the release:"
              f" making it in a fresh Debian {debian} system", flush=True)
        step(["bash", "scripts/fresh", release_codename, "--keep", "dist", "--keep", "build/logs",
              "--", "env", "CI=true", "bash", "scripts/test", "--", "bash", "scripts/dist"])
        own.replace(os.path.join(fresh.brought_back(release_codename), "dist"), "dist")
    else:
        step(["bash", "scripts/test"], env=dict(os.environ, CI="true"))
        step(["bash", "scripts/dist"])
    if key:
        step(["bash", "scripts/sign", key, "dist"])
    return 0


def main(arguments):
    os.chdir(TOP)
    key = None
    if arguments:
        if len(arguments) != 2 or arguments[0] != "--sign":
            print("usage: scripts/release [--sign KEYID]", file=sys.stderr)
            return 2
        key = arguments[1]
        # Asked first, so that a release is not made in vain.
        try:
            sign.signing_key(key)
        except sign.CannotSign as refused:
            print(f"scripts/release: gpg cannot sign with {key}: {refused}", file=sys.stderr)
            return 1
    # A dist/ that the scripts did not make would stop the release at its
    # end: said before anything starts.
    try:
        own.check_removable("dist")
    except own.NotOwn as refused:
        print(f"scripts/release: {refused}", file=sys.stderr)
        return 2
    try:
        return release(key)
    except Failed as failed:
        return failed.args[0]
    except own.NotOwn as refused:
        print(f"scripts/release: {refused}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(groups.run(main, sys.argv[1:]))
