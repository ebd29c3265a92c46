# shellcheck shell=bash
# Sourced by the scripts: the builds that this Debian can run, the packages
# each needs, and how to install them, read from cmake/builds.txt,
# architectures.txt and packages.txt.

data=$(dirname "${BASH_SOURCE[0]}")/../cmake
table() { grep -v '^#' "$data/$1.txt"; }

# debian_release: the major version of the Debian release at hand.
debian_release() {
    local v
    v=$(cat /etc/debian_version 2>/dev/null) || v=
    echo "${v%%.*}"
}

# runs_here FROM TO: whether this Debian is within FROM to TO (- for any).
runs_here() {
    local here
    here=$(debian_release)
    [[ $here =~ ^[0-9]+$ ]] && ((here >= $1)) && { [[ $2 == - ]] || ((here <= $2)); }
}

# builds [all]: the builds that this Debian can run, a name a line; with
# all, those of every Debian.
builds() {
    local name from to arch native
    native=$(dpkg --print-architecture)
    while read -r name from to _; do
        [[ ${1:-} == all ]] || runs_here "$from" "$to" || continue
        [[ $name == linux ]] || { echo "$name" && continue; }
        while read -r arch _ _ _ _ from _; do
            [[ $arch == "$native" ]] || { [[ ${1:-} != all ]] && ! runs_here "$from" -; } ||
                echo "linux-$arch"
        done < <(table architectures)
    done < <(table builds)
}

# packaged: every build that makes packages, on any Debian, a name a line.
packaged() {
    local presets build
    presets=$(cmake --list-presets=package 2>/dev/null | grep -o '^ *"[^"]*"' | tr -d '"' | xargs)
    presets=" $presets "
    for build in $(builds all); do
        [[ $presets == *" ${build%%-*} "* || $presets == *" $build "* ]] && echo "$build"
    done
}

