#!/usr/bin/env python3
"""provenance.py: the release's provenance, an in-toto Statement whose
predicate is SLSA Provenance v1, in a DSSE envelope, as HACKING.md's
"Provenance" says what it claims.

    provenance.py write DIR --version V --commit C --debian N --codename X
                  --build NAME... --needs PACKAGE...

DIR/tarrion-V.intoto.jsonl, unsigned (scripts/sign signs it), of every
other file in DIR (the release's artefacts, each a subject with its
SHA-256), made from the commit C by those builds on Debian N, with their
Debian packages (those that the builds needed, everything they depend on,
and Debian's essential set) as dpkg has them, each by its package URL and
the SHA-256 of its .deb as the archive's Packages indexes give it, all read
by apt's cache (as APT_CONFIG configures it, if set); a package that none
lists fails it. Nothing in it differs between two releases of one commit
made with the same packages. Where securesystemslib has no DSSE (before
1.0, Debian 12), the envelope is written as DSSE says, with json.
"""

import argparse
import base64
import hashlib
import json
import os
import sys

import apt_pkg

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "shared"))
import aptget  # noqa: E402
import purl  # noqa: E402
import tables  # noqa: E402

PAYLOAD_TYPE = "application/vnd.in-toto+json"
STATEMENT = "https://in-toto.io/Statement/v1"
PROVENANCE = "https://slsa.dev/provenance/v1"
# What HACKING.md's "Provenance" documents.
BUILD_TYPE = "https://tarrion.invalid/provenance/release/v1"
BUILDER = "https://tarrion.invalid/provenance/maintainer-debian/v1"
SOURCE = "git+https://tarrion.invalid/tarrion.git"


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def essential(version, records):
    """Whether dpkg's database marks VERSION, installed, Essential (apt's
    own flag holds apt itself too)."""
    status = apt_pkg.config.find_file("Dir::State::status")
    for package_file, index in version.file_list:
        if package_file.filename == status:
            records.lookup((package_file, index))
            return apt_pkg.TagSection(records.record).get("Essential") == "yes"
    return False


def closure(have, needed, native, records):
    """The installed versions that NEEDED (NAME or NAME:ARCH) and the
    essential set are, with all that they pre-depend and depend on:
    {(name, arch): version}, of HAVE (aptget.installed's). Of an or-group,
    the first alternative that an installed version satisfies, as apt
    resolves it (a version, an architecture, what provides it)."""
    installed_ids = {version.id for version in have.values()}
    todo = [version for version in have.values() if essential(version, records)]
    for wanted in needed:
        key = aptget.installed_as(wanted, native, have)
        if key is None:
            sys.exit(f"provenance.py: {wanted}, which a build needed, is not installed")
        todo.append(have[key])
    found = {}
    while todo:
        version = todo.pop()
        key = version.parent_pkg.name, version.arch
        if key in found:
            continue
        found[key] = version
        dependencies = version.depends_list
        for group in dependencies.get("PreDepends", []) + dependencies.get("Depends", []):
            for alternative in group:
                targets = [t for t in alternative.all_targets() if t.id in installed_ids]
                if targets:
                    todo.append(targets[0])
                    break
    return found


def deb_digests(versions, records):
    """The SHA-256 of the .deb of each version of VERSIONS, {(name, arch):
    version}, as the archive's Packages indexes in apt's lists give it for
    that version and architecture: {(name, arch): digest}. An index of each
    architecture lists the packages of all too. Two stanzas of a version
    with two digests are one version of apt's cache (Debian 12's) or two
    (Debian 13's): either way, each of them is read."""
    found, missing = {}, []
    for (name, arch), version in versions.items():
        digests = set()
        for listed in version.parent_pkg.version_list:
            if (listed.ver_str, listed.arch) != (version.ver_str, arch):
                continue
            for package_file, index in listed.file_list:
                # dpkg's database, where the installed version is, is no index.
                if package_file.not_source:
                    continue
                records.lookup((package_file, index))
                digests.update(h.hashvalue for h in records.hashes if h.hashtype == "SHA256")
        if len(digests) > 1:
            sys.exit(f"provenance.py: apt's lists give {name}:{arch} {version.ver_str} two "
                     "SHA-256s: which .deb it was is unknown")
        if digests:
            found[name, arch] = digests.pop()
        else:
            missing.append(f"{name}:{arch} {version.ver_str}")
    if missing:
        sys.exit("provenance.py: no Packages index in apt's lists lists the .deb of these "
                 "packages at the version that dpkg has, so its SHA-256 is unknown (an "
                 "index newer than the package, or a package from elsewhere): "
                 + ", ".join(missing))
    return found


def write(opts):
    envelope_name = f"tarrion-{opts.version}.intoto.jsonl"
    files = sorted(f for f in os.listdir(opts.dir) if f != envelope_name)
    digests = {f: sha256(os.path.join(opts.dir, f)) for f in files}
    archive = f"tarrion-{opts.version}.tar.gz"
    if archive not in digests:
        sys.exit(f"provenance.py: {opts.dir} has no source archive {archive}")
    cache = aptget.open_cache(lists=True)
    records = apt_pkg.PackageRecords(cache)
    used = closure(aptget.installed(cache), opts.needs, tables.native(), records)
    versions = dict(sorted(used.items()))
    digests_of_debs = deb_digests(versions, records)
    debian_packages = [
        {"uri": purl.debian(name, version.ver_str, arch, opts.codename),
         "digest": {"sha256": digests_of_debs[name, arch]}}
        for (name, arch), version in versions.items()]
    statement = {
        "_type": STATEMENT,
        "subject": [{"name": f, "digest": {"sha256": digests[f]}} for f in files],
        "predicateType": PROVENANCE,
        "predicate": {
            "buildDefinition": {
                "buildType": BUILD_TYPE,
                "externalParameters": {"commit": opts.commit, "builds": opts.build},
                "internalParameters": {"debian": opts.debian, "codename": opts.codename},
                "resolvedDependencies": [
                    {"uri": SOURCE, "digest": {"gitCommit": opts.commit}},
                    {"name": archive, "digest": {"sha256": digests[archive]}},
                    *debian_packages,
                ],
            },
            "runDetails": {"builder": {"id": BUILDER}},
        },
    }
    payload = json.dumps(statement, sort_keys=True, separators=(",", ":")).encode()
    Envelope = dsse_envelope()
    if Envelope is not None:
        document = Envelope(payload, PAYLOAD_TYPE, {}).to_dict()
    else:
        document = {"payload": base64.b64encode(payload).decode(),
                    "payloadType": PAYLOAD_TYPE, "signatures": []}
    with open(os.path.join(opts.dir, envelope_name), "w") as f:
        f.write(one_line(document))


def dsse_envelope():
    """securesystemslib's DSSE envelope, or None where it has none (before
    1.0: Debian 12's 0.26)."""
    try:
        from securesystemslib.dsse import Envelope
    except ImportError:
        return None
    return Envelope


def one_line(document):
    """A JSON Lines line: the document, its keys in order."""
    return json.dumps(document, sort_keys=True, separators=(",", ":")) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    made = commands.add_parser("write")
    made.add_argument("dir")
    for option in ("--version", "--commit", "--debian", "--codename"):
        made.add_argument(option, required=True)
    made.add_argument("--build", nargs="+", required=True)
    made.add_argument("--needs", nargs="+", required=True)
    opts = parser.parse_args()
    if not os.path.isdir(opts.dir):
        made.error(f"{opts.dir} is no folder")
    write(opts)


if __name__ == "__main__":
    main()
