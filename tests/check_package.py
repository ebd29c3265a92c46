#!/usr/bin/env python3
"""Checks what a user installs: the install tree, the .deb, the .tar.gz and
the .zip.

    check_package.py install BUILD_DIR --cmake CMAKE [--emulator=WORD...]
    check_package.py deb BUILD_DIR --cpack CPACK --lintian LINTIAN --readelf READELF --arch ARCH
                     --version X.Y.Z [--emulator=WORD...]
    check_package.py msi BUILD_DIR --cpack CPACK --cmake CMAKE --version X.Y.Z --system win32|win64
                     --msiinfo MSIINFO --wixl WIXL --msibuild MSIBUILD --faketime FAKETIME
                     --emulator=WINE --wine-boot LOADER --wineserver WINESERVER
    check_package.py tgz BUILD_DIR --cpack CPACK --readelf READELF --arch ARCH
                     --version X.Y.Z --map LINK_MAP [--emulator=WORD...]
    check_package.py rpm BUILD_DIR --cpack CPACK --rpmlint RPMLINT --rpm RPM --rpm-arch ARCH
                     --version X.Y.Z [--emulator=WORD...]
    check_package.py tgz-run TARBALL [--emulator=WORD...]
    check_package.py zip BUILD_DIR --cpack CPACK --version X.Y.Z --system win32|win64
                     --map LINK_MAP --emulator=WINE --wine-boot LOADER --wineserver WINESERVER
    check_package.py reproducible BUILD_DIR --cmake CMAKE --cpack CPACK
                     --generator DEB|TGZ|RPM|ZIP... [--toolchain FILE] [--build-type TYPE]

Each builds what it checks from BUILD_DIR, in a folder of its own, and runs
the command from it, through the emulator if one is given (qemu-user for a
foreign Linux architecture, Wine for Windows). The tarball and the zip carry
the notices of every file of others' that the link map of their program
shows it was made of.

reproducible clones the source's last commit twice (in a tree without git,
an unpacked release archive, it copies the tree at hand twice), at paths of
different lengths, builds and packages each copy
a few seconds apart, as BUILD_DIR was configured, and checks that the two
packages are the same bytes. When
they are not, it names the first file in them that differs (diffoscope
explains a difference in full).
"""

import argparse
import datetime
import glob
import gzip
import io
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

import wine

from usage import USAGE

# The stripped Windows program: a runtime it does not use would show here.
EXE_LIMIT = 48 * 1024
# The stripped static Linux program, by the page size that its toolchain
# aligns its segments to: glibc, or any other C library than musl, would
# show here (a static glibc program is 360 KiB and more on every
# architecture). Aligned to 64-KiB pages (arm64 and ppc64el, and armhf
# from Debian 13 on), the padding alone is most of 64 KiB.
STATIC_LIMIT = {4 * 1024: 32 * 1024, 64 * 1024: 80 * 1024}

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FAULTS = []


def fault(text):
    print("FAULT:", text)
    FAULTS.append(text)


def expect(what, got, wanted):
    if got != wanted:
        fault(f"{what}: got {got!r}, wanted {wanted!r}")


def tree(root):
    return sorted(os.path.relpath(os.path.join(d, f), root)
                  for d, _, files in os.walk(root) for f in files)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def manual(opts):
    """The manual page as the build made it, with the release's date."""
    return read_bytes(os.path.join(opts.build, "man/tarrion.1"))


def run(*cmd, **kw):
    """A tool's run. When it fails, what it printed comes before the end:
    its own words are the cause (a full disk, say), not a traceback."""
    p = subprocess.run(cmd, capture_output=True, **kw)
    if p.returncode != 0:
        for out in (p.stdout, p.stderr):
            print(out.decode(errors="replace") if isinstance(out, bytes) else out, end="")
        sys.exit(f"{' '.join(map(str, cmd))} exited {p.returncode}")
    return p


def expect_usage(cmd, usage=USAGE["linux"], env=None):
    p = subprocess.run(cmd, capture_output=True, env=env, timeout=120)
    expect(f"{cmd[-1]} with no argument", (p.returncode, p.stdout, p.stderr), (1, usage, b""))


