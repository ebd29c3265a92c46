"""scripts/test [BUILD]...: configures, builds, packages and tests every
build that this Debian runs (cmake/builds.txt), or those named, side by
side, as many at once as there are processors; as root it first installs
what they need. A line as each starts and one as it ends; its output is in
build/logs/BUILD.log, shown from its first error if it fails. It closes
with `tests: N passed, N failed, N skipped`, which it also writes, as data,
to build/logs/counts.json (count.py), and exits 1 if anything failed or
nothing was tested. A build whose Debian packages are missing is left
out, as skipped, and the end says what root would run; with CI=true as
failed, and warnings are errors and a test that skips itself fails.
Interrupted (INT or TERM, to it alone or to its group), it ends every
process below it (groups.py) and exits 130 or 143."""

import contextlib
import os
import re
import subprocess
import sys
import time
import traceback

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "shared"))
import aptget  # noqa: E402
import count  # noqa: E402
import groups  # noqa: E402
import own  # noqa: E402
from tables import (builds, debian_name, needs_of, native, row,  # noqa: E402
                    runnable_builds, this_debian)

LOGS = "build/logs"
# What a build's steps fill afresh each run, its packages, which the tests
# and scripts/dist read: made anew each run, as the scripts' own. CTest's
# results stay where they are: count.py reads only those of this run.
MADE = ("packages",)
# The lines of a log that begin a failure: a compiler's, CMake's or a test's.
ERRORS = re.compile(rb"\*\*\*(Failed|Timeout|Exception)|CMake Error|error:|FAILED")


def steps(build, columns):
    """The commands of BUILD, in turn: its configure, build, package (where
    it makes packages) and test steps, as the default workflow runs them,
    but CTest writing the results that count.py reads; where it has no
    presets, CMake's plain route."""
    folder = f"build/{build}"
    preset, makes = columns["preset"], columns["makes"]
    if preset == "-":
        werror = "-Werror" if os.environ.get("TARRION_WARNINGS_AS_ERRORS") else ""
        # What the presets' configure reads from the environment, given
        # here; the kinds of package as a CMake list; TARRION_PROVE_TARBALLS,
        # tarballs built elsewhere, to run here.
        configure = ["cmake", "-S", ".", "-B", folder, "-DCMAKE_BUILD_TYPE=Release",
                     "-DTARRION_PACKAGE_KINDS=" + makes.replace(",", ";"),
                     "-DTARRION_REQUIRE_TOOLS=" + os.environ.get("TARRION_REQUIRE_TOOLS", "OFF"),
                     "-DCMAKE_CXX_FLAGS=" + werror,
                     "-DTARRION_PROVE_TARBALLS=" + os.environ.get("TARRION_PROVE_TARBALLS", "")]
        return [(None, configure), (None, ["cmake", "--build", folder]),
                (folder, ["cpack"]),
                (folder, ["ctest", "-T", "Test", "--output-on-failure", "--timeout", "300"])]
    commands = [(None, ["cmake", "--preset", preset]),
                (None, ["cmake", "--build", "--preset", preset])]
    if makes != "-":
        commands.append((None, ["cpack", "--preset", preset]))
    commands.append((None, ["ctest", "--preset", preset, "-T", "Test", "--test-dir", folder]))
    return commands


