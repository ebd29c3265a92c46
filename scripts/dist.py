"""scripts/dist: the release of the commit at hand in dist/, from what
scripts/test has made of it: the packages of every build of the release
(what each makes, cmake/builds.txt says), each with its bill of materials
(PACKAGE.cdx.json), the source archive tarrion-V.tar.gz, and SHA256SUMS,
which names each once; and their provenance, tarrion-V.intoto.jsonl
(provenance.py), unsigned, which the sums leave out, so that a signature of
it changes none of them. Before it ships them, rebuild.py builds every
package again from that archive alone. At a fault it stops, and leaves no
dist/; a dist/ that it did not make stays, and it stops at once (exit 2).
scripts/release has made sure that the tree is the commit.
Interrupted (INT or TERM, to it alone or to its group), it ends every
process below it (groups.py) and exits 130 or 143."""

import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "shared"))
import groups  # noqa: E402
import own  # noqa: E402
from tables import (builds, codename, endings_of, needs_of, release_builds,  # noqa: E402
                    this_debian)


def fail(message):
    print(f"scripts/dist: {message}", file=sys.stderr)
    sys.exit(1)


def gather(stage, release):
    """Each package that the builds of the release make, and its bill of
    materials where one goes beside it, copied into STAGE; how many files
    the release is to have, the source archive among them."""
    expected = 1
    every = builds()
    for build in release:
        packages = f"build/{build}/packages"
        if not os.path.isdir(packages):
            fail(f"build/{build} has no packages: scripts/test {build} first")
        for kind in every[build]["makes"].split(","):
            endings = endings_of(kind)
            expected += len(endings)
            for ending in endings:
                made = sorted(glob.glob(f"{packages}/*{ending}"))
                if not made:
                    fail(f"build/{build} made no {ending}")
                for path in made:
                    shutil.copy(path, stage)
    return expected


def sums(stage, files):
    """SHA256SUMS of FILES, as sha256sum writes it."""
    with open(os.path.join(stage, "SHA256SUMS"), "w") as out:
        for name in files:
            with open(os.path.join(stage, name), "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            out.write(f"{digest}  {name}\n")


def main():
    if sys.argv[1:]:
        print("usage: scripts/dist", file=sys.stderr)
        sys.exit(2)
    os.chdir(TOP)
    version = subprocess.run(["cmake", "-P", "cmake/TarrionVersion.cmake"],
                             capture_output=True, text=True).stdout.strip()
    if not version:
        fail("cmake/TarrionVersion.cmake gives no version")
    try:
        own.remove("dist")
    except own.NotOwn as refused:
        print(f"scripts/dist: {refused}", file=sys.stderr)
        sys.exit(2)
    stage = tempfile.mkdtemp(prefix=".dist.", dir=TOP)
    try:
        release = release_builds()
        expected = gather(stage, release)
        archive = os.path.join(stage, f"tarrion-{version}.tar.gz")
        with open(archive, "wb") as out:
            git = subprocess.Popen(["git", "archive", "--format=tar",
                                    f"--prefix=tarrion-{version}/", "HEAD"],
                                   stdout=subprocess.PIPE)
            gzip = subprocess.run(["gzip", "-9n"], stdin=git.stdout, stdout=out)
            git.stdout.close()
            if git.wait() or gzip.returncode:
                fail("git archive of HEAD failed")
        files = sorted(os.listdir(stage))
        if len(files) != expected:
            fail(f"expected {expected} files, made {len(files)}: " + " ".join(files))
        if groups.call([sys.executable, "scripts/rebuild.py", archive, *release]):
            fail("the source archive does not build the release")
        # The provenance of the files, and the Debian packages of its builds.
        debian = this_debian()
        needs = sorted({name for build in release for name in needs_of(build, debian)})
        written = groups.call(
            [sys.executable, "scripts/provenance.py", "write", stage, "--version", version,
             "--commit", subprocess.run(["git", "rev-parse", "HEAD"], capture_output=True,
                                        text=True, check=True).stdout.strip(),
             "--debian", debian, "--codename", codename(debian),
             "--build", *release, "--needs", *needs])
        if written:
            fail("provenance.py could not write the provenance")
        sums(stage, files)
        try:
            own.replace(stage, "dist")
        except own.NotOwn as refused:
            fail(str(refused))
    finally:
        # Nothing is still writing there.
        groups.stop()
        shutil.rmtree(stage, ignore_errors=True)
    for name in sorted(os.listdir("dist")):
        print(f"{os.path.getsize(os.path.join('dist', name)):9} bytes  dist/{name}")


if __name__ == "__main__":
    sys.exit(groups.run(main))