# What a generator's run makes, by ending: with the ZIP, the MSI is made
# from it, where the build found wixl.
MADE = {"DEB": (".deb",), "TGZ": (".tar.gz",), "RPM": (".rpm",), "ZIP": (".zip", ".msi")}


def cpack(opts, generator, out, build=None, env=None):
    """{ending: file} of the packages that one cpack run makes."""
    build = build or opts.build
    run(opts.cpack, "-G", generator, "-B", out, "--config",
        os.path.join(build, "CPackConfig.cmake"), cwd=build, env=env)
    made = {}
    for f in sorted(glob.glob(os.path.join(out, "*"))):
        if os.path.isfile(f):
            ending = next((e for e in MADE[generator] if f.endswith(e)), None)
            if ending is None or ending in made:
                sys.exit(f"cpack -G {generator} made {f}, which it should not")
            made[ending] = f
    if MADE[generator][0] not in made:
        sys.exit(f"cpack -G {generator} made no {MADE[generator][0]}")
    return made


def check_install(opts, tmp):
    env = dict(os.environ, DESTDIR=tmp)
    run(opts.cmake, "--install", opts.build, "--prefix", "/usr/local", env=env)
    expect("installed files", tree(tmp),
           ["usr/local/bin/tarrion", "usr/local/share/man/man1/tarrion.1"])
    binary = os.path.join(tmp, "usr/local/bin/tarrion")
    if not os.stat(binary).st_mode & stat.S_IXOTH:
        fault("the installed command is not executable by all")
    with open(os.path.join(tmp, "usr/local/share/man/man1/tarrion.1"), "rb") as f:
        expect("installed manual page", f.read(), manual(opts))
    expect_usage(opts.emulator + [binary])


def check_deb(opts, tmp):
    deb = cpack(opts, "DEB", os.path.join(tmp, "out"))[".deb"]
    version = opts.version
    expect("package file", os.path.basename(deb).rsplit("_", 1)[0], f"tarrion_{version}")
    # Lintian leaves files in its TMPDIR: this run's own folder.
    lint = subprocess.run([opts.lintian, "--fail-on", "error", "--info", deb],
                          capture_output=True, text=True, env=dict(os.environ, TMPDIR=tmp))
    print(lint.stdout, end="")
    if lint.returncode != 0:
        fault(f"lintian: {lint.stderr.strip()}")

    fields = run("dpkg-deb", "--field", deb, text=True).stdout
    print("".join(l + "\n" for l in fields.splitlines() if l.startswith(("Architecture", "Depends"))),
          end="")
    expect("Version", re.search(r"^Version: (.*)$", fields, re.M)[1], version)
    expect("Architecture", re.search(r"^Architecture: (.*)$", fields, re.M)[1], opts.arch)
    root = os.path.join(tmp, "root")
    run("dpkg-deb", "--extract", deb, root)
    # The C library from the newest version of it that the command needs.
    needs = run(opts.readelf, "--version-info", "--wide", os.path.join(root, "usr/bin/tarrion"),
                text=True).stdout
    newest = max((tuple(map(int, v.split("."))) for v in re.findall(r"Name: GLIBC_([\d.]+)", needs)),
                 default=None)
    if newest is None:
        fault("the packaged command needs no version of the C library")
    else:
        expect("Depends", re.search(r"^Depends: (.*)$", fields, re.M)[1],
               f"libc6 (>= {'.'.join(map(str, newest))})")
    expect("packaged files", tree(root), [
        "usr/bin/tarrion",
        "usr/share/doc/tarrion/README.md.gz",
        "usr/share/doc/tarrion/changelog.gz",
        "usr/share/doc/tarrion/copyright",
        "usr/share/man/man1/tarrion.1.gz",
    ])
    with gzip.open(os.path.join(root, "usr/share/man/man1/tarrion.1.gz")) as f:
        page = f.read()
        expect("packaged manual page", page, manual(opts))
    with gzip.open(os.path.join(root, "usr/share/doc/tarrion/README.md.gz")) as f:
        expect("packaged README", f.read(), read_bytes(f"{SOURCE}/README.md"))
    with gzip.open(os.path.join(root, "usr/share/doc/tarrion/changelog.gz"), "rt") as f:
        changelog = f.read()
    expect("changelog version", re.match(r"tarrion \((.*?)\)", changelog)[1], version)
    # One release date: the changelog's, the manual page's and every time
    # stamp in the package.
    when = datetime.datetime.strptime(re.search(r"^ -- .*  (.*)$", changelog, re.M)[1],
                                      "%a, %d %b %Y %H:%M:%S %z")
    expect("manual page date", re.search(rb"^\.Dd (.*)$", page, re.M)[1].decode(),
           f"{when:%B} {when.day}, {when.year}")
    expect("time stamps", sorted(deb_times(read_bytes(deb))), [int(when.timestamp())])
    expect_usage(opts.emulator + [os.path.join(root, "usr/bin/tarrion")])


