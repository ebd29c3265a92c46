#!/usr/bin/env python3
"""count.py [--ci] BUILD_DIR: `PASSED FAILED SKIPPED` of CTest's last run
there (ctest -T Test, as CMake 3.18 writes it as 3.31 does), then a line
for each test that did not run, with the first line it printed; nothing
without one. With --ci, as under CI, where every test must run, a test
that did not run (that skipped itself) counts as failed. A BUILD_DIR that
is no folder, or any other command line, is a usage error, exit 2."""

import os
import sys
import xml.etree.ElementTree as ET


USAGE = "usage: count.py [--ci] BUILD_DIR"


def main(arguments):
    ci = arguments[:1] == ["--ci"]
    folders = arguments[1:] if ci else arguments
    if len(folders) != 1 or not os.path.isdir(folders[0]):
        print(USAGE, file=sys.stderr)
        return 2
    testing = os.path.join(folders[0], "Testing")
    try:
        with open(os.path.join(testing, "TAG")) as f:
            tag = f.readline().strip()
        root = ET.parse(os.path.join(testing, tag, "Test.xml")).getroot()
    except (OSError, ET.ParseError):
        return 0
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
    print(counts["passed"], counts["failed"], counts["notrun"])
    for line in said:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
