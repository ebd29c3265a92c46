#!/usr/bin/env python3
"""junit.py NAME FILE: what CTest's JUnit file FILE says of the build NAME:
`PASSED FAILED SKIPPED` on one line, then a line for each test that did not
run, with the first line of what it printed, which says why."""

import sys
import xml.etree.ElementTree as ET


def main():
    name, path = sys.argv[1:]
    root = ET.parse(path).getroot()
    suite = root if root.tag == "testsuite" else root.find("testsuite")
    count = lambda attribute: int(suite.get(attribute, 0))
    failed, skipped = count("failures"), count("skipped") + count("disabled")
    print(count("tests") - failed - skipped, failed, skipped)
    for case in suite.iter("testcase"):
        if case.get("status") in ("notrun", "disabled"):
            said = (case.findtext("system-out") or "").strip().splitlines()
            print(f"skipped {name}: {case.get('name')}" + (f" ({said[0]})" if said else ""))


if __name__ == "__main__":
    main()
