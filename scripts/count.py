#!/usr/bin/env python3
"""count.py [--ci] BUILD_DIR: `PASSED FAILED SKIPPED` of CTest's last run
there (ctest -T Test, as CMake 3.18 writes it as 3.31 does), then a line
for each test that did not run, with the first line it printed; nothing
without one. With --ci, as under CI, where every test must run, a test
that did not run (that skipped itself) counts as failed. A BUILD_DIR that
is no folder, or any other command line, is a usage error, exit 2.

As a module, the counts of a run as data: scripts/test writes its own to
COUNTS in its tree, and .ci/run reads each step's."""

import json
import os
import sys
import xml.etree.ElementTree as ET

# Where scripts/test leaves its counts, from the top of its tree.
COUNTS = "build/logs/counts.json"
NONE = {"passed": 0, "failed": 0, "skipped": 0}
USAGE = "usage: count.py [--ci] BUILD_DIR"


def of_build(build_dir, ci, since=0):
    """{passed, failed, skipped} of CTest's last run in BUILD_DIR, if it
    wrote them after SINCE (time.time()), and the lines that name the tests
    that did not run; (None, []) without one."""
    testing = os.path.join(build_dir, "Testing")
    try:
        with open(os.path.join(testing, "TAG")) as f:
            tag = f.readline().strip()
        results = os.path.join(testing, tag, "Test.xml")
        if os.stat(results).st_mtime < since:
            return None, []
        root = ET.parse(results).getroot()
    except (OSError, ET.ParseError):
        return None, []
    counts = {"passed": 0, "failed": 0, "notrun": 0}
    said = []
    for test in root.iter("Test"):
        status = test.get("Status")
        if status not in counts:
            continue
        counts[status] += 1
        if status == "notrun":
            output = (test.findtext("Results/Measurement/Value") or "").strip().splitlines()
            what = "failed, for under CI every test must run" if ci else "not run"
            said.append(f"{what}: {test.findtext('Name')}" + (f" ({output[0]})" if output else ""))
    if ci:
        counts["failed"] += counts.pop("notrun")
        counts["notrun"] = 0
    return {"passed": counts["passed"], "failed": counts["failed"],
            "skipped": counts["notrun"]}, said


def of_step(counts, status):
    """The COUNTS of a step (a build, a program) that exited STATUS: one that
    failed counts one failure at least, whatever its tests said."""
    counts = dict(counts or NONE)
    if status != 0 and counts["failed"] == 0:
        counts["failed"] = 1
    return counts


def added(one, other):
    return {name: one[name] + other[name] for name in NONE}


def line(counts):
    return (f"tests: {counts['passed']} passed, {counts['failed']} failed,"
            f" {counts['skipped']} skipped")


def write(path, counts):
    with open(path, "w") as f:
        json.dump(counts, f)


def read(path, since):
    """The counts that scripts/test wrote at PATH since SINCE (time.time());
    None if it wrote none."""
    try:
        if os.stat(path).st_mtime < since:
            return None
        with open(path) as f:
            counts = json.load(f)
        return {name: int(counts[name]) for name in NONE}
    except (OSError, ValueError, KeyError, TypeError):
        return None


def main(arguments):
    ci = arguments[:1] == ["--ci"]
    folders = arguments[1:] if ci else arguments
    if len(folders) != 1 or not os.path.isdir(folders[0]):
        print(USAGE, file=sys.stderr)
        return 2
    counts, said = of_build(folders[0], ci)
    if counts is None:
        return 0
    print(counts["passed"], counts["failed"], counts["skipped"])
    for each in said:
        print(each)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
