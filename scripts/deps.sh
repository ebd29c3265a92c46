# shellcheck shell=bash
# Sourced by the developer scripts: every Debian package that a part of the
# build needs, and how to get them on the release at hand.

# The package table, a part and its packages a line, and the Linux
# architectures, whose cross builds need a part each.
package_table=$(grep -v '^#' "$(dirname "${BASH_SOURCE[0]}")/../cmake/packages.txt")
architectures=$(grep -v '^#' "$(dirname "${BASH_SOURCE[0]}")/../cmake/architectures.txt")

# cross_parts: each cross build's part, as a row of the package table: its
# architecture, then g++-TRIPLET and musl-dev:ARCH.
cross_parts() {
    local arch triplet qemu
    while read -r arch triplet _ qemu _; do
        [[ $qemu == - ]] || echo "$arch g++-$triplet musl-dev:$arch"
    done <<<"$architectures"
}

# The parts each preset needs, in groups that several share.
tests="python gtest benchmark strace git"
lint="tidy format shellcheck pyflakes"
# Debian 11 has no rpmlint: its run (scripts/test-debian) makes no RPM.
deb_packaging="mandoc lintian"
packaging="$deb_packaging rpm rpmlint"

# preset_parts PRESET: the parts that PRESET needs. A Linux architecture's
# build needs the part named for it, and qemu-user to run it.
preset_parts() {
    case $1 in
    default) echo "build $tests $lint $packaging musl gpg" ;;
    windows-x86) echo "build $tests $lint wine wine32 pefile msi mingw32 m32 gtest-src" ;;
    windows-x64) echo "build $tests $lint wine pefile msi mingw64 gtest-src" ;;
    sanitize) echo "build $tests" ;;
    fuzz) echo "build python fuzz" ;;
    linux-i386) echo "build $tests $packaging m32 i386 gtest-src" ;;
    linux-*) echo "build $tests $packaging ${1#linux-} qemu gtest-src" ;;
    *) return 1 ;;
    esac
}

# The Debian suite that can build every preset, where scripts/release
# makes the release when the host's cannot.
# shellcheck disable=SC2034
full_suite=trixie

# The presets that a Debian cannot run, by its major version.
# Debian 12 has no musl for riscv64, and its qemu-user (7.2) aborts every
# dynamically linked ppc64el program ("stack smashing detected"). A later
# Debian's run (scripts/test --debian) proves them.
# shellcheck disable=SC2034
declare -A debian_lacks=(
    [12]="linux-ppc64el linux-riscv64"
)