def owner(path):
    """The Debian package that installed a file, by the path it installed."""
    for candidate in (path, os.path.realpath(path)):
        p = subprocess.run(["dpkg-query", "--search", candidate], capture_output=True, text=True)
        if p.returncode == 0:
            return p.stdout.split(":")[0].split(",")[0]
    return None


def check_notices(opts, text):
    """The notices name each package that the link took code from, with
    each file of it that the link map shows (an object, or an archive that
    gave a member), and give its copyright file word for word."""
    wanted = {}
    with open(opts.map) as f:
        for line in f:
            m = re.match(r"LOAD (\S+\.o)$|(\S+\.a)\(", line)
            if not m:
                continue
            path = os.path.normpath(os.path.join(opts.build, m[1] or m[2]))
            if path.startswith(os.path.join(opts.build, "")):
                continue
            package = owner(path)
            if package is None:
                fault(f"{path}, in the link map, is in no Debian package")
                continue
            wanted.setdefault(package, set()).add(os.path.basename(path))
    if not any(name.endswith(".a") for names in wanted.values() for name in names):
        fault(f"{opts.map} shows no library of others' linked in")
    rule = "=" * 72
    got = {m[1]: set(m[2].split(", ")) for m in re.finditer(
        rf"^{rule}\n(\S+) \S+\nLinked from it: (.*)\n{rule}\n", text, re.M)}
    expect("the notices' packages and the files linked from each", got, wanted)
    for package in wanted:
        with open(f"/usr/share/doc/{package}/copyright") as f:
            if f.read() not in text:
                fault(f"the notices lack {package}'s copyright file")
    print(f"notices: {', '.join(sorted(wanted))}")


def check_zip(opts, tmp):
    archive = cpack(opts, "ZIP", os.path.join(tmp, "out"))[".zip"]
    folder = f"tarrion-{opts.version}-{opts.system}"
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
    folder = "ProgramFiles64Folder" if opts.system == "win64" else "ProgramFilesFolder"
    expect("the install folder", [(r["Directory_Parent"], r["DefaultDir"]) for r in rows["Directory"]
                                  if r["Directory"] == "INSTALLDIR"], [(folder, "tarrion")])
    properties = {r["Property"]: r["Value"] for r in rows["Property"]}
    expect("ALLUSERS (per machine)", properties.get("ALLUSERS"), "1")
    expect("ProductVersion", properties.get("ProductVersion"), opts.version)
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
    expect("the platform", re.search(r"^Template: (.*)$", summary, re.M)[1],
           "x64;1033" if opts.system == "win64" else "Intel;1033")


