#!/usr/bin/env python3
"""The package URL of a Debian package, as the bills of materials
(cmake/notices.cmake) and the provenance (scripts/provenance.py) both name
one: pkg:deb/debian/NAME[@VERSION]?arch=ARCH[&distro=CODENAME], each part
percent-encoded (a version's epoch colon is %3A, its + is %2B).

    purl.py NAME ARCH [VERSION]

prints it, without a distro, as the bills of materials have it (cmake/notices.cmake,
and cmake/sbom.cmake for what a .deb depends on, of no version).
"""

import argparse
import os
import urllib.parse


def encoded(text):
    """TEXT percent-encoded, every byte but the unreserved letters, digits
    and - . _ ~, as UTF-8 (any bytes of an argument, as the file system's
    encoding gives them back)."""
    return urllib.parse.quote(os.fsencode(text), safe="")


def debian(name, version, arch, distro=None):
    """The package URL of the Debian package NAME at VERSION (None for
    any) for ARCH, its qualifiers in the order of their keys."""
    at = "" if version is None else f"@{encoded(version)}"
    qualifiers = [("arch", arch)] + ([("distro", distro)] if distro else [])
    query = "&".join(f"{key}={encoded(value)}" for key, value in qualifiers)
    return f"pkg:deb/debian/{encoded(name)}{at}?{query}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("name")
    parser.add_argument("arch")
    parser.add_argument("version", nargs="?")
    opts = parser.parse_args()
    if "" in (opts.name, opts.arch, opts.version):
        parser.error("a package URL's name, architecture and version are not empty")
    print(debian(opts.name, opts.version, opts.arch))


if __name__ == "__main__":
    main()
