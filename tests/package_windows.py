"""The checks of the Windows packages: the .zip, and the MSI, its tables
and an install, upgrade and removal under Wine."""

import os
import re
import subprocess
import sys
import time
import zipfile

import wine
from wine import own
from package_common import (EXE_LIMIT, SOURCE, check_notices, cpack, expect, expect_usage, fault,
                            holder, packages, read_bytes, run)
from usage import USAGE


def check_zip(opts, tmp):
    """The zip: the exe runs unzipped and is within its size limit,
    README.txt and LICENSE.txt are plain ASCII with CR LF, and the notices
    are UTF-8 with a byte-order mark."""
    archive = packages(opts, "ZIP")[".zip"]
    folder = f"tarrion-{opts.version}-{opts.windows}"
    expect("zip file", os.path.basename(archive), folder + ".zip")
    with zipfile.ZipFile(archive) as z:
        expect("zip contents", sorted(n for n in z.namelist() if not n.endswith("/")),
               [f"{folder}/{n}" for n in
                ("LICENSE.txt", "README.txt", "THIRD-PARTY-NOTICES.txt", "tarrion.exe")])
        size = z.getinfo(f"{folder}/tarrion.exe").file_size
        print(f"tarrion.exe in the zip: {size} bytes ({size / 1024:.1f} KiB)")
        if size > EXE_LIMIT:
            fault(f"tarrion.exe is {size} bytes, more than {EXE_LIMIT}")
        z.extractall(tmp)
    for name, source in (("README.txt", "README.md"), ("LICENSE.txt", "LICENSE")):
        with open(os.path.join(tmp, folder, name), "rb") as f:
            text = f.read()
        expect(name, text, read_bytes(f"{SOURCE}/{source}").replace(b"\n", b"\r\n"))
        # Notepad on older Windows reads a file without a byte-order mark in
        # the ANSI code page: only ASCII reads the same in every one.
        odd = sorted({b for b in text if b > 0x7E or (b < 0x20 and b not in b"\r\n\t")})
        if odd:
            fault(f"{name} is not plain ASCII: bytes {[hex(b) for b in odd]}")
    for name in ("README.txt", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt"):
        text = read_bytes(os.path.join(tmp, folder, name))
        if text.replace(b"\r\n", b"").count(b"\n") or text.replace(b"\r\n", b"").count(b"\r"):
            fault(f"{name} has a line end other than CR LF")
    # The copyright files are UTF-8: the mark makes Notepad read them so.
    notices = read_bytes(os.path.join(tmp, folder, "THIRD-PARTY-NOTICES.txt"))
    if not notices.startswith(b"\xef\xbb\xbf"):
        fault("THIRD-PARTY-NOTICES.txt has no UTF-8 byte-order mark")
    check_notices(opts, notices.decode("utf-8-sig").replace("\r\n", "\n"))
    # Unzipped on its own, with nothing else beside it, the exe runs.
    env = dict(os.environ, WINEDEBUG="-all")
    wine.start(opts.wine_boot, opts.wineserver, env)
    expect_usage(opts.emulator + [os.path.join(tmp, folder, "tarrion.exe")],
                 usage=USAGE["windows"], env=env)


def msi_rows(opts, package, table):
    """A table of the package as msiinfo exports it: a dict per row."""
    text = run(opts.msiinfo, "export", package, table, text=True).stdout
    lines = [line.rstrip("\r") for line in text.split("\n")]
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def check_msi_tables(opts, package):
    """The tables as Windows Installer reads them: every row's references
    resolve, and what the package is meant to do is there."""
    tables = run(opts.msiinfo, "tables", package, text=True).stdout.split()
    rows = {t: msi_rows(opts, package, t) for t in tables if not t.startswith("_")}
    for table in ("Component", "Directory", "Environment", "Feature", "FeatureComponents", "File",
                  "InstallExecuteSequence", "Property", "Upgrade"):
        if table not in rows:
            fault(f"the package has no {table} table")
            rows[table] = []

    def keys(table, column):
        return {r[column] for r in rows[table]}
    for table, column, target, key in (
            ("File", "Component_", "Component", "Component"),
            ("Component", "Directory_", "Directory", "Directory"),
            ("Component", "KeyPath", "File", "File"),
            ("FeatureComponents", "Feature_", "Feature", "Feature"),
            ("FeatureComponents", "Component_", "Component", "Component"),
            ("Environment", "Component_", "Component", "Component")):
        for value in keys(table, column) - keys(target, key):
            fault(f"{table}.{column} {value!r} is no {target}")
    for r in rows["Directory"]:
        if r["Directory_Parent"] and r["Directory_Parent"] not in keys("Directory", "Directory"):
            fault(f"directory {r['Directory']} has no parent {r['Directory_Parent']}")
    expect("installed files", sorted(r["FileName"].split("|")[-1] for r in rows["File"]),
           ["LICENSE.txt", "README.txt", "THIRD-PARTY-NOTICES.txt", "tarrion.exe"])
    expect("every component in the feature", keys("FeatureComponents", "Component_"),
           keys("Component", "Component"))
    install_folder = [(r["Directory_Parent"], r["DefaultDir"]) for r in rows["Directory"]
                      if r["Directory"] == "INSTALLDIR"]
    expect("the install folder", install_folder, [(opts.program_files, "tarrion")])
    properties = {r["Property"]: r["Value"] for r in rows["Property"]}
    expect("ALLUSERS (per machine)", properties.get("ALLUSERS"), "1")
    expect("ProductVersion", properties.get("ProductVersion"), opts.version)
    expect("Manufacturer", properties.get("Manufacturer"), holder())
    expect("the upgrade code of every Upgrade row", keys("Upgrade", "UpgradeCode"),
           {properties.get("UpgradeCode")})
    expect("the PATH entry", [(r["Name"], r["Value"]) for r in rows["Environment"]],
           [("=-*PATH", "[~];[INSTALLDIR]")])
    actions = keys("InstallExecuteSequence", "Action")
    for action in ("FindRelatedProducts", "RemoveExistingProducts", "WriteEnvironmentStrings",
                   "RemoveEnvironmentStrings", "InstallFiles", "RemoveFiles"):
        if action not in actions:
            fault(f"the install sequence lacks {action}")
    summary = run(opts.msiinfo, "suminfo", package, text=True).stdout
    # XP SP3 has Windows Installer 3.1: the package may ask no later one.
    expect("the installer version", re.search(r"^Version: (\d+)", summary, re.M)[1], "301")
    expect("the author", re.search(r"^Author: (.*)$", summary, re.M)[1], holder())
    expect("the platform", re.search(r"^Template: (.*)$", summary, re.M)[1],
           f"{opts.msi_platform};1033")


def check_msi(opts, tmp):
    """The MSI: its tables, then in a fresh prefix of its own kind an
    install, the command found on PATH by a new process, a major upgrade to
    a newer version, and an uninstall that leaves nothing of it."""
    made = packages(opts, "ZIP")
    package = made.get(".msi")
    if package is None:
        sys.exit("cpack made no .msi beside the zip")
    expect("MSI file", os.path.basename(package), f"tarrion-{opts.version}-{opts.windows}.msi")
    print(f"{os.path.basename(package)}: {os.path.getsize(package)} bytes")
    check_msi_tables(opts, package)

    # A newer version of the same package, made as cpack makes every MSI.
    major, minor, patch = map(int, opts.version.split("."))
    newer_version = f"{major}.{minor}.{patch + 1}"
    newer = cpack(opts, "ZIP", os.path.join(tmp, "newer"), version=newer_version,
                  env=dict(os.environ, SOURCE_DATE_EPOCH=str(int(time.time()))))[".msi"]

    # A prefix of its own in the build tree, made anew: what one run
    # installed, the next must not find.
    prefix = os.path.join(opts.build, "prefixes", "msi")
    # WINEARCH, the prefix's kind, is CTest's.
    env = dict(os.environ, WINEPREFIX=prefix, WINESERVER=opts.wineserver,
               WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    wine.start(opts.wine_boot, opts.wineserver, env, fresh=True)
    try:
        install_and_remove(opts, env, prefix, package, newer, newer_version)
    finally:
        wine.stop(opts.wineserver, env)
        own.remove(prefix)


def install_and_remove(opts, env, prefix, package, newer, newer_version):
    def windows(*args):
        """The program's output; a status other than 0 is a fault, named
        with what Wine and the program said."""
        p = subprocess.run(opts.emulator + list(args), env=env, capture_output=True, timeout=300)
        if p.returncode:
            named = [os.path.basename(a) if os.path.exists(a) else a for a in args]
            fault(f"{' '.join(named)} exited {p.returncode}: " + p.stderr.decode(errors="replace"))
        return p.stdout.decode(errors="replace")

    def system_path():
        out = windows("reg", "query",
                      r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment",
                      "/v", "PATH")
        m = re.search(r"^\s*PATH\s+REG_\w+\s+(.*?)\r?$", out, re.M)
        return m[1].split(";") if m else []

    def installed():
        """(name, version) of each entry in Windows' list of installed
        programs that is this one."""
        out = windows("reg", "query",
                      r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall", "/s")
        entries, name, version = [], None, None
        for line in out.splitlines() + ["HKEY_END"]:
            if line.startswith("HKEY"):
                if name == "tarrion":
                    entries.append((name, version))
                name = version = None
            elif m := re.match(r"\s+Display(Name|Version)\s+REG_SZ\s+(.*?)\r?$", line):
                if m[1] == "Name":
                    name = m[2]
                else:
                    version = m[2]
        return entries

    folder = os.path.join(prefix, "drive_c", "Program Files", "tarrion")
    before = [p for p in system_path() if p]
    windows("msiexec", "/i", package, "/qn")
    expect("installed files", sorted(os.listdir(folder)) if os.path.isdir(folder) else None,
           ["LICENSE.txt", "README.txt", "THIRD-PARTY-NOTICES.txt", "tarrion.exe"])
    if "C:\\Program Files\\tarrion\\" not in system_path():
        fault(f"the system PATH lacks the folder: {system_path()}")
    # A new process, started as a user would start it, finds it on PATH.
    p = subprocess.run(opts.emulator + ["cmd", "/c", "tarrion"], env=env, capture_output=True,
                       timeout=120)
    expect("cmd /c tarrion", (p.returncode, p.stdout), (1, USAGE["windows"]))
    expect("installed programs", installed(), [("tarrion", opts.version)])

    windows("msiexec", "/i", newer, "/qn")
    expect("installed programs after the upgrade", installed(), [("tarrion", newer_version)])
    expect("the system PATH's entries of the folder after the upgrade",
           system_path().count("C:\\Program Files\\tarrion\\"), 1)

    windows("msiexec", "/x", newer, "/qn")
    expect("the folder after msiexec /x", os.path.exists(folder), False)
    expect("installed programs after msiexec /x", installed(), [])
    # Wine leaves the separator of a removed entry: an empty one.
    expect("the system PATH after msiexec /x", [p for p in system_path() if p], before)
    print(f"installed, upgraded to {newer_version} and removed; PATH as before: {before}")
