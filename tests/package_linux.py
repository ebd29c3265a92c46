"""The checks of the Linux packages: the install tree, the .deb, the
.tar.gz, the RPM, the Arch Linux package, and a tarball's program run on
another system."""

import datetime
import glob
import gzip
import hashlib
import io
import os
import pwd
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import time

from archives import deb_times, first_difference, tar_members
from package_common import (FAULTS, SOURCE, STATIC_LIMIT, check_notices, expect, expect_usage,
                            fault, holder, listed, manual, packages, read_bytes, run, tree)

# A description that bash would read as more than itself: quotes, a
# dollar, a backquoted command; and % for rpm's macros.
DESCRIPTION = "Wait: it's 100% busy polling of $HOME's clock, `date` all"


def check_install(opts, tmp):
    """cmake --install puts the command and its manual page, and nothing
    else, under the prefix."""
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
    """The .deb: lintian finds nothing, its fields (Depends from the newest
    GLIBC_ version the binary needs), its files and their one time stamp,
    and the packaged binary runs."""
    deb = packages(opts, "DEB")[".deb"]
    version = opts.version
    expect("package file", os.path.basename(deb).rsplit("_", 1)[0], f"tarrion_{version}")
    # Lintian leaves files in its TMPDIR: this run's own folder.
    lint = subprocess.run([opts.lintian, "--fail-on", "error", "--info", deb],
                          capture_output=True, text=True, env=dict(os.environ, TMPDIR=tmp))
    print(lint.stdout, end="")
    if lint.returncode != 0:
        fault(f"lintian: {lint.stderr.strip()}")

    fields = run("dpkg-deb", "--field", deb, text=True).stdout
    shown = [line for line in fields.splitlines() if line.startswith(("Architecture", "Depends"))]
    print("".join(line + "\n" for line in shown), end="")
    expect("Version", re.search(r"^Version: (.*)$", fields, re.M)[1], version)
    expect("Architecture", re.search(r"^Architecture: (.*)$", fields, re.M)[1], opts.arch)
    root = os.path.join(tmp, "root")
    run("dpkg-deb", "--extract", deb, root)
    # The C library from the newest version of it that the command needs.
    needs = run(opts.readelf, "--version-info", "--wide", os.path.join(root, "usr/bin/tarrion"),
                text=True).stdout
    versions = re.findall(r"Name: GLIBC_([\d.]+)", needs)
    newest = max((tuple(map(int, v.split("."))) for v in versions), default=None)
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


def check_tarball(opts, tmp):
    """The tarball: one top folder holding the static binary, stripped and
    within its size limit, the manual page, README, LICENSE and the
    notices of what the link map shows was linked in."""
    archive = packages(opts, "TGZ")[".tar.gz"]
    folder = f"tarrion-{opts.version}-{opts.system}"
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
    headers = run(opts.readelf, "--program-headers", "--dynamic", "--wide", binary,
                  text=True).stdout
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
    package = packages(opts, "RPM")[".rpm"]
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
    expect("%license files", query("--licensefiles").split(),
           ["/usr/share/licenses/tarrion/LICENSE"])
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
    rpm_help = run(opts.rpm, "--help", text=True).stdout
    force = ["--force-debian"] if "--force-debian" in rpm_help else []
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


def check_tarball_run(opts, tmp):
    """A tarball made elsewhere, unpacked and run here: the usage and a real
    wait of 2 seconds."""
    with tarfile.open(opts.build) as tar:
        tar.extractall(tmp)
    binary, = glob.glob(os.path.join(tmp, "tarrion-*", "tarrion"))
    expect_usage(opts.emulator + [binary])
    took = expect_wait(opts.emulator + [binary], 2)
    print(f"{binary}: the usage, and a wait of {took:.2f} s")


def expect_wait(cmd, seconds):
    """A real wait of SECONDS: silent, status 0, more than SECONDS - 1
    seconds and at most SECONDS, the upper bound loose for a loaded
    machine. Returns how long it took."""
    t0 = time.time()
    p = subprocess.run(cmd + [str(seconds)], capture_output=True, timeout=60)
    took = time.time() - t0
    expect(f"tarrion {seconds}", (p.returncode, p.stdout, p.stderr), (0, b"", b""))
    if not seconds - 1 < took < seconds + 2:
        fault(f"tarrion {seconds} took {took:.2f} s")
    return took


