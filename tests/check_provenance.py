#!/usr/bin/env python3
"""The release's provenance, as scripts/dist writes it and scripts/sign
signs it, with throwaway keys, checked by securesystemslib.

    check_provenance.py --provenance SCRIPT --sign SCRIPT --gpg GPG --gpgconf GPGCONF
                        [TEST...]

StatementTest (which reads package URLs with packageurl-python): the
statement names every artefact with its SHA-256, the commit and the source
archive, and each Debian package by its package URL at the version that
dpkg has, with the SHA-256 of its .deb as a Packages index (apt's lists, a
fixture that APT_CONFIG names, in each compression) lists it for that
version and architecture; a package that no index lists, or two give two
digests, fails the write. It is the same bytes when written again.
PackageUrlTest: the package URLs that the bills of materials and the
provenance share, a table.

SignatureTest: signed, the envelope verifies with the key, also where a
subkey signs; not after one changed byte of the payload, nor a signature
by another key that bears the key's id. What is signed is DSSE's
pre-authentication encoding, a known answer. The sums and the envelope are
signed by one valid (sub)key, as gpg chooses it, a table of keys: beside an
expired, a revoked or a secretless subkey, the primary key alone, and a
subkey that KEYID names. securesystemslib's DSSE verifies where it has one
(Debian 13); Debian 12's 0.26 has none, and there its GnuPG verifier checks
the signature over that encoding.
"""

import argparse
import base64
import gzip
import hashlib
import json
import lzma
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import apt_pkg

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "shared"))
import purl  # noqa: E402
import tables  # noqa: E402

OPTS = argparse.Namespace()
COMMIT = "0123456789abcdef0123456789abcdef01234567"
# The Debian that makes the release, whose code name the provenance gives.
DEBIAN = tables.release_debian()
CODENAME = tables.codename(DEBIAN)
PAYLOAD_TYPE = "application/vnd.in-toto+json"
# A payload, and DSSE's encoding of it, "DSSEv1" SP LEN(type) SP type SP
# LEN(body) SP body, lengths in bytes (the é is two), worked out by hand.
BODY = b'{"name":"caf\xc3\xa9"}'
KNOWN_PAE = b'DSSEv1 28 application/vnd.in-toto+json 16 {"name":"caf\xc3\xa9"}'
DAY = 24 * 60 * 60
# The fixture's components, each with its lists in a compression of its own.
COMPONENTS = {"main": (open, ""), "contrib": (gzip.open, ".gz"), "non-free": (lzma.open, ".xz")}


def installed():
    """Every installed package, [(name, arch, version, its stanza in dpkg's
    database)], as apt's reader reads that database."""
    apt_pkg.init()
    listed = []
    with apt_pkg.TagFile(apt_pkg.config.find_file("Dir::State::status")) as database:
        for section in database:
            if section["Status"].split()[-1] == "installed":
                listed.append((section["Package"], section["Architecture"], section["Version"],
                               str(section).rstrip("\n") + "\n"))
    return listed


def made_up_digest(name, arch, version):
    """The SHA-256 that the fixture's indexes give a package's .deb."""
    return hashlib.sha256(f"{name} {arch} {version}".encode()).hexdigest()


def stanza(name, arch, version, digest, fields=None):
    """A Packages index's stanza: FIELDS (a package's stanza in dpkg's
    database, which apt takes for the same version only whole), or else
    the name, version and architecture, with its .deb and its digest."""
    fields = fields or f"Package: {name}\nVersion: {version}\nArchitecture: {arch}\n"
    return f"{fields}Filename: pool/{name}_{arch}.deb\nSHA256: {digest}\n\n"


def pae(payload_type, body):
    """DSSE's pre-authentication encoding, as the check makes it for Debian
    12's securesystemslib, which has none (a known answer holds it)."""
    kind = payload_type.encode()
    return b"DSSEv1 %d %b %d %b" % (len(kind), kind, len(body), body)


def verify(envelope, fingerprint, home):
    """Whether securesystemslib accepts a signature of the envelope by the
    key with that fingerprint (or the subkey's that signs): each signature
    is checked, whatever key id it bears."""
    try:
        from securesystemslib.dsse import Envelope
    except ImportError:
        Envelope = None
    from securesystemslib import exceptions
    if Envelope is not None:
        from securesystemslib.signer import GPGSigner
        _, key = GPGSigner.import_(fingerprint, home)
        try:
            Envelope.from_dict(json.loads(json.dumps(envelope))).verify([key], 1)
        except exceptions.VerificationError:
            return False
        return True
    from securesystemslib.gpg import functions as gpg
    body = pae(envelope["payloadType"], base64.b64decode(envelope["payload"]))
    key = gpg.export_pubkey(fingerprint, home)
    return any(gpg.verify_signature(legacy(signature), key, body)
               for signature in envelope["signatures"])


