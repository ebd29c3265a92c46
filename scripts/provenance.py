#!/usr/bin/env python3
"""provenance.py: the release's provenance, an in-toto Statement whose
predicate is SLSA Provenance v1, in a DSSE envelope, as HACKING.md's
"Provenance" says what it claims.

    provenance.py write DIR --version V --commit C --debian N --codename X
                  --build NAME... --needs PACKAGE... [--lists DIR]
    provenance.py sign KEYID ENVELOPE

write: DIR/tarrion-V.intoto.jsonl, unsigned, of every other file in DIR
(the release's artefacts, each a subject with its SHA-256), made from the
commit C by those builds on Debian N, with their Debian packages (those
that the builds needed, everything they depend on, and Debian's essential
set) as dpkg has them, each by its package URL and the SHA-256 of its .deb
as the archive's Packages indexes in apt's lists (or --lists DIR) give it;
a package that none lists fails it. Nothing in it differs between two
releases of one commit made with the same packages.

sign: adds to the envelope a signature by the GnuPG key KEYID, over the
envelope's pre-authentication encoding, as securesystemslib's GPGSigner
makes it. Where securesystemslib has no DSSE (before 1.0, Debian 12), the
envelope is written as DSSE says, with json.
"""

import argparse
import base64
import hashlib
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "shared"))
import purl  # noqa: E402
import tables  # noqa: E402

PAYLOAD_TYPE = "application/vnd.in-toto+json"
STATEMENT = "https://in-toto.io/Statement/v1"
PROVENANCE = "https://slsa.dev/provenance/v1"
# What HACKING.md's "Provenance" documents.
BUILD_TYPE = "https://tarrion.invalid/provenance/release/v1"
BUILDER = "https://tarrion.invalid/provenance/maintainer-debian/v1"
SOURCE = "git+https://tarrion.invalid/tarrion.git"
# Where apt keeps the archive's indexes, which apt-helper reads in any of
# apt's compressions.
LISTS = "/var/lib/apt/lists"
APT_HELPER = "/usr/lib/apt/apt-helper"
PACKAGES_INDEX = re.compile(r"_Packages(\.[a-z0-9]+)?$")
STANZA_FIELD = re.compile(r"^(Package|Architecture|Version|SHA256): *(.*?) *$", re.M)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def installed():
    """Every installed package, {(name, arch): fields}."""
    form = ("${Package}\t${Architecture}\t${Version}\t${Essential}\t${db:Status-Status}\t"
            "${Pre-Depends}\t${Depends}\t${Provides}\n")
    listed = subprocess.run(["dpkg-query", "-W", "-f", form], check=True,
                            capture_output=True, text=True).stdout
    packages = {}
    for line in listed.splitlines():
        name, arch, version, essential, status, pre, depends, provides = line.split("\t")
        if status == "installed":
            packages[name, arch] = dict(version=version, essential=essential == "yes",
                                        depends=", ".join(d for d in (pre, depends) if d),
                                        provides=provides)
    return packages


def closure(needed, packages, native):
    """The installed packages that NEEDED (NAME or NAME:ARCH) and the
    essential set are, with all that they depend on: {(name, arch)}. Of
    alternatives, the first that is installed; a virtual package, what
    provides it."""
    providers = {}
    for (name, arch), fields in packages.items():
        for provided in filter(None, fields["provides"].split(",")):
            providers.setdefault(provided.split()[0].strip(), []).append((name, arch))

    def resolve(wanted, arch_of_dependent):
        name, _, arch = wanted.partition(":")
        # A package of the architecture all serves every architecture
        # (linux-libc-dev:i386 is linux-libc-dev, of all, from Debian 13).
        arches = [arch, "all"] if arch and arch != "any" else [arch_of_dependent, native, "all"]
        for a in arches:
            if (name, a) in packages:
                return (name, a)
        return next(iter(providers.get(name, [])), None)

    found = set()
    todo = [p for p in packages if packages[p]["essential"]]
    for wanted in needed:
        package = resolve(wanted, native)
        if package is None:
            sys.exit(f"provenance.py: {wanted}, which a build needed, is not installed")
        todo.append(package)
    while todo:
        package = todo.pop()
        if package in found:
            continue
        found.add(package)
        for dependency in filter(None, packages[package]["depends"].split(",")):
            for alternative in dependency.split("|"):
                resolved = resolve(alternative.split()[0].strip(), package[1])
                if resolved:
                    todo.append(resolved)
                    break
    return found