# Each file of the Arch Linux package, and the file of the build's tarball
# (its one source) that it is; makepkg compresses the manual page (zipman).
PACMAN_FROM_TARBALL = {
    "usr/bin/tarrion": "tarrion",
    "usr/share/doc/tarrion/README.md": "README.md",
    "usr/share/licenses/tarrion/LICENSE": "LICENSE",
    "usr/share/licenses/tarrion/THIRD-PARTY-NOTICES": "THIRD-PARTY-NOTICES",
    "usr/share/man/man1/tarrion.1.gz": "tarrion.1",
}


def tarball_files(opts):
    """{name: bytes} of the files of the build's tarball, under its top folder."""
    with tarfile.open(packages(opts, "TGZ")[".tar.gz"]) as tar:
        return {m.name.split("/", 1)[1]: tar.extractfile(m).read()
                for m in tar.getmembers() if m.isfile()}


def expect_from_tarball(what, read, tarball):
    """Each file of PACMAN_FROM_TARBALL, as read(path) gives it, is the
    tarball's, the manual page once decompressed."""
    for path, name in PACMAN_FROM_TARBALL.items():
        body = read(path)
        if path.endswith(".gz"):
            body = gzip.decompress(body)
        expect(f"{what} {path}, the tarball's {name}: size and SHA-256",
               (len(body), hashlib.sha256(body).hexdigest()),
               (len(tarball[name]), hashlib.sha256(tarball[name]).hexdigest()))


# What Arch's PKGINFO format requires of .PKGINFO, each once.
PKGINFO_REQUIRED = ("pkgname", "pkgbase", "pkgver", "pkgdesc", "url", "builddate", "packager",
                    "size", "arch")