# list_presets KIND: the names of the presets of KIND, as CMake lists them.
list_presets() {
    local line
    cmake --list-presets="$1" | while read -r line; do
        [[ $line =~ ^\"([^\"]+)\" ]] || continue
        echo "${BASH_REMATCH[1]}"
    done
}

# every_part: each part of the package table and each cross build's,
# but mmdebstrap's and those of an architecture that this Debian cannot
# build: what every build here needs, without asking CMake.
every_part() {
    local part
    while read -r part _; do
        [[ $part == mmdebstrap || " ${debian_lacks[$(debian_release)]:-} " == *" linux-$part "* ]] ||
            echo "$part"
    done <<<"$package_table"$'\n'"$(cross_parts)"
}

# debian_release: the major version of the Debian release at hand.
debian_release() {
    local v
    v=$(cat /etc/debian_version 2>/dev/null) || v=
    echo "${v%%.*}"
}

# major_version PACKAGE: the major version of the release's default
# compiler package (gcc 4:14.2.0-1 is 14, clang 1:19.0-63 is 19), from what
# is installed or else the package lists; empty if neither tells. gcc's
# run-time library, on every Debian system, is the default gcc's own.
major_version() {
    local v
    v=$(dpkg-query -W -f='${Version}' "$1" 2>/dev/null) || v=
    [[ -n $v ]] || v=$(apt-cache show --no-all-versions "$1" 2>/dev/null | sed -n 's/^Version: //p' | head -n 1)
    if [[ -z $v && $1 == gcc ]]; then
        v=$(dpkg-query -W -f='${Version}' libgcc-s1 2>/dev/null) || v=
    fi
    v=${v#*:}
    echo "${v%%.*}"
}

# packages PART...: the packages of those parts, with this Debian's names.
# A version that nothing here tells is named for what it stands for, as
# in libclang-rt-<clang-version>-dev.
packages() {
    local part row gcc clang names
    gcc=$(major_version gcc)
    clang=$(major_version clang)
    for part in "$@"; do
        row=$(grep -E "^$part " <<<"$package_table"$'\n'"$(cross_parts)") ||
            { echo "no part $part" >&2; return 1; }
        row=${row#"$part"}
        row=${row//\{gcc\}/${gcc:-<gcc-version>}}
        row=${row//\{clang\}/${clang:-<clang-version>}}
        read -ra names <<<"$row"
        printf '%s\n' "${names[@]}"
    done
}

# missing_packages NAME...: prints those not installed. A NAME without an
# architecture is the native one's, not another's that is installed beside
# it (musl-dev:arm64 is no musl-dev); and any NAME is there as NAME of the
# architecture all (linux-libc-dev:i386, from Debian 13).
missing_packages() {
    local p q native
    native=$(dpkg --print-architecture 2>/dev/null)
    for p in "$@"; do
        q=$p
        [[ $q == *:* ]] || q+=":$native"
        dpkg-query -W -f='${Status}\n' "$q" 2>/dev/null | grep -q ' installed$' ||
            dpkg-query -W -f='${Status} ${Architecture}\n' "${p%%:*}" 2>/dev/null |
            grep -q ' installed all$' || echo "$p"
    done
}

# missing_parts PART...: prints the packages of those parts not installed.
missing_parts() {
    local names
    mapfile -t names < <(packages "$@")
    missing_packages "${names[@]}"
}

can_install() {
    [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null
}

# apt_quietly LOG COMMAND...: runs an apt command with its output in LOG,
# shown only if it fails.
apt_quietly() {
    local log=$1
    shift
    if ! DEBIAN_FRONTEND=noninteractive "$@" >"$log" 2>&1; then
        cat "$log" >&2
        echo "failed: $*" >&2
        return 1
    fi
}

# apt_update LOG [NAME...]: the package lists, after adding any foreign
# architecture that the names need.
apt_update() {
    local log=$1 arch
    shift
    for arch in $(printf '%s\n' "$@" | grep -o ':[a-z0-9]*$' | tr -d : | sort -u); do
        if [[ $arch != "$(dpkg --print-architecture)" ]] &&
            ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
            dpkg --add-architecture "$arch"
        fi
    done
    apt_quietly "$log" apt-get update
}

# install WHO LOG PART...: as root, installs in one go what those parts
# need and lack (apt's output in LOG, shown if apt fails), else part by
# part, so that one that cannot be installed keeps no other out. Prints
# what stays missing, and returns 1 if anything does.
install() {
    local who=$1 log=$2 missing absent=() p part before=
    shift 2
    mapfile -t missing < <(missing_parts "$@")
    ((${#missing[@]})) || return 0
    if can_install && apt_update "$log" "${missing[@]}"; then
        mapfile -t missing < <(missing_parts "$@")
        for p in "${missing[@]}"; do
            apt-cache show --no-all-versions "$p" >/dev/null 2>&1 || absent+=("$p")
        done
        ((${#absent[@]})) && echo "$who: this Debian has no package ${absent[*]}" >&2
        mapfile -t missing < <(printf '%s\n' "${missing[@]}" | grep -vxF -f <(printf '%s\n' "${absent[@]}" ""))
        if ((${#missing[@]})); then
            echo "$who: installing ${#missing[@]} Debian packages and what they need" >&2
            before=$(dpkg-query -W -f='.\n' | wc -l)
            if ! apt_get_install "$log" "${missing[@]}"; then
                echo "$who: they cannot all be installed together; installing part by part" >&2
                for part in "$@"; do
                    mapfile -t missing < <(missing_parts "$part")
                    ((${#missing[@]})) || continue
                    if ! apt_get_install "$log" "${missing[@]}"; then
                        echo "$who: cannot install ${missing[*]}:" >&2
                        grep -E '^E:' "$log" >&2
                    fi
                done
            fi
        fi
    fi
    # What they pulled in counted: the number that costs.
    [[ -z $before ]] ||
        echo "$who: installed $(($(dpkg-query -W -f='.\n' | wc -l) - before)) Debian packages in all" >&2
    mapfile -t missing < <(missing_parts "$@")
    if ((${#missing[@]})); then
        printf '%s\n' "${missing[@]}"
        return 1
    fi
}

# install_commands NAME...: what root would paste to install those
# packages: `dpkg --add-architecture` for each foreign architecture, then
# `apt-get update` and one `apt-get install` of the names this Debian has
# (checked with `apt-get install -s` where apt can); a name whose version
# nothing here tells is said in words after them.
install_commands() {
    local arch names=() unknown=() p native lists=false added=true
    native=$(dpkg --print-architecture 2>/dev/null)
    # The package lists, which a fresh minimal system has not: apt knows
    # only what is installed until apt-get update.
    compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null && lists=true
    for p in "$@"; do
        if [[ $p == *"<"* ]]; then
            unknown+=("$p")
        elif ! $lists || apt-cache show --no-all-versions "$p" >/dev/null 2>&1; then
            names+=("$p")
        fi
    done
    for arch in $(printf '%s\n' "${names[@]}" | grep -o ':[a-z0-9]*$' | tr -d : | sort -u); do
        [[ $arch == "$native" ]] || dpkg --print-foreign-architectures | grep -qx "$arch" ||
            { echo "  dpkg --add-architecture $arch" && added=false; }
    done
    if ((${#names[@]})); then
        echo "  apt-get update"
        echo "  apt-get install --no-install-recommends ${names[*]}"
        if $lists && $added &&
            ! apt-get install -s -q --no-install-recommends "${names[@]}" >/dev/null 2>&1; then
            echo "  which apt-get install -s says cannot be done here:"
            apt-get install -s -q --no-install-recommends "${names[@]}" 2>&1 | grep -E '^E:' | sed 's/^/    /'
        fi
    fi
    if ((${#unknown[@]})); then
        echo "  and then ${unknown[*]//<clang-version>/N}, N being clang's major version (apt-cache show clang)"
    fi
}

# say_missing WHO WHY NAME...: the missing packages, and the commands that
# install them.
say_missing() {
    local who=$1 why=$2
    shift 2
    echo "$who: missing Debian packages ($why); as root:"
    install_commands "$@"
} >&2

# apt_get_install LOG NAME...
apt_get_install() {
    local log=$1
    shift
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@" >"$log" 2>&1
}
