# shellcheck shell=bash
# Sourced by the developer scripts: every Debian package that a part of the
# build needs, and how to get them on the release at hand.

# Each package once, after the part that needs it. {gcc} and {clang} stand
# for the major version of the release's own gcc and clang: the 32-bit
# multilib must match the gcc it extends (the unversioned gcc-multilib
# conflicts with the cross compilers), and libFuzzer's runtime the clang.
package_table="
build     cmake g++ make
tests     python3 libgtest-dev libbenchmark-dev strace git
lint      clang-format clang-tidy shellcheck python3-pyflakes
packaging mandoc lintian dpkg-dev file
gtest-src googletest
m32       gcc-{gcc}-multilib linux-libc-dev:i386
i386      g++-{gcc}-multilib libc6:i386
windows   wine python3-pefile
win32     g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine32:i386
win64     g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
fuzz      clang libclang-rt-{clang}-dev
qemu      qemu-user-static
arm64     g++-aarch64-linux-gnu libc6:arm64
armhf     g++-arm-linux-gnueabihf libc6:armhf
release   mmdebstrap
"

# The parts each preset needs.
# shellcheck disable=SC2034 # read by the scripts that source this file
declare -A preset_parts=(
    [default]="build tests lint packaging"
    [windows-x86]="build tests lint windows win32 m32 gtest-src"
    [windows-x64]="build tests lint windows win64 gtest-src"
    [sanitize]="build tests"
    [fuzz]="build fuzz"
    [linux-i386]="build tests packaging m32 i386 gtest-src"
    [linux-arm64]="build tests packaging arm64 qemu gtest-src"
    [linux-armhf]="build tests packaging armhf qemu gtest-src"
)

# major_version PACKAGE: the major version of the release's default
# compiler package (gcc 4:14.2.0-1 is 14, clang 1:19.0-63 is 19).
major_version() {
    local v
    v=$(dpkg-query -W -f='${Version}' "$1" 2>/dev/null) || v=
    [[ -n $v ]] || v=$(apt-cache show --no-all-versions "$1" 2>/dev/null | sed -n 's/^Version: //p' | head -n 1)
    v=${v#*:}
    echo "${v%%.*}"
}

# packages PART...: the packages of those parts, with this release's names.
packages() {
    local part row gcc clang names
    gcc=$(major_version gcc)
    clang=$(major_version clang)
    for part in "$@"; do
        row=$(grep -E "^$part " <<<"$package_table") || { echo "no part $part" >&2; return 1; }
        row=${row#"$part"}
        row=${row//\{gcc\}/$gcc}
        row=${row//\{clang\}/$clang}
        read -ra names <<<"$row"
        printf '%s\n' "${names[@]}"
    done
}

# missing_packages NAME...: prints those not installed.
missing_packages() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q ' installed$' || echo "$p"
    done
}

apt_updated=false

# apt_update: once a run, after any foreign architecture that the missing
# packages need has been added.
apt_update() {
    local arch
    for arch in $(printf '%s\n' "$@" | grep -o ':[a-z0-9]*$' | tr -d : | sort -u); do
        if [[ $arch != "$(dpkg --print-architecture)" ]] &&
            ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
            dpkg --add-architecture "$arch"
            apt_updated=false
        fi
    done
    $apt_updated && return 0
    apt-get update -q
    apt_updated=true
}

# install_parts PART...: installs what those parts need and is missing,
# when root on Debian; otherwise only names it. A package this release does
# not have is named too. Returns 1 if anything stays missing.
install_parts() {
    command -v dpkg-query >/dev/null || { echo "not a Debian system: install the packages of $*" >&2; return 1; }
    local root=false wanted missing=() absent=() p
    [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null && root=true
    # Names that hold a version need the release's package lists first.
    if $root; then
        apt_update
    fi
    mapfile -t wanted < <(packages "$@")
    mapfile -t missing < <(missing_packages "${wanted[@]}")
    ((${#missing[@]})) || return 0
    if ! $root; then
        echo "missing Debian packages (run as root to install them): ${missing[*]}" >&2
        return 1
    fi
    apt_update "${missing[@]}"
    for p in "${missing[@]}"; do
        apt-cache show --no-all-versions "$p" >/dev/null 2>&1 || absent+=("$p")
    done
    if ((${#absent[@]})); then
        echo "this release has no Debian package ${absent[*]}" >&2
        return 1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# install_preset PRESET: install_parts for what PRESET needs.
install_preset() {
    local parts
    read -ra parts <<<"${preset_parts[$1]}"
    install_parts "${parts[@]}"
}