def legacy(signature):
    """A DSSE signature as securesystemslib's GnuPG functions take it."""
    return {"keyid": signature["keyid"], "other_headers": signature["other_headers"],
            "signature": base64.b64decode(signature["sig"]).hex()}


def verifies_bytes(signature, fingerprint, home, data):
    """Whether the DSSE signature is the key's over DATA, by securesystemslib's
    GnuPG verifier, which has no DSSE of its own."""
    try:
        from securesystemslib._gpg import functions as gpg
    except ImportError:
        from securesystemslib.gpg import functions as gpg
    return gpg.verify_signature(legacy(signature), gpg.export_pubkey(fingerprint, home), data)


class Release(unittest.TestCase):
    """A folder of artefacts, a GnuPG home, apt's lists as a fixture."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="tarrion-provenance-")
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.home = os.path.join(self.tmp, "gnupg")
        os.mkdir(self.home, 0o700)
        self.env = dict(os.environ, GNUPGHOME=self.home)
        self.addCleanup(subprocess.run, [OPTS.gpgconf, "--kill", "all"], env=self.env,
                        capture_output=True)
        self.dist = os.path.join(self.tmp, "dist")
        os.mkdir(self.dist)
        self.artefacts = {"tarrion-0.0.0.tar.gz": b"the source\n",
                          "tarrion_0.0.0_amd64.deb": b"a package\n"}
        for name, data in self.artefacts.items():
            with open(os.path.join(self.dist, name), "wb") as f:
                f.write(data)
        self.envelope = os.path.join(self.dist, "tarrion-0.0.0.intoto.jsonl")
        self.apt_config()

    def apt_config(self):
        """apt, for the scripts that the test runs, with a source of the
        test's own, whose lists make_lists writes, and the machine's dpkg."""
        self.lists = os.path.join(self.tmp, "lists")
        nothing = os.path.join(self.tmp, "nothing")
        os.mkdir(nothing)
        sources = os.path.join(self.tmp, "sources.list")
        with open(sources, "w") as f:
            f.write(f"deb http://example.invalid/debian {CODENAME} {' '.join(COMPONENTS)}\n")
        settings = {"Dir::Etc::sourcelist": sources, "Dir::Etc::sourceparts": nothing,
                    "Dir::Etc::parts": nothing, "Dir::State::Lists": self.lists,
                    "Dir::Cache": nothing, "Dir::Cache::pkgcache": "",
                    "Dir::Cache::srcpkgcache": ""}
        self.env["APT_CONFIG"] = os.path.join(self.tmp, "apt.conf")
        with open(self.env["APT_CONFIG"], "w") as f:
            f.writelines(f'{name} "{value}";\n' for name, value in settings.items())

    def make_lists(self, left_out=(), second_digest=()):
        """Packages indexes of every installed package, at its version, with
        a made-up SHA-256, in its architecture's index of a component of
        each compression (a package of all in each), beside others' versions
        and architectures; but none for the names LEFT_OUT, and a second
        digest for those of SECOND_DIGEST (not of all), in the next
        component's index, as a second index of an archive would list it."""
        native = tables.native()
        components = list(COMPONENTS)
        texts = {}
        for number, (name, arch, version, fields) in enumerate(installed()):
            if name in left_out:
                continue
            digest = made_up_digest(name, arch, version)
            listed = [stanza(name, arch, version, digest, fields),
                      stanza(name, arch, "0~other", made_up_digest(name, arch, "0~other")),
                      stanza(name, "other", version, made_up_digest(name, "other", version))]
            if arch == "all":
                indexes = [(component, native) for component in components]
            else:
                indexes = [(components[number % len(components)], arch)]
            for index in indexes:
                texts.setdefault(index, []).extend(listed)
            if name in second_digest:
                index = components[(number + 1) % len(components)], arch
                texts.setdefault(index, []).append(
                    stanza(name, arch, version, made_up_digest(name, arch, ""), fields))
        os.mkdir(self.lists)
        for (component, arch), listed in texts.items():
            open_index, ending = COMPONENTS[component]
            index = f"example.invalid_debian_dists_{CODENAME}_{component}_binary-{arch}_Packages"
            with open_index(os.path.join(self.lists, index + ending), "wt") as f:
                f.write("".join(listed))

    def run_command(self, *command):
        return subprocess.run(command, env=self.env, capture_output=True, text=True,
                              timeout=120)

    def run_checked(self, *command):
        p = self.run_command(*command)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stdout

    def writing(self):
        return self.run_command(
            sys.executable, OPTS.provenance, "write", self.dist, "--version", "0.0.0",
            "--commit", COMMIT, "--debian", DEBIAN, "--codename", CODENAME,
            "--build", "default", "win32", "--needs", "python3")

    def write(self):
        p = self.writing()
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(self.envelope, "rb") as f:
            return f.read()