def build_steps(build, columns):
    """In BUILD's child: its steps in turn, its output in its log; the status
    of the first that failed, named as the log's last line, else 0."""
    log = own.no_link(f"{LOGS}/{build}.log", os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    os.dup2(log, 1)
    os.dup2(log, 2)
    os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
    if columns["arch"] != "-":
        os.environ["TARRION_ARCH"] = columns["arch"]
    made = [f"build/{build}/{name}" for name in MADE]
    try:
        for path in made:
            own.remove(path)
            # Recorded before a step writes in it, so that an interrupted
            # run leaves it the scripts' own.
            own.make(path)
    except own.NotOwn as refused:
        print(f"scripts/test: {refused}", flush=True)
        return 2
    try:
        for folder, command in steps(build, columns):
            status = subprocess.call(command, cwd=folder)
            if status:
                print(f"scripts/test: {' '.join(command)} exited {status}", flush=True)
                return status if 0 < status < 256 else 1
        return 0
    finally:
        # Made again by a step, failed or not, it is still the scripts' own.
        for path in made:
            if own.identity(path):
                own.record(path)


def start(build, columns):
    """BUILD's steps in a child, its output in its log; the child's pid. A
    fault of the child's own (a tool missing, a folder it cannot make) puts
    its traceback in the log, which names it last."""
    pid = os.fork()
    if pid:
        # Its group set on both sides, so that it is there whichever runs first.
        with contextlib.suppress(OSError):
            os.setpgid(pid, pid)
        return pid
    status = 1
    try:
        groups.in_child()
        status = build_steps(build, columns)
    except BaseException:
        traceback.print_exc()
        sys.stderr.flush()
    finally:
        os._exit(status)


def last_line(log):
    """The last line of LOG, which names what failed first."""
    try:
        with open(log, "rb") as f:
            lines = f.read().decode(errors="replace").splitlines()
    except OSError as error:
        return f"no log: {error}"
    return lines[-1] if lines else "its log is empty"


def failure_of(log):
    """A failed build's log, from a little before its first error, or else
    its end."""
    try:
        with open(log, "rb") as f:
            lines = f.read().splitlines(keepends=True)
    except OSError:
        return
    first = next((i for i, line in enumerate(lines) if ERRORS.search(line)), None)
    shown = lines[max(first - 5, 0):first + 151] if first is not None else lines[-60:]
    print(f"--- {log}, from its first error:", flush=True)
    sys.stdout.buffer.write(b"".join(shown))
    sys.stdout.buffer.flush()
    print("---")


class Run:
    """The builds under way and what has been counted."""

    def __init__(self, ci, total):
        self.ci, self.total = ci, total
        self.clock = time.monotonic()
        self.running = {}
        self.place, self.began, self.since = {}, {}, {}
        self.counts = dict(count.NONE)
        self.results = []

    def seconds(self):
        return int(time.monotonic() - self.clock)

    def start(self, build, columns, place):
        with groups.held():
            pid = start(build, columns)
            self.running[pid] = build
        self.place[build], self.began[build] = place, self.seconds()
        self.since[build] = time.time()
        print(f"[{place} of {self.total}] {build}: started (its log: {LOGS}/{build}.log)")

    def wait(self):
        """Waits for a build to end, and counts it."""
        pid, status = os.wait()
        if pid not in self.running:
            return
        self.end(self.running.pop(pid), os.waitstatus_to_exitcode(status))

    def end(self, build, status):
        counted, others = count.of_build(f"build/{build}", self.ci, self.since[build])
        counts = count.of_step(counted, status)
        self.counts = count.added(self.counts, counts)
        took = self.seconds() - self.began[build]
        log = f"{LOGS}/{build}.log"
        line = (f"{counts['passed']} passed, {counts['failed']} failed,"
                f" {counts['skipped']} skipped ({took} s)")
        if counted is None:
            line = f"FAILED before any test ran ({took} s): {last_line(log)}"
        self.results.append(f"{build:<16} {line}")
        print(f"[{self.place[build]} of {self.total}] {build}: {line}")
        if counts["failed"]:
            failure_of(log)
        for each in others:
            print(each)


def main(chosen):
    os.chdir(TOP)
    sys.stdout.reconfigure(line_buffering=True, errors="surrogateescape")
    ci = os.environ.get("CI") == "true"
    if ci:
        # Read by the presets' configure step.
        os.environ.update(TARRION_WARNINGS_AS_ERRORS="ON", TARRION_REQUIRE_TOOLS="ON")
    cores = len(os.sched_getaffinity(0))
    os.environ.setdefault("CTEST_PARALLEL_LEVEL", str(cores))
    os.environ.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(cores))

    debian = this_debian()
    every = builds()
    runnable = runnable_builds(debian)
    # A name that is no build of this Debian's is a mistake: said at once,
    # before anything is installed.
    for build in chosen:
        if build not in runnable:
            print(f"scripts/test: {debian_name(debian)} runs no build {build}; it runs: "
                  + " ".join(runnable), file=sys.stderr)
            return 2
    if not chosen:
        chosen = runnable
        for build in every:
            if build not in runnable:
                print(f"{build}: not on {debian_name(debian)}, as cmake/builds.txt says")
    if row("debian", debian) is None:
        print(f"scripts/test: cmake/debian.txt does not know {debian_name(debian)}'s gcc,"
              " so it cannot name the 32-bit multilib packages that match it")

    os.makedirs(LOGS, exist_ok=True)
    why = own.refusal(LOGS)
    if why:
        print(f"scripts/test: the logs' folder {why}", file=sys.stderr)
        return 2
    # Until the run has counted, it has counted nothing.
    count.write(count.COUNTS, count.NONE)
    apt_log = f"{LOGS}/apt.log"
    aptget.fetch_lists(apt_log)
    machine = native()
    needs = {build: needs_of(build, debian) for build in chosen}
    needed = sorted({name for names in needs.values() for name in names})
    # As root, installed; otherwise the builds that need what is missing are
    # left out, and the end says what root would run.
    if aptget.is_root():
        aptget.apt_install(apt_log, needed, machine)
    have = aptget.installed()
    lacking = aptget.missing(needed, machine, have)

    run = Run(ci, len(chosen))
    left_out = []
    try:
        for place, build in enumerate(chosen, 1):
            if aptget.missing(needs[build], machine, have):
                run.counts["failed" if ci else "skipped"] += 1
                left_out.append(build)
                run.results.append(f"{build:<16} left out: Debian packages missing")
                print(f"[{place} of {run.total}] {build}: left out, for want of Debian packages")
                continue
            while len(run.running) >= cores:
                run.wait()
            run.start(build, every[build], place)
        while run.running:
            run.wait()
    except groups.Interrupted:
        print("scripts/test: interrupted; stopping " + " ".join(run.running.values()),
              file=sys.stderr, flush=True)
        raise

    for line in run.results:
        print(line)
    if left_out:
        print("left out for want of Debian packages: " + " ".join(left_out) + "; as root:")
        for line in aptget.install_commands(lacking):
            print(line)
    print(count.line(run.counts))
    count.write(count.COUNTS, run.counts)
    if run.counts["passed"] + run.counts["failed"] == 0:
        print("nothing was tested", file=sys.stderr)
        return 1
    return 1 if run.counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(groups.run(main, sys.argv[1:]))
