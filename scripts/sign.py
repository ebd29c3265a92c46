"""scripts/sign KEYID DIR: the release in DIR signed by the GnuPG key KEYID,
on the host, where the key is (scripts/release --sign runs it): an
ASCII-armoured detached signature of DIR/SHA256SUMS, DIR/SHA256SUMS.asc,
checked once made, and a DSSE signature of the provenance, each
DIR/*.intoto.jsonl, which the sums do not list, over its
pre-authentication encoding.

Both are made by one key, chosen once, as gpg chooses it for KEYID: the
newest subkey that signs and is valid (not expired, not revoked, its secret
at hand, not a stub), or else the primary key; where KEYID names a subkey
(KEYID!, or a subkey's fingerprint or key id), that subkey. A command line
it does not know exits 2; a key that cannot sign, 1, with gpg's reason,
before anything is written. Interrupted (INT or TERM, to it alone or to its
group), it ends every process below it (groups.py) and exits 130 or 143."""

import base64
import glob
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "shared"))

import groups  # noqa: E402
import provenance  # noqa: E402

USAGE = "usage: scripts/sign KEYID DIR"
SUMS = "SHA256SUMS"
# What gpg writes before each line of its status.
STATUS = "[GNUPG:] "


class CannotSign(Exception):
    """gpg's refusal to sign with a key, its words the argument."""


def gpg(*arguments, data=b""):
    """gpg ARGUMENTS in batch mode, DATA on its input, its status lines on
    its error output: (its output, {keyword: the fields of its first status
    line}); CannotSign, with its messages, where it fails."""
    done = subprocess.run(["gpg", "--batch", "--status-fd", "2", *arguments], input=data,
                          capture_output=True)
    status, messages = {}, []
    for line in done.stderr.decode(errors="replace").splitlines():
        if line.startswith(STATUS):
            keyword, *fields = line[len(STATUS):].split()
            status.setdefault(keyword, fields)
        else:
            messages.append(line)
    if done.returncode:
        raise CannotSign("\n".join(messages))
    return done.stdout, status


def as_local_user(keyid):
    """KEYID as gpg's --local-user takes it: a subkey's fingerprint, or its
    key id, long or short, becomes that subkey's alone (FINGERPRINT!), which
    gpg would take for its key's newest subkey that signs."""
    try:
        listed, _ = gpg("--with-colons", "--list-secret-keys", "--", keyid)
    except CannotSign:
        return keyid
    subkeys, record = [], None
    for fields in (line.split(":") for line in listed.decode(errors="replace").splitlines()):
        if fields[0] == "fpr" and record == "ssb":
            subkeys.append(fields[9])
        record = fields[0]
    wanted = keyid.upper().removeprefix("0X")
    for fingerprint in subkeys:
        # A key id is the fingerprint's last 16 hex digits, or 8.
        if len(wanted) in (8, 16, len(fingerprint)) and fingerprint.endswith(wanted):
            return fingerprint + "!"
    return keyid


def signing_key(keyid):
    """The fingerprint of the (sub)key that signs for KEYID, as the
    module's docstring says, asked of gpg by a signature of nothing (its
    SIG_CREATED); CannotSign, with gpg's reason, where none can."""
    _, status = gpg("--detach-sign", f"--local-user={as_local_user(keyid)}")
    if "SIG_CREATED" not in status:
        raise CannotSign("gpg made no signature")
    return status["SIG_CREATED"][-1]


def detach_sign(fingerprint, data, armor=False):
    """A detached signature of DATA by exactly the (sub)key FINGERPRINT, of
    its SHA-256, as securesystemslib's GPGSigner asks gpg for one."""
    signature, _ = gpg(*(["--armor"] if armor else []), "--detach-sign",
                       "--digest-algo", "SHA256", f"--local-user={fingerprint}!", data=data)
    return signature


def sign_envelope(path, fingerprint):
    """A signature by FINGERPRINT added to the DSSE envelope at PATH, over
    its pre-authentication encoding: gpg's, read by securesystemslib's own
    parser into the signature that its GPGSigner makes. GPGSigner itself
    cannot sign with a subkey that gpg would not choose for its key."""
    try:
        from securesystemslib._gpg.common import parse_signature_packet
    except ImportError:
        # Before 1.0 (Debian 12's 0.26), the module was public.
        from securesystemslib.gpg.common import parse_signature_packet
    from securesystemslib.signer import Signature

    with open(path) as f:
        document = json.load(f)
    payload = base64.b64decode(document["payload"])
    payload_type = document["payloadType"].encode()
    pae = b"DSSEv1 %d %b %d %b" % (len(payload_type), payload_type, len(payload), payload)
    parsed = parse_signature_packet(detach_sign(fingerprint, pae))
    signature = Signature(parsed["keyid"], parsed["signature"],
                          {"other_headers": parsed["other_headers"]}).to_dict()
    # DSSE's signature is base64, where securesystemslib's is hex.
    signature["sig"] = base64.b64encode(bytes.fromhex(signature["sig"])).decode()
    document["signatures"].append(signature)
    replace(path, provenance.one_line(document).encode())


def replace(path, data):
    """DATA at PATH, in a new file that takes the place of what was there:
    a link at PATH is replaced, not followed."""
    descriptor, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".sign-")
    try:
        with os.fdopen(descriptor, "wb") as f:
            f.write(data)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def sign(keyid, folder):
    key = signing_key(keyid)
    sums = os.path.join(folder, SUMS)
    with open(sums, "rb") as f:
        replace(sums + ".asc", detach_sign(key, f.read(), armor=True))
    envelopes = sorted(glob.glob(os.path.join(glob.escape(folder), "*.intoto.jsonl")))
    for envelope in envelopes:
        sign_envelope(envelope, key)
    _, status = gpg("--verify", "--", sums + ".asc", sums)
    if status.get("VALIDSIG", [None])[0] != key:
        raise CannotSign(f"{SUMS}.asc does not verify as {key}'s")
    print(f"scripts/sign: {SUMS}.asc and {len(envelopes)} provenance envelopes, signed by {key}")


def main(arguments):
    if len(arguments) != 2 or not arguments[0]:
        print(USAGE, file=sys.stderr)
        return 2
    keyid, folder = arguments
    if not os.path.isfile(os.path.join(folder, SUMS)):
        print(f"scripts/sign: {folder!r} is no folder with {SUMS} in it\n{USAGE}",
              file=sys.stderr)
        return 2
    try:
        sign(keyid, folder)
    except CannotSign as refused:
        print(f"scripts/sign: gpg cannot sign with {keyid}: {refused}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(groups.run(main, sys.argv[1:]))