class StatementTest(Release):
    def test_the_statement_names_what_made_the_release(self):
        from packageurl import PackageURL

        self.make_lists()
        written = self.write()
        self.assertEqual(self.write(), written, "written again, other bytes")
        envelope = json.loads(written)
        self.assertEqual(envelope["payloadType"], PAYLOAD_TYPE)
        self.assertEqual(envelope["signatures"], [])
        statement = json.loads(base64.b64decode(envelope["payload"]))
        self.assertEqual(statement["_type"], "https://in-toto.io/Statement/v1")
        self.assertEqual(statement["predicateType"], "https://slsa.dev/provenance/v1")
        wanted = [{"name": n, "digest": {"sha256": hashlib.sha256(d).hexdigest()}}
                  for n, d in sorted(self.artefacts.items())]
        self.assertEqual(statement["subject"], wanted)
        definition = statement["predicate"]["buildDefinition"]
        self.assertTrue(definition["buildType"].startswith("https://"))
        self.assertEqual(definition["externalParameters"],
                         {"commit": COMMIT, "builds": ["default", "win32"]})
        self.assertEqual(definition["internalParameters"],
                         {"debian": DEBIAN, "codename": CODENAME})
        self.assertTrue(statement["predicate"]["runDetails"]["builder"]["id"])
        resolved = definition["resolvedDependencies"]
        self.assertEqual(resolved[0]["digest"], {"gitCommit": COMMIT})
        self.assertEqual(resolved[1], {"name": "tarrion-0.0.0.tar.gz",
                                       "digest": {"sha256": wanted[0]["digest"]["sha256"]}})
        versions = {(name, arch): version for name, arch, version, _ in installed()}
        names = set()
        for dependency in resolved[2:]:
            uri = dependency["uri"]
            self.assertEqual(set(dependency), {"uri", "digest"}, uri)
            package = PackageURL.from_string(uri)
            self.assertEqual((package.type, package.namespace), ("deb", "debian"), uri)
            self.assertEqual(set(package.qualifiers), {"arch", "distro"}, uri)
            self.assertEqual(package.qualifiers["distro"], CODENAME, uri)
            arch = package.qualifiers["arch"]
            self.assertEqual(package.version, versions[package.name, arch], uri)
            # An epoch's colon and a + are percent-encoded, as the BOMs have them.
            self.assertNotRegex(uri[len("pkg:"):], "[:+]")
            self.assertEqual(dependency["digest"],
                             {"sha256": made_up_digest(package.name, arch, package.version)},
                             uri)
            names.add(package.name)
        # The package named, what it needs, and the essential set.
        self.assertTrue({"python3", "python3-minimal", "dpkg", "base-files"} <= names, names)

    def test_a_package_without_one_digest_fails_the_write(self):
        # (what the indexes do, the fault that the message names)
        cases = [
            (dict(left_out={"python3"}), "python3:"),
            (dict(left_out={"base-files"}), "base-files:"),
            (dict(second_digest={"python3-minimal"}), "two SHA-256s"),
        ]
        for fault, message in cases:
            with self.subTest(fault=fault):
                shutil.rmtree(self.lists, ignore_errors=True)
                self.make_lists(**fault)
                p = self.writing()
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertIn(message, p.stderr)
                self.assertFalse(os.path.exists(self.envelope), "an envelope written")


