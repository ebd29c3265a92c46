#!/usr/bin/env python3
"""Checks what kind of binary the build made.

    check_binary.py --readelf READELF linux PATH [--libc-only | --static]
    check_binary.py windows PATH --windows BUILD --imports LIST --version X.Y.Z
                    --processor CPU --march CPU|- --pe-machine NAME --pe-magic PE32|PE32+
                    --oldest-windows MAJOR.MINOR --objdump OBJDUMP

linux: a dynamically linked ELF that loads the C library, so that a stand-in
clock can be preloaded (with --libc-only: nothing but the C library); with
--static, a static program: no program interpreter and no library at all.
windows: a console program for the machine and of the magic that the
build's row of cmake/windows.txt names, that loads on the oldest Windows it
is built for and later: its header names that version, and it imports
nothing outside LIST, the functions checked to be in that Windows'
KERNEL32.dll and msvcrt.dll. It carries a version resource and a manifest
for its processor that asks to run as the invoker. One built for an older
processor than its triplet's own (--march, windows.txt's march) uses no SSE
or MMX register anywhere, its runtime included.
Needs python3-pefile.
"""

import argparse
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "shared"))
from tables import keys  # noqa: E402

# The supportedOS Ids of the manifest: Vista, 7, 8, 8.1, and 10 and 11.
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}
RT_MANIFEST = 24


def output(*cmd):
    """A tool's output; when it fails, what it printed, then the failure."""
    p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode != 0:
        print(p.stdout + p.stderr, end="")
        sys.exit(f"{' '.join(cmd)} exited {p.returncode}")
    return p.stdout


def check_linux(opts):
    """The dynamic binary loads the C library alone (no libgcc_s, even for
    armel's soft-float arithmetic); the static one has no program
    interpreter and no NEEDED entry."""
    headers = output(opts.readelf, "--program-headers", "--dynamic", opts.path)
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", headers)
    faults = []
    if opts.static:
        if "INTERP" in headers:
            faults.append("has a program interpreter")
        if needed:
            faults.append(f"loads libraries: {needed}")
        return faults
    if "INTERP" not in headers:
        faults.append("not dynamically linked (no program interpreter)")
    if "libc.so.6" not in needed:
        faults.append(f"does not load libc.so.6: {needed}")
    if opts.libc_only and needed != ["libc.so.6"]:
        faults.append(f"loads more than the C library: {needed}")
    return faults


def allowed_imports(path):
    """LIST's (dll, function) pairs, each written DLL:FUNCTION."""
    return {tuple(key.split(":", 1)) for key in keys(path)}


def check_windows(opts):
    """A PE32 i386 or PE32+ AMD64 console program, header 5.01 (XP SP3) or
    5.02 (XP x64), importing nothing outside its list of functions checked
    to be on that Windows, with the version resource and the manifest; the
    32-bit exe uses no SSE or MMX register."""
    import pefile  # Debian's python3-pefile

    pe = pefile.PE(opts.path)
    faults = []
    machine = f"IMAGE_FILE_MACHINE_{opts.pe_machine}"
    if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE[machine]:
        faults.append(f"not an {machine} image")
    header = pe.OPTIONAL_HEADER
    magic = {"PE32": pefile.OPTIONAL_HEADER_MAGIC_PE,
             "PE32+": pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS}[opts.pe_magic]
    if header.Magic != magic:
        faults.append(f"not {opts.pe_magic}")
    if header.Subsystem != pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"]:
        faults.append("not a console program")
    oldest = tuple(int(n) for n in opts.oldest_windows.split("."))
    for what in ("OperatingSystem", "Subsystem"):
        version = (getattr(header, f"Major{what}Version"), getattr(header, f"Minor{what}Version"))
        if version != oldest:
            faults.append(f"{what} version {version[0]}.{version[1]:02}, "
                          f"not {opts.oldest_windows}")

    if opts.march != "-":
        code = output(opts.objdump, "-d", opts.path)
        registers = sorted(set(re.findall(r"%(?:[xy]mm\d+|mm[0-7])\b", code)))
        if registers:
            faults.append(f"uses SSE or MMX registers, which an {opts.march} lacks: {registers}")

    imports = {(entry.dll.decode(), imp.name.decode() if imp.name else f"#{imp.ordinal}")
               for entry in pe.DIRECTORY_ENTRY_IMPORT for imp in entry.imports}
    for dll, name in sorted(imports - allowed_imports(opts.imports)):
        faults.append(f"imports {dll} {name}, which is not checked to be on Windows "
                      f"{opts.oldest_windows}")
    print(f"{len(imports)} imports, from {', '.join(sorted({d for d, _ in imports}))}")

    version = opts.version
    strings = {k.decode(): v.decode() for info in getattr(pe, "FileInfo", []) for entry in info
               for table in getattr(entry, "StringTable", []) for k, v in table.entries.items()}
    wanted = {
        "FileVersion": version, "ProductVersion": version, "ProductName": "tarrion",
        "OriginalFilename": "tarrion.exe",
    }
    for key, value in wanted.items():
        if strings.get(key) != value:
            faults.append(f"version resource {key} is {strings.get(key)!r}, not {value!r}")
    for key in ("FileDescription", "LegalCopyright"):
        if not strings.get(key):
            faults.append(f"version resource has no {key}")
    fixed = pe.VS_FIXEDFILEINFO[0] if hasattr(pe, "VS_FIXEDFILEINFO") else None
    major, minor, patch = (int(n) for n in version.split("."))
    project_version = (major << 16 | minor, patch << 16)
    if not fixed or (fixed.FileVersionMS, fixed.FileVersionLS) != project_version:
        faults.append("the fixed file version is not the project's")

    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    manifests = [] if not resources else [
        pe.get_data(leaf.data.struct.OffsetToData, leaf.data.struct.Size)
        for kind in resources.entries if kind.id == RT_MANIFEST
        for name in kind.directory.entries if name.id == 1
        for leaf in name.directory.entries]
    if len(manifests) != 1:
        faults.append(f"{len(manifests)} application manifests, not one")
    else:
        root = ET.fromstring(manifests[0])
        levels = [e.get("level") for e in root.iter() if e.tag.endswith("}requestedExecutionLevel")]
        if levels != ["asInvoker"]:
            faults.append(f"manifest requestedExecutionLevel {levels}, not asInvoker")
        ids = {e.get("Id") for e in root.iter() if e.tag.endswith("}supportedOS")}
        if ids != SUPPORTED_OS:
            faults.append(f"manifest supportedOS {sorted(ids)}")
        identity = [(e.get("version"), e.get("processorArchitecture"))
                    for e in root.iter() if e.tag.endswith("}assemblyIdentity")]
        # The manifest names the processor as CMake does, in lower case.
        processor = opts.processor.lower()
        if identity != [(version + ".0", processor)]:
            faults.append(f"manifest assembly (version, processor) {identity},"
                          f" not {version}.0 for {processor}")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--libc-only", action="store_true")
    parser.add_argument("--static", action="store_true")
    parser.add_argument("--imports")
    parser.add_argument("--version")
    parser.add_argument("--windows", help="the Windows build, a row of cmake/windows.txt")
    parser.add_argument("--processor")
    parser.add_argument("--march", default="-")
    parser.add_argument("--pe-machine")
    parser.add_argument("--pe-magic", choices=("PE32", "PE32+"))
    parser.add_argument("--oldest-windows")
    parser.add_argument("--objdump", default="objdump")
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
