#!/usr/bin/env python3
"""Checks what kind of binary the build made.

    check_binary.py --readelf READELF linux PATH [--libc-only]
    check_binary.py --objdump OBJDUMP windows PATH

linux: a dynamically linked ELF that loads the C library, so that a stand-in
clock can be preloaded (with --libc-only: nothing but the C library).
windows: a PE32 console program for i386 that imports only system DLLs.
"""

import argparse
import re
import subprocess
import sys

SYSTEM_DLLS = {"KERNEL32.dll", "msvcrt.dll"}


def output(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def check_linux(opts):
    headers = output(opts.readelf, "--program-headers", "--dynamic", opts.path)
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", headers)
    faults = []
    if "INTERP" not in headers:
        faults.append("not dynamically linked (no program interpreter)")
    if "libc.so.6" not in needed:
        faults.append(f"does not load libc.so.6: {needed}")
    if opts.libc_only and needed != ["libc.so.6"]:
        faults.append(f"loads more than the C library: {needed}")
    return faults


def check_windows(opts):
    dump = output(opts.objdump, "-p", opts.path)
    dlls = set(re.findall(r"DLL Name: (\S+)", dump))
    faults = []
    if "file format pei-i386" not in dump:
        faults.append("not an i386 PE image")
    if not re.search(r"^Magic\s+010b\s+\(PE32\)", dump, re.M):
        faults.append("not PE32")
    if not re.search(r"^Subsystem\s+00000003\s+\(Windows CUI\)", dump, re.M):
        faults.append("not a console program")
    if dlls != SYSTEM_DLLS:
        faults.append(f"imports {sorted(dlls)}, not only {sorted(SYSTEM_DLLS)}")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--libc-only", action="store_true")
    parser.add_argument("platform", choices=("linux", "windows"))
    parser.add_argument("path")
    opts = parser.parse_args()
    faults = (check_linux if opts.platform == "linux" else check_windows)(opts)
    for fault in faults:
        print(f"{opts.path}: {fault}")
    if faults:
        sys.exit(1)
    print(f"{opts.path}: ok")


if __name__ == "__main__":
    main()
