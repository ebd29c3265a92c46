#!/usr/bin/env python3
"""Checks what a user installs: the install tree, the .deb, the .tar.gz, the
RPM, the Arch Linux package, the .zip and the MSI.

    check_package.py install BUILD_DIR --cmake CMAKE [--emulator=WORD...]
    check_package.py deb BUILD_DIR --packages DIR --lintian LINTIAN --readelf READELF --arch ARCH
                     --version X.Y.Z [--emulator=WORD...]
    check_package.py msi BUILD_DIR --packages DIR --cpack CPACK --version X.Y.Z
                     --windows BUILD --program-files FOLDER --msi-platform PLATFORM
                     --msiinfo MSIINFO
                     --emulator=WINE --wine-boot LOADER --wineserver WINESERVER
    check_package.py tarball BUILD_DIR --packages DIR --readelf READELF --system SYSTEM
                     --version X.Y.Z --map LINK_MAP [--emulator=WORD...]
    check_package.py rpm BUILD_DIR --packages DIR --rpmlint RPMLINT --rpm RPM --rpm-arch ARCH
                     --version X.Y.Z [--emulator=WORD...]
    check_package.py pacman BUILD_DIR --packages DIR --pacman PACMAN --pacman-arch ARCH
                     --version X.Y.Z --epoch SECONDS [--emulator=WORD...]
    check_package.py pacman-planted BUILD_DIR --packages DIR --pacman-arch ARCH --cmake CMAKE
                     --cpack CPACK --unshare UNSHARE --mount MOUNT
    check_package.py tarball-run TARBALL [--emulator=WORD...]
    check_package.py fields BUILD_DIR --cmake CMAKE --cpack CPACK --rpm RPM
    check_package.py zip BUILD_DIR --packages DIR --version X.Y.Z --windows BUILD
                     --map LINK_MAP --emulator=WINE --wine-boot LOADER --wineserver WINESERVER
    check_package.py sbom BUILD_DIR --packages DIR --version X.Y.Z --epoch SECONDS
                     --generator GENERATOR=LINK_MAP... [--rpm RPM] [--msiextract MSIEXTRACT]

DIR holds the packages that the build's package step made (cpack). Each
check works in a folder of its own, and runs the command
from there, through the emulator if one is given (qemu-user for a foreign
Linux architecture, Wine for Windows). The tarball and the zip carry the
notices of every file of others' that the link map of their program shows
it was made of.

sbom checks the bill of materials beside each package against the schema
of its CycloneDX version, the package and the link map of its program
(the one that cmake/package-kinds.txt says each kind holds).

fields configures and packages the sources again, in a folder of its own,
with a description that holds what bash would read as more.
"""

import argparse
import sys
import tempfile

from package_common import FAULTS
from package_linux import (check_deb, check_fields, check_install, check_pacman,
                           check_pacman_planted, check_rpm, check_tarball, check_tarball_run)
from package_windows import check_msi, check_zip


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=("install", "deb", "zip", "msi", "tarball", "rpm",
                                         "pacman", "pacman-planted", "tarball-run", "sbom",
                                         "fields"))
    parser.add_argument("build")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--lintian", default="lintian")
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--rpmlint")
    parser.add_argument("--rpm")
    parser.add_argument("--rpm-arch")
    parser.add_argument("--pacman")
    parser.add_argument("--pacman-arch", help="the Arch Linux port's name for the architecture")
    parser.add_argument("--unshare")
    parser.add_argument("--mount")
    parser.add_argument("--arch")
    parser.add_argument("--system", help="the system that the packages are for, in their names")
    parser.add_argument("--version")
    parser.add_argument("--epoch", type=int, help="the release's time, in seconds since 1970")
    parser.add_argument("--windows", help="the Windows build, a row of cmake/windows.txt")
    parser.add_argument("--program-files", help="the MSI's Program Files folder")
    parser.add_argument("--msi-platform", help="the MSI's platform")
    parser.add_argument("--packages")
    parser.add_argument("--map")
    parser.add_argument("--msiextract")
    parser.add_argument("--msiinfo")
    parser.add_argument("--generator", action="append", metavar="GENERATOR=LINK_MAP",
                        help="a generator whose packages to check, and its program's link map")
    parser.add_argument("--emulator", action="append", default=[])
    parser.add_argument("--wine-boot")
    parser.add_argument("--wineserver")
    opts = parser.parse_args()
    checks = {"install": check_install, "deb": check_deb, "zip": check_zip,
              "tarball": check_tarball, "rpm": check_rpm, "msi": check_msi,
              "pacman": check_pacman, "pacman-planted": check_pacman_planted,
              "tarball-run": check_tarball_run, "fields": check_fields}
    if opts.what == "sbom":  # with CycloneDX's library, which only it needs
        from package_sbom import check_sbom
        checks["sbom"] = check_sbom
    with tempfile.TemporaryDirectory() as tmp:
        checks[opts.what](opts, tmp)
    if FAULTS:
        sys.exit(1)
    print(f"{opts.what}: ok")


if __name__ == "__main__":
    main()