def check_pacman(opts, tmp):
    """The Arch Linux package: its .PKGINFO, its .MTREE against its files,
    every file the tarball's own, and an install by pacman into a scratch
    root that checks clean, holds the tarball's files, runs, and is removed
    leaving only pacman's database."""
    package = packages(opts, "TGZ")[".pkg.tar.zst"]
    name = f"tarrion-{opts.version}-1-{opts.pacman_arch}.pkg.tar.zst"
    expect("Arch Linux package", os.path.basename(package), name)
    members = {m: (info, body) for m, info, body in tar_members(read_bytes(package))}

    info = {}
    for line in members[".PKGINFO"][1].decode().splitlines():
        if line and not line.startswith("#"):
            key, value = line.split(" = ", 1)
            info.setdefault(key, []).append(value)
    for key in PKGINFO_REQUIRED:
        expect(f".PKGINFO {key} lines", len(info.get(key, [])), 1)
    shown = {k: info.get(k) for k in ("pkgname", "pkgver", "arch", "license", "depend")}
    expect(".PKGINFO", shown, {"pkgname": ["tarrion"], "pkgver": [f"{opts.version}-1"],
                               "arch": [opts.pacman_arch], "license": ["MIT"], "depend": None})
    expect(".PKGINFO builddate", info["builddate"], [str(opts.epoch)])

    # .MTREE: every file and folder of the package but itself, each as it is.
    listed = {}
    defaults = {}
    with gzip.open(io.BytesIO(members[".MTREE"][1])) as f:
        for line in f.read().decode().splitlines():
            words = line.split()
            if not words or words[0] == "#mtree":
                continue
            fields = dict(w.split("=", 1) for w in words[1:])
            if words[0] == "/set":
                defaults.update(fields)
            else:
                listed[words[0].removeprefix("./")] = dict(defaults, **fields)
    expect(".MTREE's entries", sorted(listed), sorted(m for m in members if m != ".MTREE"))
    for member, fields in listed.items():
        (_, mode, uid, gid, *_), body = members.get(member, ((0, 0, -1, -1), b""))
        kind = "dir" if fields["type"] == "dir" else "file"
        expect(f".MTREE {member}", (fields["mode"], fields["uid"], fields["gid"]),
               (f"{stat.S_IMODE(mode):o}", str(uid), str(gid)))
        if kind == "file":
            expect(f".MTREE {member} size and SHA-256", (fields["size"], fields["sha256digest"]),
                   (str(len(body)), hashlib.sha256(body).hexdigest()))
    expect("packaged files", sorted(m for m, (_, body) in members.items()
                                    if body and not m.startswith(".")),
           sorted(PACMAN_FROM_TARBALL))
    tarball = tarball_files(opts)
    expect_from_tarball("packaged", lambda path: members[path][1], tarball)
    # What pacman installs: every member but makepkg's own, .BUILDINFO,
    # .MTREE and .PKGINFO: the files and each folder that holds one (usr,
    # usr/bin, ...), and nothing else.
    installed = set(PACMAN_FROM_TARBALL)
    for path in PACMAN_FROM_TARBALL:
        folder = os.path.dirname(path)
        while folder:
            installed.add(folder)
            folder = os.path.dirname(folder)
    expect("installed paths", sorted(m for m in members if not m.startswith(".")),
           sorted(installed))

    # Installed as an Arch system's pacman would, into a root of its own,
    # with a pacman.conf of this architecture's; as an ordinary user, in a
    # user namespace where the files' owner, root, is this user.
    root = os.path.join(tmp, "root")
    db = os.path.join(root, "var/lib/pacman")
    os.makedirs(db)
    conf = os.path.join(tmp, "pacman.conf")
    with open(conf, "w") as f:
        f.write(f"[options]\nArchitecture = {opts.pacman_arch}\nSigLevel = Never\n")
    as_root = [] if os.geteuid() == 0 else ["unshare", "--map-root-user"]
    pacman = as_root + [opts.pacman, "--config", conf, "--root", root, "--dbpath", db,
                        "--cachedir", os.path.join(tmp, "cache"),
                        "--logfile", os.path.join(tmp, "pacman.log"),
                        "--gpgdir", os.path.join(tmp, "gnupg"),
                        "--hookdir", os.path.join(tmp, "hooks"), "--noconfirm"]

    def pacman_root(*args):
        p = subprocess.run(pacman + list(args), capture_output=True, text=True)
        if p.returncode != 0:
            sys.exit(f"pacman {' '.join(args)} exited {p.returncode}: {p.stdout}{p.stderr}")
        return p.stdout
    before = set(tree(root))
    pacman_root("--upgrade", package)
    shown = dict(re.findall(r"^(\w[\w ]*?)\s*: (.*)$", pacman_root("--query", "--info", "tarrion"),
                            re.M))
    expect("pacman -Qi", {k: shown.get(k) for k in
                          ("Name", "Version", "Architecture", "Licenses", "Packager")},
           {"Name": "tarrion", "Version": f"{opts.version}-1", "Architecture": opts.pacman_arch,
            "Licenses": "MIT", "Packager": f"{holder()} <maintainers@tarrion.invalid>"})
    # -Qkk counts every path of the package's file list, folders too.
    checked = pacman_root("--query", "--check", "--check", "tarrion")
    expect("pacman -Qkk", checked.strip(), f"tarrion: {len(installed)} total files,"
           " 0 altered files")
    expect_from_tarball("installed", lambda path: read_bytes(os.path.join(root, path)), tarball)
    binary = os.path.join(root, "usr/bin/tarrion")
    expect_usage(opts.emulator + [binary])
    expect_wait(opts.emulator + [binary], 1)
    with gzip.open(os.path.join(root, "usr/share/man/man1/tarrion.1.gz")) as f:
        expect("installed manual page", f.read(), manual(opts))
    pacman_root("--remove", "tarrion")
    expect("files left by the install and pacman -R",
           sorted(f for f in set(tree(root)) - before if not f.startswith("var/lib/pacman")), [])


# What another user may have made, before a build, at the name that
# makepkg's folder once had in the machine's /tmp, and at its lock file
# beside it: links into a folder of theirs (the lock's to a file not there
# yet, which a follower would make), or a folder and a lock file of theirs.
PLANTED = {
    "links": {"": ("link", "/tmp/theirs/folder"), ".lock": ("link", "/tmp/theirs/lock")},
    "folder-and-lock": {"": ("folder", None), ".lock": ("file", None)},
}