def deb_digests(lists, versions):
    """The SHA-256 of the .deb of each package of VERSIONS, {(name, arch):
    version}, as the archive's Packages indexes in LISTS (apt's lists) give
    it for that version and architecture: {(name, arch): digest}. Each
    architecture's index lists the packages of all too. apt's own reader
    reads them, in whatever compression apt keeps them."""
    found = {}
    for index in sorted(os.listdir(lists)):
        if not PACKAGES_INDEX.search(index):
            continue
        text = subprocess.run([APT_HELPER, "cat-file", os.path.join(lists, index)],
                              check=True, capture_output=True).stdout.decode(errors="replace")
        for stanza in text.split("\n\n"):
            fields = dict(STANZA_FIELD.findall(stanza))
            package = fields.get("Package"), fields.get("Architecture")
            if versions.get(package) != fields.get("Version") or "SHA256" not in fields:
                continue
            if found.setdefault(package, fields["SHA256"]) != fields["SHA256"]:
                sys.exit(f"provenance.py: the indexes in {lists} give {package[0]}:{package[1]} "
                         f"{versions[package]} two SHA-256s: which .deb it was is unknown")
    missing = [f"{name}:{arch} {version}" for (name, arch), version in versions.items()
               if (name, arch) not in found]
    if missing:
        sys.exit(f"provenance.py: no Packages index in {lists} lists the .deb of these "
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
    packages = installed()
    used = sorted(closure(opts.needs, packages, tables.native()))
    versions = {(name, arch): packages[name, arch]["version"] for name, arch in used}
    digests_of_debs = deb_digests(opts.lists, versions)
    debian_packages = [
        {"uri": purl.debian(name, version, arch, opts.codename),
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


def sign(opts):
    with open(opts.envelope) as f:
        document = json.load(f)
    from securesystemslib.signer import GPGSigner

    Envelope = dsse_envelope()
    if Envelope is not None:
        envelope = Envelope.from_dict(document)
        _, public_key = GPGSigner.import_(signing_key(opts.keyid))
        envelope.sign(GPGSigner(public_key))
        document = envelope.to_dict()
    else:
        # DSSE's pre-authentication encoding, signed, and its signature's
        # bytes in base64, as securesystemslib's Envelope has them.
        payload = base64.b64decode(document["payload"])
        payload_type = document["payloadType"].encode()
        pae = b"DSSEv1 %d %b %d %b" % (len(payload_type), payload_type, len(payload), payload)
        signature = GPGSigner(signing_key(opts.keyid)).sign(pae).to_dict()
        signature["sig"] = base64.b64encode(bytes.fromhex(signature["sig"])).decode()
        document["signatures"].append(signature)
    with open(opts.envelope, "w") as f:
        f.write(one_line(document))


def signing_key(keyid):
    """The fingerprint of the key that gpg signs with for KEYID: a subkey
    that can sign, or else the primary key. A DSSE signature names it."""
    listed = subprocess.run(["gpg", "--batch", "--with-colons", "--list-secret-keys", keyid],
                            check=True, capture_output=True, text=True).stdout
    keys, last = [], None
    for fields in (line.split(":") for line in listed.splitlines()):
        if fields[0] in ("sec", "ssb"):
            last = fields
        elif fields[0] == "fpr" and last is not None:
            keys.append((last[0], "s" in last[11], fields[9].lower()))
            last = None
    signing = [fpr for kind, can_sign, fpr in keys if kind == "ssb" and can_sign]
    return (signing or [fpr for kind, _, fpr in keys if kind == "sec"])[-1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    made = commands.add_parser("write")
    made.add_argument("dir")
    for option in ("--version", "--commit", "--debian", "--codename"):
        made.add_argument(option, required=True)
    made.add_argument("--build", nargs="+", required=True)
    made.add_argument("--needs", nargs="+", required=True)
    made.add_argument("--lists", default=LISTS)
    signed = commands.add_parser("sign")
    signed.add_argument("keyid")
    signed.add_argument("envelope")
    opts = parser.parse_args()
    if opts.command == "write" and not os.path.isdir(opts.dir):
        made.error(f"{opts.dir} is no folder")
    if opts.command == "sign" and not os.path.isfile(opts.envelope):
        signed.error(f"{opts.envelope} is no file")
    (write if opts.command == "write" else sign)(opts)


if __name__ == "__main__":
    main()