# build_packages BUILD: the Debian packages that BUILD needs, a name a line.
build_packages() {
    local build=$1 arch=${1#linux-} parts triplet row
    if [[ $build == linux-* ]]; then
        parts=$(table builds | awk '$1 == "linux" { $1 = $2 = $3 = ""; print }')
        row=$(table architectures | awk -v a="$arch" '$1 == a')
        triplet=$(awk '{ print $2 }' <<<"$row")
        parts+=" $(awk '{ $1 = $2 = $3 = $4 = $5 = $6 = ""; print }' <<<"$row")"
    else
        parts=$(table builds | awk -v b="$build" '$1 == b { $1 = $2 = $3 = ""; print }')
        arch=$(dpkg --print-architecture) triplet=
    fi
    read -ra parts <<<"$parts"
    packages "$arch" "$triplet" "${parts[@]/#-/}"
}

# packages ARCH TRIPLET PART...: the packages of those parts, with this
# Debian's versions and that architecture's names.
packages() {
    local arch=$1 triplet=$2 part row name gcc
    shift 2
    gcc=$(gcc_version)
    for part in "$@"; do
        [[ -n $part ]] || continue
        row=$(table packages | awk -v p="$part" '$1 == p || index($1, p "@") == 1')
        [[ -n $row ]] || { echo "cmake/packages.txt has no part $part" >&2 && return 1; }
        name=${row%%[[:space:]]*} row=${row#*[[:space:]]}
        [[ $name != *@* ]] || runs_here "${name#*@}" - || continue
        row=${row//\{gcc\}/${gcc:-<gcc-version>}}
        row=${row//\{triplet\}/$triplet}
        row=${row//\{arch\}/$arch}
        read -ra row <<<"$row"
        printf '%s\n' "${row[@]}"
    done
}

# gcc_version: the major version of the release's own gcc (gcc
# 4:14.2.0-1 is 14), installed or in the package lists; where neither
# tells (a bare system has no lists), its runtime's, which every system
# has (libgcc-s1 14.2.0-19).
gcc_version() {
    local v
    v=$(dpkg-query -W -f='${Version}' gcc 2>/dev/null) || v=
    if [[ -z $v ]]; then
        v=$(apt-cache show --no-all-versions gcc 2>/dev/null | sed -n 's/^Version: //p' | head -n 1)
    fi
    [[ -n $v ]] || v=$(dpkg-query -W -f='${Version}' libgcc-s1 2>/dev/null) || v=
    v=${v#*:}
    echo "${v%%.*}"
}

# missing NAME...: prints those not installed. A NAME without an
# architecture is the native one's, not another's that is installed beside
# it (musl-dev:arm64 is no musl-dev); and any NAME is there as NAME of the
# architecture all (linux-libc-dev:i386, from Debian 13).
missing() {
    local p q native
    native=$(dpkg --print-architecture)
    for p in "$@"; do
        q=$p
        [[ $q == *:* ]] || q+=":$native"
        dpkg-query -W -f='${Status}\n' "$q" 2>/dev/null | grep -q ' installed$' ||
            dpkg-query -W -f='${Status} ${Architecture}\n' "${p%%:*}" 2>/dev/null |
            grep -q ' installed all$' || echo "$p"
    done
}

# lists LOG: as root, the package lists, where apt has none (a fresh
# system): without them no version can be told.
lists() {
    [[ $(id -u) -eq 0 ]] && ! compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null || return 0
    apt-get update >"$1" 2>&1 || grep -E '^E:' "$1" >&2
}

# install LOG NAME...: as root, installs in one go those of the packages
# that are missing (apt's output in LOG, shown if apt fails). Prints what
# stays missing, with the commands that would install it, and returns 1 if
# anything does.
install() {
    local log=$1 arch lacking p fetch=false
    shift
    mapfile -t lacking < <(missing "$@")
    ((${#lacking[@]})) || return 0
    if [[ $(id -u) -eq 0 ]]; then
        # A new architecture's packages are in no list fetched before it.
        for arch in $(printf '%s\n' "${lacking[@]}" | grep -o ':[a-z0-9]*$' | tr -d : | sort -u); do
            dpkg --print-foreign-architectures | grep -qx "$arch" ||
                { dpkg --add-architecture "$arch" && fetch=true; }
        done
        echo "installing ${#lacking[@]} Debian packages and what they need (apt's output: $log)" >&2
        export DEBIAN_FRONTEND=noninteractive
        # Runs side by side (CI's) wait for each other's apt.
        local apt=(apt-get -o DPkg::Lock::Timeout=600 -y -q --no-install-recommends)
        # The lists fetched again only where they lack an architecture, or
        # are too old for what is asked.
        if $fetch || ! "${apt[@]}" install "${lacking[@]}" >>"$log" 2>&1; then
            apt-get update >>"$log" 2>&1 || grep -E '^E:' "$log" >&2
            if ! "${apt[@]}" install "${lacking[@]}" >>"$log" 2>&1; then
                # One at a time, so that one that cannot be had keeps no other out.
                for p in "${lacking[@]}"; do
                    "${apt[@]}" install "$p" >>"$log" 2>&1 ||
                        echo "cannot install $p: $(grep -E '^E:' "$log" | tail -n 1)" >&2
                done
            fi
        fi
        mapfile -t lacking < <(missing "$@")
        ((${#lacking[@]})) || return 0
    fi
    echo "missing Debian packages; as root:" >&2
    install_commands "${lacking[@]}" >&2
    return 1
}

# install_commands NAME...: the commands that root runs to install those
# packages, a line each, as they are to be pasted.
install_commands() {
    local arch
    for arch in $(printf '%s\n' "$@" | grep -o ':[a-z0-9]*$' | tr -d : | sort -u); do
        echo "  dpkg --add-architecture $arch"
    done
    echo "  apt-get update && apt-get install --no-install-recommends $*"
}
