"""The members of the archives that packages are, and the first that
differs between two of them: ar (a .deb), tar (compressed with gzip or,
an Arch Linux package, zstd, which zstd(1) unpacks) and zip."""

import io
import subprocess
import tarfile
import zipfile

ZSTD_MAGIC = b"\x28\xb5\x2f\xfd"


def ar_members(data):
    """The members of an ar archive (a .deb), as (name, header, bytes)."""
    members, pos = [], 8
    while pos < len(data):
        header = data[pos:pos + 60]
        size = int(header[48:58])
        name = header[:16].decode().strip().rstrip("/")
        members.append((name, header, data[pos + 60:pos + 60 + size]))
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
    if data.startswith(ZSTD_MAGIC):
        data = subprocess.run(["zstd", "-d", "-c", "-q"], input=data, capture_output=True,
                              check=True).stdout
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
    except (tarfile.TarError, zipfile.BadZipFile, EOFError, OSError, ValueError,
            subprocess.CalledProcessError):
        return name  # not an archive: a file whose bytes differ
    if [m[0] for m in ma] != [m[0] for m in mb]:
        return f"{name}: the list of files"
    for (member, meta_a, data_a), (_, meta_b, data_b) in zip(ma, mb):
        if data_a != data_b:
            return first_difference(data_a, data_b, f"{name}: {member}") or f"{name}: {member}"
        if meta_a != meta_b:
            return f"{name}: {member} (its time stamp, mode or owner)"
    return f"{name}: its headers"