class PackageUrlTest(unittest.TestCase):
    def test_a_debian_package_url_is_percent_encoded(self):
        from packageurl import PackageURL

        # (name, version, arch, distro, the package URL)
        cases = [
            ("login", "1:2.3+dfsg-1", "amd64", "trixie",
             "pkg:deb/debian/login@1%3A2.3%2Bdfsg-1?arch=amd64&distro=trixie"),
            ("libstdc++-12-dev", "12.2.0-14", "i386", None,
             "pkg:deb/debian/libstdc%2B%2B-12-dev@12.2.0-14?arch=i386"),
            ("libc6", "2.36-9+deb12u10", "amd64", None,
             "pkg:deb/debian/libc6@2.36-9%2Bdeb12u10?arch=amd64"),
            ("tzdata", "2025a-0~exp1.1_x", "all", "bookworm",
             "pkg:deb/debian/tzdata@2025a-0~exp1.1_x?arch=all&distro=bookworm"),
            # What a .deb depends on, of any version.
            ("libc6", None, "arm64", None, "pkg:deb/debian/libc6?arch=arm64"),
        ]
        for name, version, arch, distro, wanted in cases:
            with self.subTest(name=name, version=version):
                made = purl.debian(name, version, arch, distro)
                self.assertEqual(made, wanted)
                parsed = PackageURL.from_string(made)
                self.assertEqual((parsed.type, parsed.namespace, parsed.name, parsed.version),
                                 ("deb", "debian", name, version))
                self.assertEqual(parsed.qualifiers,
                                 dict(arch=arch, **({"distro": distro} if distro else {})))


