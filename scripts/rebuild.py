#!/usr/bin/env python3
"""rebuild.py ARCHIVE BUILD...: the proof that the source archive ARCHIVE
builds every package beside it again, byte for byte. The archive is
unpacked at another path, and each BUILD is configured from it by its
preset, built and packaged, side by side, without its tests and with no
SOURCE_DATE_EPOCH but the source's own. Each package that differs from the
one beside the archive is named, with the first file in it that differs (diffoscope
explains a difference in full), and so is one made on one side only; then
it exits 1. No BUILD, an ARCHIVE that is no file or a BUILD that
cmake/builds.txt does not name is a usage error, exit 2."""

import glob
import os
import signal
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "shared"))
from archives import first_difference  # noqa: E402
from tables import builds, made_by_generator  # noqa: E402

# What cpack makes, each with its bill of materials beside it.
ENDINGS = tuple(ending for endings in made_by_generator().values() for ending in endings)


def rebuild(source, build, logs):
    """The packages of one build of the unpacked source: {name: path}, or
    None, its log shown, if a step failed."""
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    columns = builds()[build]
    preset = columns["preset"]
    if columns["arch"] != "-":
        env["TARRION_ARCH"] = columns["arch"]
    log_path = os.path.join(logs, f"{build}.log")
    with open(log_path, "w") as log:
        for step in (["cmake", "--preset", preset, "-DBUILD_TESTING=OFF"],
                     ["cmake", "--build", "--preset", preset],
                     ["cpack", "--preset", preset]):
            if subprocess.run(step, cwd=source, env=env, stdout=log, stderr=log,
                              stdin=subprocess.DEVNULL).returncode != 0:
                break
        else:
            made = glob.glob(os.path.join(source, "build", build, "packages", "*"))
            return {os.path.basename(f): f for f in made if f.endswith(ENDINGS)}
    with open(log_path) as log:
        print(f"{build}: {' '.join(step)} failed:\n{log.read()}")
    return None


USAGE = "usage: rebuild.py ARCHIVE BUILD..."


def main(arguments):
    every = builds()
    if len(arguments) < 2 or not os.path.isfile(arguments[0]):
        sys.stderr.write(USAGE + "\n")
        return 2
    archive, chosen = arguments[0], arguments[1:]
    for build in chosen:
        if build not in every:
            sys.stderr.write(f"rebuild.py: cmake/builds.txt has no build {build}\n{USAGE}\n")
            return 2
    # Interrupted, the folder goes too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    stage = os.path.dirname(os.path.abspath(archive))
    shipped = {f: os.path.join(stage, f) for f in os.listdir(stage) if f.endswith(ENDINGS)}
    shipped.pop(os.path.basename(archive), None)
    with tempfile.TemporaryDirectory(prefix="tarrion-rebuild.") as tmp:
        unpacked = os.path.join(tmp, "a-second-and-longer-path")
        os.makedirs(unpacked)
        untar = subprocess.run(["tar", "-xzf", archive, "-C", unpacked])
        sources = glob.glob(os.path.join(unpacked, "*"))
        if untar.returncode or len(sources) != 1:
            sys.stderr.write(f"rebuild.py: {archive} is no source archive\n{USAGE}\n")
            return 2
        source = sources[0]
        with ThreadPoolExecutor(max_workers=len(chosen)) as pool:
            made = list(pool.map(lambda b: rebuild(source, b, tmp), chosen))
        if None in made:
            sys.exit("rebuild.py: the source archive does not build every package")
        rebuilt = {name: path for packages in made for name, path in packages.items()}
        faults = [f"{name}: made from the source archive alone, and not shipped"
                  for name in sorted(set(rebuilt) - set(shipped))]
        faults += [f"{name}: shipped, and not made from the source archive"
                   for name in sorted(set(shipped) - set(rebuilt))]
        for name in sorted(set(shipped) & set(rebuilt)):
            with open(shipped[name], "rb") as a, open(rebuilt[name], "rb") as b:
                difference = first_difference(a.read(), b.read(), name)
            if difference:
                faults.append(f"{name}: not the same bytes from the source archive, "
                              f"first in {difference}")
    for fault in faults:
        print("FAULT:", fault)
    if faults:
        sys.exit(1)
    print(f"rebuild.py: the source archive builds all {len(shipped)} packages again, byte for byte")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
