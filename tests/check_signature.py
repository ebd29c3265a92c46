#!/usr/bin/env python3
"""scripts/sign, as scripts/release --sign runs it, with a throwaway key.

    check_signature.py --gpg GPG --gpgconf GPGCONF --sign SCRIPT

A key without a passphrase, in a GnuPG home of the test's own, signs a
release's SHA256SUMS, itself or by a subkey that signs: gpg --verify
accepts the signature, and rejects it for a copy of the sums with one byte
changed. A command line that scripts/sign does not know exits 2 with its
usage, and a key that cannot sign exits 1, each before anything is written.
"""

import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
import unittest

OPTS = None


class SignatureTest(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tarrion-sign-")
        self.home = os.path.join(self.tmp.name, "gnupg")
        os.mkdir(self.home, 0o700)
        self.env = dict(os.environ, GNUPGHOME=self.home)
        self.addCleanup(self.tmp.cleanup)
        # The agent that gpg starts for the home ends with it.
        self.addCleanup(subprocess.run, [OPTS.gpgconf, "--kill", "all"], env=self.env,
                        capture_output=True)

    def gpg(self, *args, check=True):
        p = subprocess.run([OPTS.gpg, "--batch", *args], env=self.env, capture_output=True,
                           text=True, timeout=120)
        if check and p.returncode:
            self.fail(f"gpg {' '.join(args)} exited {p.returncode}:\n{p.stderr}")
        return p

    def test_a_signed_release_verifies_and_a_changed_one_does_not(self):
        # (who, whether a subkey signs for a key that certifies alone)
        for who, subkey in [("test", False), ("subkeyed", True)]:
            with self.subTest(who=who):
                self.check_signed_release(who, self.make_key(who, subkey))

    def sign(self, *arguments):
        return subprocess.run(["sh", OPTS.sign, *arguments], env=self.env, capture_output=True,
                              text=True, timeout=120)

    def test_what_cannot_be_signed_is_refused_before_anything_is_written(self):
        self.make_key("test", False)
        dist = os.path.join(self.tmp.name, "dist")
        os.mkdir(dist)
        with open(os.path.join(dist, "SHA256SUMS"), "w") as f:
            f.write("")
        empty = os.path.join(self.tmp.name, "empty")
        os.mkdir(empty)
        key = "test@example.invalid"
        # (the arguments, the status, what stderr says)
        cases = [
            ([], 2, "usage: scripts/sign KEYID DIR"),
            ([key], 2, "usage: scripts/sign KEYID DIR"),
            ([key, dist, dist], 2, "usage: scripts/sign KEYID DIR"),
            (["", dist], 2, "usage: scripts/sign KEYID DIR"),
            ([key, empty], 2, "usage: scripts/sign KEYID DIR"),
            ([key, os.path.join(dist, "SHA256SUMS")], 2, "usage: scripts/sign KEYID DIR"),
            (["nobody@example.invalid", dist], 1, "gpg cannot sign with nobody@example.invalid"),
            (["--help", dist], 1, "gpg cannot sign with --help"),
        ]
        for arguments, status, said in cases:
            with self.subTest(arguments=arguments):
                p = self.sign(*arguments)
                self.assertEqual(p.returncode, status, p.stderr)
                self.assertIn(said, p.stderr)
                self.assertNotIn("Traceback", p.stderr)
                self.assertEqual(sorted(os.listdir(dist)), ["SHA256SUMS"])
                self.assertEqual(os.listdir(empty), [])

    def make_key(self, who, subkey):
        """A new key's fingerprint of the key that signs: the subkey's, or
        its own."""
        self.gpg("--passphrase", "", "--quick-generate-key",
                 f"tarrion test key <{who}@example.invalid>", "ed25519",
                 "cert" if subkey else "sign", "never")
        if subkey:
            self.gpg("--passphrase", "", "--quick-add-key", "--", self.fingerprints(who)[0],
                     "ed25519", "sign", "never")
        return self.fingerprints(who)[-1]

    def fingerprints(self, who):
        listed = self.gpg("--with-colons", "--list-keys", "--",
                          f"{who}@example.invalid").stdout
        return [line.split(":")[9] for line in listed.splitlines() if line.startswith("fpr:")]

    def check_signed_release(self, who, signing):
        dist = os.path.join(self.tmp.name, who)
        os.mkdir(dist)
        with open(os.path.join(dist, "tarrion-0.0.0.tar.gz"), "wb") as f:
            f.write(b"an artefact\n")
        digest = hashlib.sha256(b"an artefact\n").hexdigest()
        sums = os.path.join(dist, "SHA256SUMS")
        with open(sums, "w") as f:
            f.write(f"{digest}  tarrion-0.0.0.tar.gz\n")

        p = self.sign(f"{who}@example.invalid", dist)
        self.assertEqual(p.returncode, 0, p.stderr)
        asc = sums + ".asc"
        with open(asc) as f:
            self.assertTrue(f.read().startswith("-----BEGIN PGP SIGNATURE-----"))
        verified = self.gpg("--status-fd", "1", "--verify", asc, sums, check=False)
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.assertIn(f"[GNUPG:] VALIDSIG {signing} ", verified.stdout)

        with open(sums, "rb") as f:
            data = bytearray(f.read())
        data[0] ^= 1
        changed = os.path.join(dist, "SHA256SUMS.changed")
        with open(changed, "wb") as f:
            f.write(data)
        self.assertNotEqual(self.gpg("--verify", asc, changed, check=False).returncode, 0)


def main():
    global OPTS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--gpg", required=True)
    parser.add_argument("--gpgconf", required=True)
    parser.add_argument("--sign", required=True)
    OPTS, rest = parser.parse_known_args()
    prog = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
    sys.exit(0 if prog.result.wasSuccessful() and prog.result.testsRun else 1)


if __name__ == "__main__":
    main()