def lstat_tree(top):
    """{name: (type, owner, mode, what it holds)} of each path under top,
    a link read, never followed."""
    seen = {}
    for name in sorted(os.listdir(top)):
        path = os.path.join(top, name)
        st = os.lstat(path)
        if stat.S_ISLNK(st.st_mode):
            held = os.readlink(path)
        elif stat.S_ISDIR(st.st_mode):
            held = lstat_tree(path)
        else:
            held = read_bytes(path)
        seen[name] = (stat.S_IFMT(st.st_mode), st.st_uid, stat.S_IMODE(st.st_mode), held)
    return seen


def plant(fake_tmp, name, arch, owner):
    """A folder of theirs, /tmp/theirs, and what PLANTED[name] says, at
    makepkg's old names for arch in fake_tmp, all owned by owner (uid, gid)."""
    theirs = os.path.join(fake_tmp, "theirs")
    os.makedirs(os.path.join(theirs, "folder"))
    planted = [theirs, os.path.join(theirs, "folder")]
    for suffix, (kind, target) in PLANTED[name].items():
        path = os.path.join(fake_tmp, f"tarrion-makepkg-{arch}{suffix}")
        if kind == "link":
            os.symlink(target, path)
        elif kind == "folder":
            os.mkdir(path)
            with open(os.path.join(path, "theirs"), "wb") as f:
                f.write(b"theirs\n")
            planted.append(os.path.join(path, "theirs"))
        else:
            with open(path, "wb") as f:
                f.write(b"theirs\n")
            os.chmod(path, 0o600)
        planted.append(path)
    for path in planted:
        os.lchown(path, *owner)


def check_pacman_planted(opts, tmp):
    """What another user left at the old fixed name of makepkg's folder in
    the machine's /tmp, /tmp/tarrion-makepkg-ARCH, and at its lock beside
    it, is never looked at: with each of PLANTED there, in a /tmp of this
    check's own (sticky and open to all, as a machine's is), cpack makes
    the same Arch Linux package, byte for byte, and leaves what was planted
    and the folder of theirs as they were, and no folder of its own. As
    root, what is planted is nobody's; another user, who can make nothing
    of someone else's, plants their own. A makepkg that fails fails cpack,
    saying so, and leaves no folder either."""
    made = read_bytes(packages(opts, "TGZ")[".pkg.tar.zst"])
    # The trees that cpack reads, where they are in the machine's /tmp (a
    # clone made by mktemp -d), stay seen in this check's own.
    kept = [os.path.realpath(top) for top in (SOURCE, opts.build)]
    kept = [top for top in kept if os.path.commonpath([top, "/tmp"]) == "/tmp"]
    kept = [top for top in kept if not any(top.startswith(other + "/") for other in kept)]
    config = os.path.join(opts.build, "CPackConfig.cmake")
    cpack = [opts.cpack, "-G", "TGZ", "-B", "/tmp/out", "--config", config]
    if any(";" in word for word in cpack):
        sys.exit(f"{config}: a path with a semicolon, which a CMake list cannot hold")
    # cpack as this user, a folder of this check's for its /tmp.
    helper = os.path.join(SOURCE, "cmake/pacman/private-tmp.cmake")
    defines = [f"-DUNSHARE={opts.unshare}", f"-DMOUNT={opts.mount}",
               "-DRUN=" + ";".join(cpack), "-DKEEP=" + ";".join(kept)]
    if os.geteuid() == 0:
        nobody = pwd.getpwnam("nobody")
        owner = (nobody.pw_uid, nobody.pw_gid)
    else:
        owner = (os.getuid(), os.getgid())
    # makepkg's folder, in cpack's, as pacman.cmake makes it.
    private = os.path.join("out", "_CPack_Packages", "Linux", "TGZ", "makepkg")
    for name in PLANTED:
        faults = len(FAULTS)
        fake_tmp = os.path.join(tmp, name, "tmp")
        os.makedirs(fake_tmp)
        os.chmod(fake_tmp, 0o1777)
        for top in kept:
            os.makedirs(os.path.join(fake_tmp, os.path.relpath(top, "/tmp")))
        plant(fake_tmp, name, opts.pacman_arch, owner)
        before = lstat_tree(fake_tmp)
        p = subprocess.run([opts.cmake, f"-DTMP={fake_tmp}", *defines, "-P", helper],
                           cwd=opts.build, capture_output=True, text=True)
        if p.returncode != 0:
            fault(f"{name}: cpack exited {p.returncode}: {p.stdout}{p.stderr}")
            continue
        got = read_bytes(listed("TGZ", os.path.join(fake_tmp, "out"), others=True)[".pkg.tar.zst"])
        expect(f"{name}: where the package first differs", first_difference(made, got), None)
        expect(f"{name}: makepkg's folder left", os.path.lexists(os.path.join(fake_tmp, private)),
               False)
        after = lstat_tree(fake_tmp)
        del after["out"]
        expect(f"{name}: what was planted, after", after, before)
        if len(FAULTS) == faults:
            print(f"{name}: {', '.join(sorted(before))} planted, never looked at")

    failing = os.path.join(tmp, "failing")
    p = subprocess.run([opts.cpack, "-G", "TGZ", "-B", failing, "--config", config,
                        "-D", f"CPACK_TARRION_MAKEPKG={shutil.which('false')}"],
                       cwd=opts.build, capture_output=True, text=True)
    expect("cpack with a makepkg that fails: fails", p.returncode != 0, True)
    expect("cpack with a makepkg that fails: says so", "makepkg made no" in p.stdout + p.stderr,
           True)
    expect("cpack with a makepkg that fails: makepkg's folder left",
           os.path.lexists(os.path.join(failing, os.path.relpath(private, "out"))), False)


