# shellcheck shell=bash
# Sourced by the developer scripts: the Debian packages each part of the
# build needs, and how to get them.

# The lists are read by the scripts that source this file.
# shellcheck disable=SC2034

packages_build=(cmake g++ make)
packages_tests=(python3 libgtest-dev libbenchmark-dev strace clang-format
    clang-tidy shellcheck python3-pyflakes git)
packages_windows=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 googletest wine wine32:i386
    python3-pefile gcc libc6-dev-i386 lib32gcc-12-dev linux-libc-dev:i386)
packages_fuzz=(clang libclang-rt-14-dev)
# The other Debian architectures. The cross compilers conflict with
# gcc-multilib, not with the versioned multilib packages. libc6:ARCH is what
# dpkg-shlibdeps reads the target's C library from.
packages_i386=(gcc-12-multilib g++-12-multilib googletest libc6:i386)
packages_arm64=(g++-aarch64-linux-gnu qemu-user-static googletest libc6:arm64)
packages_armhf=(g++-arm-linux-gnueabihf qemu-user-static googletest libc6:armhf)
packages_packaging=(mandoc lintian dpkg-dev file)

# missing_packages NAME...: prints those not installed.
missing_packages() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q ' installed$' || echo "$p"
    done
}

# install_packages NAME...: installs the missing ones when root on Debian;
# otherwise only names them. Returns 1 if any stay missing.
install_packages() {
    command -v dpkg-query >/dev/null || { echo "not a Debian system: install $*" >&2; return 1; }
    local missing
    mapfile -t missing < <(missing_packages "$@")
    ((${#missing[@]})) || return 0
    if [[ $(id -u) -ne 0 ]] || ! command -v apt-get >/dev/null; then
        echo "missing Debian packages (run as root to install them): ${missing[*]}" >&2
        return 1
    fi
    local arch
    for arch in $(printf '%s\n' "${missing[@]}" | grep -o ':[a-z0-9]*$' | tr -d : | sort -u); do
        if [[ $arch != "$(dpkg --print-architecture)" ]] &&
            ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
            dpkg --add-architecture "$arch"
            apt_updated=false
        fi
    done
    if [[ ${apt_updated:-false} != true ]]; then
        apt-get update -q
        apt_updated=true
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}