class SignatureTest(Release):
    def key(self, who, subkey=False):
        """A new key's fingerprint and that of the key that signs for it: a
        key that certifies alone, with a subkey that signs, or one that
        does both. securesystemslib (0.26 and 1.2 alike) drops an ed25519
        subkey, whose binding signature it cannot check: that one is RSA."""
        usage, algorithm = ("cert", "rsa2048") if subkey else ("sign", "ed25519")
        self.run_checked(OPTS.gpg, "--batch", "--passphrase", "", "--quick-generate-key",
                         f"{who} <{who}@example.invalid>", algorithm, usage, "never")
        primary = self.fingerprints(who)[0]
        if subkey:
            self.run_checked(OPTS.gpg, "--batch", "--passphrase", "", "--quick-add-key", "--",
                             primary, algorithm, "sign", "never")
        return primary, self.fingerprints(who)[-1]

    def fingerprints(self, who):
        listed = self.run_checked(OPTS.gpg, "--batch", "--with-colons", "--list-keys", "--",
                                  who)
        return [line.split(":")[9].lower() for line in listed.splitlines()
                if line.startswith("fpr:")]

    def sign(self, who, keyid=None):
        self.run_checked("sh", OPTS.sign, keyid or f"{who}@example.invalid", self.dist)
        with open(self.envelope) as f:
            return json.load(f)

    def make_key(self, who, subkeys):
        """A key of WHO's, made as a case says: a primary key that signs
        where SUBKEYS is empty, or else certifies alone, with a subkey that
        signs (RSA, as key says) for each of SUBKEYS, (the days before now
        that it was made, its state: valid, expired a day later, revoked, or
        its secret left out, a stub), in that order. Its fingerprints,
        primary first, in capitals, as gpg's status gives them."""
        now = int(time.time())
        gpg = [OPTS.gpg, "--batch", "--passphrase", ""]
        usage, algorithm = ("cert", "rsa2048") if subkeys else ("sign", "ed25519")
        self.run_checked(*gpg, "--faked-system-time", str(now - 60 * DAY), "--quick-generate-key",
                         f"{who} <{who}@example.invalid>", algorithm, usage, "never")
        primary = self.fingerprints(who)[0]
        for number, (days, state) in enumerate(subkeys, 1):
            expiry = "1d" if state == "expired" else "never"
            self.run_checked(*gpg, "--faked-system-time", str(now - days * DAY), "--quick-add-key",
                             "--", primary, "rsa2048", "sign", expiry)
            subkey = self.fingerprints(who)[number]
            if state == "revoked":
                # gpg --edit-key's answers: the subkey, revoke it, yes, no
                # reason given, no words, yes; then save.
                answers = f"key {number}\nrevkey\ny\n0\n\ny\nsave\n"
                p = subprocess.run([*gpg, "--command-fd", "0", "--edit-key", "--", primary],
                                   input=answers, env=self.env, capture_output=True, text=True,
                                   timeout=120)
                self.assertEqual(p.returncode, 0, p.stderr)
            elif state == "stub":
                self.run_checked(*gpg, "--yes", "--delete-secret-keys", "--", subkey + "!")
        return [fingerprint.upper() for fingerprint in self.fingerprints(who)]

    def test_the_sums_and_the_envelope_name_one_valid_key(self):
        self.signed_release()
        sums = os.path.join(self.dist, "SHA256SUMS")
        # (who, the subkeys, how KEYID names the key, the key that signs: 0
        # the primary, N the Nth subkey)
        cases = [
            ("expired", [(30, "valid"), (10, "expired")], "email", 1),
            ("revoked", [(30, "valid"), (10, "revoked")], "email", 1),
            ("stub", [(30, "valid"), (10, "stub")], "email", 1),
            ("newest", [(30, "valid"), (10, "valid")], "email", 2),
            ("primary", [], "email", 0),
            ("named", [(30, "valid"), (10, "valid")], "fingerprint", 1),
            ("exact", [(30, "valid"), (10, "valid")], "fingerprint!", 1),
            ("long id", [(30, "valid"), (10, "valid")], "long key id", 1),
            ("short id", [(30, "valid"), (10, "valid")], "0x short key id", 1),
        ]
        for who, subkeys, naming, signer in cases:
            with self.subTest(who=who):
                fingerprints = self.make_key(who, subkeys)
                wanted = fingerprints[signer]
                keyid = {"email": f"{who}@example.invalid", "fingerprint": wanted,
                         "fingerprint!": wanted + "!", "long key id": wanted[-16:],
                         "0x short key id": "0x" + wanted[-8:].lower()}[naming]
                self.write()
                envelope = self.sign(who, keyid)
                verified = self.run_command(OPTS.gpg, "--batch", "--status-fd", "1", "--verify",
                                            sums + ".asc", sums)
                self.assertEqual(verified.returncode, 0, verified.stderr)
                self.assertIn(f"[GNUPG:] VALIDSIG {wanted} ", verified.stdout)
                self.assertEqual([s["keyid"] for s in envelope["signatures"]], [wanted.lower()])
                self.assertTrue(verify(envelope, wanted.lower(), self.home))

    def signed_release(self):
        self.make_lists()
        self.write()
        with open(os.path.join(self.dist, "SHA256SUMS"), "w") as f:
            f.write("")

    def test_a_signed_envelope_verifies_with_its_key_alone(self):
        self.signed_release()
        # (who, whether a subkey signs)
        for who, subkey in [("signer", False), ("subkeyed", True)]:
            with self.subTest(who=who):
                primary, signing = self.key(who, subkey)
                self.assertEqual(primary != signing, subkey)
                self.write()
                envelope = self.sign(who)
                self.assertEqual([s["keyid"] for s in envelope["signatures"]], [signing])
                self.assertTrue(verify(envelope, signing, self.home))
                payload = bytearray(base64.b64decode(envelope["payload"]))
                payload[len(payload) // 2] ^= 1
                changed = dict(envelope, payload=base64.b64encode(bytes(payload)).decode())
                self.assertFalse(verify(changed, signing, self.home))

    def test_another_keys_signature_with_the_keys_id_does_not_verify(self):
        self.signed_release()
        _, signer = self.key("signer")
        _, other = self.key("other")
        envelope = self.sign("other")
        self.assertTrue(verify(envelope, other, self.home))
        # The other key's signature, as though the signer's: only the check
        # of the signature itself can refuse it.
        forged = dict(envelope, signatures=[dict(envelope["signatures"][0], keyid=signer)])
        self.assertFalse(verify(forged, signer, self.home))

    def test_what_is_signed_is_the_pre_authentication_encoding(self):
        self.assertEqual(pae(PAYLOAD_TYPE, BODY), KNOWN_PAE)
        _, signer = self.key("signer")
        with open(self.envelope, "w") as f:
            json.dump({"payload": base64.b64encode(BODY).decode(), "payloadType": PAYLOAD_TYPE,
                       "signatures": []}, f)
        with open(os.path.join(self.dist, "SHA256SUMS"), "w") as f:
            f.write("")
        self.run_checked("sh", OPTS.sign, signer, self.dist)
        with open(self.envelope) as f:
            signature, = json.load(f)["signatures"]
        self.assertTrue(verifies_bytes(signature, signer, self.home, KNOWN_PAE))
        self.assertFalse(verifies_bytes(signature, signer, self.home, KNOWN_PAE + b" "))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--provenance", "--sign", "--gpg", "--gpgconf"):
        parser.add_argument(option, required=True)
    _, rest = parser.parse_known_args(namespace=OPTS)
    program = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
    sys.exit(not (program.result.wasSuccessful() and program.result.testsRun))
