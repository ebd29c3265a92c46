"""CI, side by side, in three steps: tests, the README's test command,
nothing allowed to skip; release, as scripts/release makes it (on Debian
12, in a fresh Debian 13 that is a machine of its own), every build of
Debian 13 tested, the systems build's clean systems made there in turn,
and every package built again from its source archive; and once tests
ends, oldest: in a fresh system of the oldest Debian of cmake/debian.txt,
its build, which also runs the static programs that tests built of the
architectures that cmake/debian.txt names for it. Each step's output, in
build/logs/ci-STEP.log, is shown as it ends, and the counts of each, which
its scripts/test wrote (count.py), are added up. Interrupted (INT or TERM,
to it alone or to its group), it ends every process below it (groups.py)
and exits 130 or 143."""

import glob
import os
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "scripts"))
sys.path.insert(0, os.path.join(TOP, "shared"))
import aptget  # noqa: E402
import count  # noqa: E402
import fresh  # noqa: E402
import groups  # noqa: E402
import own  # noqa: E402
import release  # noqa: E402
from tables import codename, oldest_debian, tarball_builds, this_debian  # noqa: E402

LOGS = "build/logs"


def oldest():
    """The oldest Debian's step: its build, in a fresh system of it, with the
    tarballs that it runs too, in /files/."""
    debian = oldest_debian()
    copies, inside = [], []
    for build, ending in tarball_builds(debian, this_debian()):
        for tarball in sorted(glob.glob(f"build/{build}/packages/*{ending}")):
            copies += ["--copy", tarball]
            inside.append("/files/" + os.path.basename(tarball))
    # TARRION_PROVE_TARBALLS is a CMake list: the paths joined by semicolons.
    return ["bash", "scripts/fresh", codename(debian), *copies,
            "--keep", "build/logs", "--", "env", "CI=true",
            "TARRION_PROVE_TARBALLS=" + ";".join(inside), "bash", "scripts/test"]


STEPS = {"tests": lambda: ["bash", "scripts/test"],
         "release": lambda: ["bash", "scripts/release"],
         "oldest": oldest}
# Where each step's scripts/test wrote its counts.
COUNTS = {"tests": lambda: count.COUNTS,
          "release": release.counts,
          "oldest": lambda: os.path.join(fresh.brought_back(codename(oldest_debian())),
                                         count.COUNTS)}


def start(steps, step):
    """STEP, recorded as it starts."""
    with open(f"{LOGS}/ci-{step}.log", "wb", opener=own.no_link) as log, groups.held():
        process = groups.popen(STEPS[step](), stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        steps[process.pid] = (step, time.time())


def main():
    if sys.argv[1:]:
        print("usage: .ci/run", file=sys.stderr)
        return 2
    os.chdir(TOP)
    sys.stdout.reconfigure(line_buffering=True)
    os.environ["CI"] = "true"
    os.makedirs(LOGS, exist_ok=True)
    # The package lists once, before the steps install side by side.
    open(f"{LOGS}/ci-apt.log", "w", opener=own.no_link).close()
    aptget.update(f"{LOGS}/ci-apt.log")
    steps = {}
    total = dict(count.NONE)
    start(steps, "tests")
    start(steps, "release")
    while steps:
        pid, wait_status = os.wait()
        if pid not in steps:
            continue
        step, began = steps.pop(pid)
        status = os.waitstatus_to_exitcode(wait_status)
        print(f"=== {step}, which exited {status}:", flush=True)
        with open(f"{LOGS}/ci-{step}.log", "rb") as f:
            sys.stdout.buffer.write(f.read())
        sys.stdout.buffer.flush()
        total = count.added(total, count.of_step(count.read(COUNTS[step](), began), status))
        if step == "tests":
            if status == 0:
                start(steps, "oldest")
            else:
                total["failed"] += 1
                print("=== oldest: not run")
    print(count.line(total))
    return 0 if total["failed"] == 0 and total["passed"] > 0 else 1


if __name__ == "__main__":
    sys.exit(groups.run(main))