def configure_described(opts, tmp, name, description):
    """A build of the sources in a folder of its own, whose project's
    description is DESCRIPTION (a file that CMake includes after project()
    sets it); its configure's run."""
    include = os.path.join(tmp, f"{name}.cmake")
    with open(include, "w") as f:
        f.write(f"set(PROJECT_DESCRIPTION [==[{description}]==])\n")
    build = os.path.join(tmp, name)
    return subprocess.run([opts.cmake, "-S", SOURCE, "-B", build, "-DBUILD_TESTING=OFF",
                           "-DCMAKE_BUILD_TYPE=Release",
                           "-DTARRION_PACKAGE_KINDS=deb;tarball;rpm;pacman",
                           f"-DCMAKE_PROJECT_tarrion_INCLUDE={include}"],
                          capture_output=True, text=True)


def check_fields(opts, tmp):
    """A description that bash reads as more than itself (DESCRIPTION) is
    the .deb's, the RPM's and the Arch Linux package's as it stands, and
    nothing in it runs; one with a newline, which makepkg's bash cannot be
    given, stops the configure, saying so."""
    p = configure_described(opts, tmp, "newline", "two\nlines")
    said = " ".join((p.stdout + p.stderr).split())
    expect("a description with a newline: the configure fails", p.returncode != 0, True)
    expect("a description with a newline: the configure says so", "holds a newline" in said,
           True)

    p = configure_described(opts, tmp, "described", DESCRIPTION)
    if p.returncode != 0:
        sys.exit(f"configure exited {p.returncode}: {p.stdout}{p.stderr}")
    build = os.path.join(tmp, "described")
    run(opts.cmake, "--build", build, "--parallel", "2")
    run(opts.cpack, cwd=build)
    made = os.path.join(build, "packages")
    deb = listed("DEB", made, others=True)[".deb"]
    summary = run("dpkg-deb", "--field", deb, "Description", text=True).stdout.split("\n")[0]
    expect("the .deb's description", summary, DESCRIPTION)
    rpm = listed("RPM", made, others=True)[".rpm"]
    expect("the RPM's summary", run(opts.rpm, "-qp", "--queryformat", "%{SUMMARY}", rpm,
                                    text=True).stdout, DESCRIPTION)
    pacman = listed("TGZ", made, others=True)[".pkg.tar.zst"]
    info = next(body for name, _, body in tar_members(read_bytes(pacman)) if name == ".PKGINFO")
    expect("the Arch Linux package's pkgdesc",
           re.findall(r"^pkgdesc = (.*)$", info.decode(), re.M), [DESCRIPTION])
