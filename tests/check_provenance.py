#!/usr/bin/env python3
"""The release's provenance, as scripts/dist writes it and scripts/sign
signs it, with a throwaway key, checked by securesystemslib.

    check_provenance.py --provenance SCRIPT --sign SCRIPT --gpg GPG --gpgconf GPGCONF

The statement names every artefact with its SHA-256, the commit and the
source archive, and each Debian package at the version that dpkg has; it
is the same bytes when written again. Signed, its envelope verifies with
the key, and not after one changed byte of the payload, nor with another
key. securesystemslib's DSSE verifies it where it has one (Debian 13);
Debian 12's 0.26 has none, and there its GnuPG verifier checks the
signature over DSSE's pre-authentication encoding.
"""

import argparse
import base64
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import unittest

OPTS = argparse.Namespace()
COMMIT = "0123456789abcdef0123456789abcdef01234567"


def dpkg_version(name, arch):
    return subprocess.run(["dpkg-query", "-W", "-f", "${Version}", f"{name}:{arch}"],
                          capture_output=True, text=True, check=True).stdout


def verify(envelope, fingerprint, home):
    """Whether securesystemslib accepts the envelope's signature by the key."""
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
    payload = base64.b64decode(envelope["payload"])
    payload_type = envelope["payloadType"].encode()
    pae = b"DSSEv1 %d %b %d %b" % (len(payload_type), payload_type, len(payload), payload)
    key = gpg.export_pubkey(fingerprint, home)
    for signature in envelope["signatures"]:
        legacy = {"keyid": signature["keyid"], "other_headers": signature["other_headers"],
                  "signature": base64.b64decode(signature["sig"]).hex()}
        if legacy["keyid"] == key["keyid"] and gpg.verify_signature(legacy, key, pae):
            return True
    return False


class ProvenanceTest(unittest.TestCase):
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

    def run_checked(self, *command):
        p = subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stdout

    def write(self):
        self.run_checked(sys.executable, OPTS.provenance, "write", self.dist,
                         "--version", "0.0.0", "--commit", COMMIT, "--debian", "13",
                         "--codename", "trixie", "--build", "default", "win32",
                         "--needs", "python3")
        with open(self.envelope, "rb") as f:
            return f.read()

    def key(self, who):
        self.run_checked(OPTS.gpg, "--batch", "--passphrase", "", "--quick-generate-key",
                         f"{who} <{who}@example.invalid>", "ed25519", "sign", "never")
        listed = self.run_checked(OPTS.gpg, "--batch", "--with-colons", "--list-keys", who)
        return next(line.split(":")[9].lower() for line in listed.splitlines()
                    if line.startswith("fpr:"))

    def test_the_statement_names_what_made_the_release(self):
        written = self.write()
        self.assertEqual(self.write(), written, "written again, other bytes")
        envelope = json.loads(written)
        self.assertEqual(envelope["payloadType"], "application/vnd.in-toto+json")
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
        self.assertEqual(definition["internalParameters"]["debian"], "13")
        self.assertTrue(statement["predicate"]["runDetails"]["builder"]["id"])
        resolved = definition["resolvedDependencies"]
        self.assertEqual(resolved[0]["digest"], {"gitCommit": COMMIT})
        self.assertEqual(resolved[1], {"name": "tarrion-0.0.0.tar.gz",
                                       "digest": {"sha256": wanted[0]["digest"]["sha256"]}})
        names = set()
        for dependency in resolved[2:]:
            purl = dependency["uri"]
            self.assertTrue(purl.startswith("pkg:deb/debian/"), purl)
            name, rest = purl[len("pkg:deb/debian/"):].split("@")
            version, query = rest.split("?")
            arch = query.split("&")[0].split("=")[1]
            self.assertEqual(version, dpkg_version(name, arch), purl)
            self.assertIn("&distro=trixie", purl)
            names.add(name)
        # The package named, what it needs, and the essential set.
        self.assertTrue({"python3", "python3-minimal", "dpkg", "base-files"} <= names, names)

    def test_a_signed_envelope_verifies_with_its_key_alone(self):
        self.write()
        with open(os.path.join(self.dist, "SHA256SUMS"), "w") as f:
            f.write("")
        signer = self.key("signer")
        other = self.key("other")
        self.run_checked("bash", OPTS.sign, signer, self.dist)
        with open(self.envelope) as f:
            envelope = json.load(f)
        self.assertEqual(len(envelope["signatures"]), 1)
        self.assertTrue(verify(envelope, signer, self.home))
        self.assertFalse(verify(envelope, other, self.home))
        payload = bytearray(base64.b64decode(envelope["payload"]))
        payload[len(payload) // 2] ^= 1
        changed = dict(envelope, payload=base64.b64encode(bytes(payload)).decode())
        self.assertFalse(verify(changed, signer, self.home))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--provenance", "--sign", "--gpg", "--gpgconf"):
        parser.add_argument(option, required=True)
    _, rest = parser.parse_known_args(namespace=OPTS)
    sys.exit(not unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
             .result.wasSuccessful())