def check_msi(opts, tmp):
    """The MSI: its tables, then in a fresh prefix of its own kind an
    install, the command found on PATH by a new process, a major upgrade to
    a newer version, and an uninstall that leaves nothing of it."""
    made = cpack(opts, "ZIP", os.path.join(tmp, "out"))
    package = made.get(".msi")
    if package is None:
        sys.exit("cpack made no .msi beside the zip")
    expect("MSI file", os.path.basename(package), f"tarrion-{opts.version}-{opts.system}.msi")
    print(f"{os.path.basename(package)}: {os.path.getsize(package)} bytes")
    check_msi_tables(opts, package)

    # A newer version of the same package.
    major, minor, patch = map(int, opts.version.split("."))
    newer_version = f"{major}.{minor}.{patch + 1}"
    newer = os.path.join(tmp, f"tarrion-{newer_version}-{opts.system}.msi")
    run(opts.cmake, f"-DZIP={made['.zip']}", f"-DOUTPUT={newer}", f"-DVERSION={newer_version}",
        f"-DSYSTEM={opts.system}", f"-DEPOCH={int(time.time())}", f"-DWIXL={opts.wixl}",
        f"-DMSIBUILD={opts.msibuild}", f"-DFAKETIME={opts.faketime}", "-P",
        os.path.join(SOURCE, "cmake/msi.cmake"))

    # A prefix of its own in the build tree, made anew: what one run
    # installed, the next must not find.
    prefix = os.path.join(opts.build, "msi-prefix")
    env = dict(os.environ, WINEPREFIX=prefix, WINEARCH=opts.system, WINESERVER=opts.wineserver,
               WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    wine.stop(opts.wineserver, env)
    shutil.rmtree(prefix, ignore_errors=True)
    wine.start(opts.wine_boot, opts.wineserver, env, check=True)
    try:
        install_and_remove(opts, env, prefix, package, newer, newer_version)
    finally:
        wine.stop(opts.wineserver, env)
        shutil.rmtree(prefix, ignore_errors=True)


def install_and_remove(opts, env, prefix, package, newer, newer_version):
    def windows(*args):
        p = subprocess.run(opts.emulator + list(args), env=env, capture_output=True, timeout=300)
        return p.returncode, p.stdout.decode(errors="replace")

    def system_path():
        _, out = windows("reg", "query",
                         r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment",
                         "/v", "PATH")
        m = re.search(r"^\s*PATH\s+REG_\w+\s+(.*?)\r?$", out, re.M)
        return m[1].split(";") if m else []

    def installed():
        """(name, version) of each entry in Windows' list of installed
        programs that is this one."""
        _, out = windows("reg", "query",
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
    expect("msiexec /i /qn", windows("msiexec", "/i", package, "/qn")[0], 0)
    expect("installed files", sorted(os.listdir(folder)) if os.path.isdir(folder) else None,
           ["LICENSE.txt", "README.txt", "THIRD-PARTY-NOTICES.txt", "tarrion.exe"])
    if "C:\\Program Files\\tarrion\\" not in system_path():
        fault(f"the system PATH lacks the folder: {system_path()}")
    # A new process, started as a user would start it, finds it on PATH.
    p = subprocess.run(opts.emulator + ["cmd", "/c", "tarrion"], env=env, capture_output=True,
                       timeout=120)
    expect("cmd /c tarrion", (p.returncode, p.stdout), (1, USAGE["windows"]))
    expect("installed programs", installed(), [("tarrion", opts.version)])

    expect(f"msiexec /i /qn of {newer_version}", windows("msiexec", "/i", newer, "/qn")[0], 0)
    expect("installed programs after the upgrade", installed(), [("tarrion", newer_version)])
    expect("the system PATH's entries of the folder after the upgrade",
           system_path().count("C:\\Program Files\\tarrion\\"), 1)

    expect("msiexec /x /qn", windows("msiexec", "/x", newer, "/qn")[0], 0)
    expect("the folder after msiexec /x", os.path.exists(folder), False)
    expect("installed programs after msiexec /x", installed(), [])
    # Wine leaves the separator of a removed entry: an empty one.
    expect("the system PATH after msiexec /x", [p for p in system_path() if p], before)
    print(f"installed, upgraded to {newer_version} and removed; PATH as before: {before}")


def check_tgz(opts, tmp):
    archive = cpack(opts, "TGZ", os.path.join(tmp, "out"))[".tar.gz"]
    folder = f"tarrion-{opts.version}-linux-{opts.arch}"
    expect("tarball", os.path.basename(archive), folder + ".tar.gz")
    with tarfile.open(archive) as tar:
        expect("tarball contents", sorted(m.name for m in tar.getmembers() if not m.isdir()),
               [f"{folder}/{n}" for n in
                ("LICENSE", "README.md", "THIRD-PARTY-NOTICES", "tarrion", "tarrion.1")])
        tar.extractall(tmp)
    check_notices(opts, read_bytes(os.path.join(tmp, folder, "THIRD-PARTY-NOTICES")).decode())
    for name, text in (("LICENSE", read_bytes(f"{SOURCE}/LICENSE")),
                       ("README.md", read_bytes(f"{SOURCE}/README.md")),
                       ("tarrion.1", manual(opts))):
        with open(os.path.join(tmp, folder, name), "rb") as f:
            expect(name, f.read(), text)
    binary = os.path.join(tmp, folder, "tarrion")
    if not os.stat(binary).st_mode & stat.S_IXOTH:
        fault("the command in the tarball is not executable by all")
    headers = run(opts.readelf, "--program-headers", "--dynamic", "--wide", binary, text=True).stdout
    if "INTERP" in headers or "(NEEDED)" in headers:
        fault("the command in the tarball is not the static one")
    size = os.path.getsize(binary)
    print(f"{os.path.basename(archive)}: {os.path.getsize(archive)} bytes, tarrion {size} bytes")
    align = max((int(a, 16) for a in re.findall(r"^\s*LOAD\s.*\s(0x[0-9a-f]+)$", headers, re.M)),
                default=0)
    limit = next((limit for page, limit in sorted(STATIC_LIMIT.items()) if align <= page), None)
    print(f"segments aligned to {align} bytes: at most {limit} bytes")
    if limit is None:
        fault(f"the static tarrion's segments are aligned to {align} bytes, more than any limit")
    elif size > limit:
        fault(f"the static tarrion is {size} bytes, more than {limit}")
    expect_usage(opts.emulator + [binary])


def check_rpm(opts, tmp):
    """The RPM: rpmlint, its files, no dependency or scriptlet of its own,
    and an install into a scratch root that runs and uninstalls clean."""
    package = cpack(opts, "RPM", os.path.join(tmp, "out"))[".rpm"]
    expect("RPM file", os.path.basename(package), f"tarrion-{opts.version}-1.{opts.rpm_arch}.rpm")
    lint = subprocess.run([opts.rpmlint, "--config", os.path.join(SOURCE, "tests/rpmlint.toml"),
                           package], capture_output=True, text=True)
    print(lint.stdout, end="")
    if lint.returncode != 0:
        fault(f"rpmlint exited {lint.returncode}: {lint.stderr.strip()}")

    def query(*args):
        return run(opts.rpm, "-qp", *args, package, text=True).stdout
    expect("architecture", query("--queryformat", "%{ARCH}"), opts.rpm_arch)
    files = ["/usr/bin/tarrion", "/usr/share/doc/tarrion", "/usr/share/doc/tarrion/README.md",
             "/usr/share/doc/tarrion/THIRD-PARTY-NOTICES", "/usr/share/licenses/tarrion",
             "/usr/share/licenses/tarrion/LICENSE", "/usr/share/man/man1/tarrion.1.gz"]
    expect("packaged files", query("--list").split(), files)
    expect("%doc files", query("--docfiles").split(), [
        "/usr/share/doc/tarrion/README.md", "/usr/share/doc/tarrion/THIRD-PARTY-NOTICES",
        "/usr/share/man/man1/tarrion.1.gz"])
    expect("%license files", query("--licensefiles").split(), ["/usr/share/licenses/tarrion/LICENSE"])
    # Only what rpm itself adds: the rpmlib() features the package uses.
    requires = [r for r in query("--requires").splitlines() if not r.startswith("rpmlib(")]
    expect("requirements", requires, [])
    expect("scriptlets", query("--scripts"), "")

    # Installed as a system's rpm would, into a root of its own. As an
    # ordinary user, in a user namespace where the files' owner, root, is
    # this user. Another architecture's package only with --ignorearch,
    # which the host's rpm asks for.
    # Debian 12's rpm warns of dpkg on every install and erase unless told
    # --force-debian, which Debian 13's has not.
    force = ["--force-debian"] if "--force-debian" in run(opts.rpm, "--help", text=True).stdout else []
    root = os.path.join(tmp, "root")
    as_root = [] if os.geteuid() == 0 else ["unshare", "--map-root-user"]
    rpm = as_root + [opts.rpm, "--root", root]
    host = run(opts.rpm, "--eval", "%{_arch}", text=True).stdout.strip()
    arch = [] if opts.rpm_arch == host else ["--ignorearch"]

    def rpm_root(*args):
        p = subprocess.run(rpm + list(args), capture_output=True, text=True)
        if p.returncode != 0:
            sys.exit(f"rpm {' '.join(args)} exited {p.returncode}: {p.stdout}{p.stderr}")
    rpm_root("--initdb")
    before = set(tree(root))
    rpm_root("--install", *force, *arch, package)
    binary = os.path.join(root, "usr/bin/tarrion")
    expect_usage(opts.emulator + [binary])
    with gzip.open(os.path.join(root, "usr/share/man/man1/tarrion.1.gz")) as f:
        expect("installed manual page", f.read(), manual(opts))
    # Debian 13's rpm, in a chroot, warns that it cannot make private
    # mounts: said, not a fault.
    p = subprocess.run(rpm + ["--erase", *force, "tarrion"], capture_output=True, text=True)
    print(p.stderr, end="")
    expect("rpm --erase", (p.returncode, p.stdout), (0, ""))
    left = [f for f in files if os.path.lexists(root + f)]
    expect("left after rpm --erase", left, [])
    # Beside rpm's own database, nothing that the install brought is left.
    expect("files left by the install and rpm --erase",
           sorted(f for f in set(tree(root)) - before if not f.startswith("var/lib/rpm")), [])


def check_tgz_run(opts, tmp):
    """A tarball made elsewhere, unpacked and run here: the usage and a real
    wait of 2 seconds."""
    with tarfile.open(opts.build) as tar:
        tar.extractall(tmp)
    binary, = glob.glob(os.path.join(tmp, "tarrion-*", "tarrion"))
    expect_usage(opts.emulator + [binary])
    t0 = time.time()
    p = subprocess.run(opts.emulator + [binary, "2"], capture_output=True, timeout=60)
    took = time.time() - t0
    expect("tarrion 2", (p.returncode, p.stdout, p.stderr), (0, b"", b""))
    # More than N - 1 seconds; the upper bound is loose for a loaded machine.
    if not 1 < took < 4:
        fault(f"tarrion 2 took {took:.2f} s")
    print(f"{binary}: the usage, and a wait of {took:.2f} s")


def ar_members(data):
    """The members of an ar archive (a .deb), as (name, header, bytes)."""
    members, pos = [], 8
    while pos < len(data):
        header = data[pos:pos + 60]
        size = int(header[48:58])
        members.append((header[:16].decode().strip().rstrip("/"), header, data[pos + 60:pos + 60 + size]))
        pos += 60 + size + size % 2
    return members


def deb_times(data):
    """Every time stamp in a .deb: its members' and their files'."""
    times = set()
    for name, header, body in ar_members(data):
        times.add(int(header[16:28]))
        if name.startswith(("control.tar", "data.tar")):
            times.update(info[0] for _, info, _ in tar_members(body))
    return times


def tar_members(data):
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        return [(m.name, (m.mtime, m.mode, m.uid, m.gid, m.uname, m.gname, m.type, m.linkname),
                 tar.extractfile(m).read() if m.isfile() else b"") for m in tar.getmembers()]


def zip_members(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return [(i.filename, (i.date_time, i.external_attr, i.extra, i.create_system),
                 z.read(i)) for i in z.infolist()]


def first_difference(a, b, name="the package"):
    """Where two packages first differ: the innermost file that does."""
    if a == b:
        return None
    if a.startswith(b"!<arch>\n"):
        members = ar_members
    elif a.startswith(b"PK"):
        members = zip_members
    else:
        members = tar_members
    try:
        ma, mb = members(a), members(b)
    except (tarfile.TarError, zipfile.BadZipFile, EOFError, OSError, ValueError):
        return name  # not an archive: a file whose bytes differ
    if [m[0] for m in ma] != [m[0] for m in mb]:
        return f"{name}: the list of files"
    for (member, meta_a, data_a), (_, meta_b, data_b) in zip(ma, mb):
        if data_a != data_b:
            return first_difference(data_a, data_b, f"{name}: {member}") or f"{name}: {member}"
        if meta_a != meta_b:
            return f"{name}: {member} (its time stamp, mode or owner)"
    return f"{name}: its headers"


def git_checkout():
    """Whether the source is a git checkout of its own, not an unpacked
    archive (which may even sit inside some other repository)."""
    try:
        p = subprocess.run(["git", "-C", SOURCE, "rev-parse", "--show-toplevel"],
                           capture_output=True, text=True)
    except FileNotFoundError:
        return False
    return p.returncode == 0 and os.path.samefile(p.stdout.strip(), SOURCE)


def not_source(folder, names):
    """What a copy of an unpacked archive leaves out: build trees and caches."""
    return [n for n in names if n in (".git", "build", "__pycache__")
            or os.path.exists(os.path.join(folder, n, "CMakeCache.txt"))]


def check_reproducible(opts, tmp):
    # Every time stamp must come from the source, not from this run's clock.
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    checkout = git_checkout()
    print("two clones of the last commit" if checkout
          else "not a git checkout: two copies of the tree at hand, times kept")
    packages = {generator: [] for generator in opts.generator}
    for clone in ("one", "a-second-and-longer-path"):
        src = os.path.join(tmp, clone, "tarrion")
        if checkout:
            run("git", "clone", "--quiet", SOURCE, src)
        else:
            shutil.copytree(SOURCE, src, symlinks=True, ignore=not_source)
        configure = [opts.cmake, "-S", src, "-B", os.path.join(src, "build"), "-DBUILD_TESTING=OFF"]
        if opts.build_type:
            configure.append(f"-DCMAKE_BUILD_TYPE={opts.build_type}")
        if opts.toolchain:
            configure.append("-DCMAKE_TOOLCHAIN_FILE="
                             + os.path.join(src, os.path.relpath(opts.toolchain, SOURCE)))
        run(*configure, env=env)
        run(opts.cmake, "--build", os.path.join(src, "build"), env=env)
        for generator in opts.generator:
            packages[generator].append(cpack(opts, generator, os.path.join(tmp, clone, generator),
                                             build=os.path.join(src, "build"), env=env))
        # Far enough apart for any time stamp of the build to show, a zip's
        # two-second ones included.
        time.sleep(2.5)
    for made_one, made_other in packages.values():
        expect("packages made", sorted(made_one), sorted(made_other))
        for ending in sorted(set(made_one) & set(made_other)):
            compare_builds(made_one[ending], made_other[ending])


def compare_builds(one, other):
    """The same package from two builds, byte for byte."""
    a, b = (read_bytes(p) for p in (one, other))
    expect("package names", os.path.basename(one), os.path.basename(other))
    difference = first_difference(a, b, os.path.basename(one))
    if difference:
        fault(f"two builds of one commit differ, first in {difference}")
    else:
        print(f"{os.path.basename(one)}: the same {len(a)} bytes from both builds")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=("install", "deb", "zip", "msi", "tgz", "rpm", "tgz-run",
                                         "reproducible"))
    parser.add_argument("build")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--lintian", default="lintian")
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--rpmlint")
    parser.add_argument("--rpm")
    parser.add_argument("--rpm-arch")
    parser.add_argument("--arch")
    parser.add_argument("--version")
    parser.add_argument("--system")
    parser.add_argument("--map")
    parser.add_argument("--msiinfo")
    parser.add_argument("--wixl")
    parser.add_argument("--msibuild")
    parser.add_argument("--faketime")
    parser.add_argument("--generator", choices=("DEB", "TGZ", "RPM", "ZIP"), action="append")
    parser.add_argument("--toolchain")
    parser.add_argument("--build-type")
    parser.add_argument("--emulator", action="append", default=[])
    parser.add_argument("--wine-boot")
    parser.add_argument("--wineserver")
    opts = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        {"install": check_install, "deb": check_deb, "zip": check_zip, "tgz": check_tgz,
         "rpm": check_rpm, "msi": check_msi,
         "tgz-run": check_tgz_run, "reproducible": check_reproducible}[opts.what](opts, tmp)
    if FAULTS:
        sys.exit(1)
    print(f"{opts.what}: ok")


if __name__ == "__main__":
    main()
