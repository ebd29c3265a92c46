# shellcheck shell=bash
# Sourced by the scripts: the tables of cmake/ (builds.txt, debian.txt,
# architectures.txt, debian-packages.txt), read by field and keys; the
# builds that a Debian release runs; the Debian packages that each needs,
# and how to install them.

tables=$(cd "$(dirname "${BASH_SOURCE[0]}")/../cmake" && pwd)

# The tables, as HACKING.md's "Tables" says they are read, by the same
# rules as CMake's tarrion_row and Python's row. TABLE is a name of cmake/
# or a file's path. Each is read once, into cells, when first asked for in
# this shell; cmake/'s are read as this file is sourced, so that the
# subshells of $(field ...) find them read.
declare -A cells=() table_keys=() table_header=()

# read_table TABLE: TABLE's rows into cells[TABLE:KEY:COLUMN], its keys in
# order into table_keys[TABLE], its columns into table_header[TABLE].
read_table() {
    local table=$1 file=$1 header=() row i last keys=() cell
    [[ $file == /* ]] || file=$tables/$file.txt
    while read -r -a row; do
        if ((${#row[@]} == 0)) || [[ ${row[0]} == \#* ]]; then
            continue
        elif ((${#header[@]} == 0)); then
            header=("${row[@]}")
            last=$((${#header[@]} - 1))
            continue
        fi
        keys+=("${row[0]}")
        for i in "${!header[@]}"; do
            cell=$table:${row[0]}:${header[i]}
            if ((i >= ${#row[@]})); then
                cells[$cell]=
            elif ((i == last)); then
                cells[$cell]="${row[*]:i}"
            else
                cells[$cell]=${row[i]}
            fi
        done
        # A row short of its columns is marked, for field to refuse.
        ((${#row[@]} >= ${#header[@]})) || cells[$table:${row[0]}:]=short
    done <"$file"
    table_keys[$table]="${keys[*]}"
    table_header[$table]="${header[*]}"
}

# field TABLE KEY COLUMN: what the row of TABLE whose first column is KEY
# holds under COLUMN, as its header names the columns; the last column
# holds the rest of the row. Fails where there is no such row or column.
field() {
    local table=$1 key=$2 column=$3
    [[ -n ${table_keys[$table]+read} ]] || read_table "$table"
    if [[ " ${table_keys[$table]} " != *" $key "* ]]; then
        echo "$table has no row $key" >&2
        return 1
    elif [[ -n ${cells[$table:$key:]+short} ]]; then
        echo "$table: the row $key has fewer fields than its columns" >&2
        return 1
    elif [[ -z ${cells[$table:$key:$column]+found} ]]; then
        echo "$table has no column $column" >&2
        return 1
    fi
    echo "${cells[$table:$key:$column]}"
}

# keys TABLE: the first column of each row of TABLE, a line each.
keys() {
    [[ -n ${table_keys[$1]+read} ]] || read_table "$1"
    local listed
    read -r -a listed <<<"${table_keys[$1]}"
    ((${#listed[@]} == 0)) || printf '%s\n' "${listed[@]}"
}

# rows TABLE: every row of TABLE, a line for each column: KEY COLUMN VALUE.
rows() {
    local key column value
    [[ -n ${table_keys[$1]+read} ]] || read_table "$1"
    for key in $(keys "$1"); do
        for column in ${table_header[$1]}; do
            value=$(field "$1" "$key" "$column") || return 1
            echo "$key $column $value"
        done
    done
}

for table in "$tables"/*.txt; do
    table=${table##*/}
    read_table "${table%.txt}"
done
unset table

# this_debian: the number of the Debian release at hand (12 of 12.8);
# empty on testing, which has none.
this_debian() {
    local version
    version=$(cat /etc/debian_version 2>/dev/null) || version=
    [[ $version =~ ^[0-9]+ ]] && echo "${BASH_REMATCH[0]}"
}

# release_debian: the number of the Debian release that makes the release,
# the last of cmake/debian.txt; oldest_debian: that of the oldest toolchain
# proven, the first.
release_debian() {
    keys debian | tail -n 1
}
oldest_debian() {
    keys debian | head -n 1
}

# The builds of cmake/builds.txt: each row is one, but for a row whose
# arch is each, which is one for each architecture of
# cmake/architectures.txt that is compiled for, not natively: NAME-ARCH.
# shared/tables.py's builds reads them alike.

# builds: every build's name, a line each.
builds() {
    local name arch
    for name in $(keys builds); do
        if [[ $(field builds "$name" arch) == each ]]; then
            for arch in $(keys architectures); do
                [[ $(field architectures "$arch" compile) == native ]] || echo "$name-$arch"
            done
        else
            echo "$name"
        fi
    done
}

# build_field BUILD COLUMN: what cmake/builds.txt says of BUILD under
# COLUMN. A build of each architecture has its architecture as its arch,
# begins no earlier than it, and needs its parts too. Its makes, with
# commas, names each kind of package (cmake/package-kinds.txt) for itself,
# the name of a platform standing for every kind of that platform.
build_field() {
    local build=$1 column=$2 value
    value=$(build_column "$build" "$column") || return 1
    [[ $column != makes ]] || value=$(kinds_of "$value" "$(build_column "$build" arch)")
    echo "$value"
}

# kinds_of MAKES ARCH: the kinds of package of a builds.txt makes, with
# commas, each platform's name replaced by its kinds, but for those that
# ARCH (- for the one compiled natively) has no name for: the column of
# cmake/architectures.txt named for the kind, where it has one, is -.
kinds_of() {
    local makes=$1 arch=$2 word words kind kinds=()
    if [[ $arch == - ]]; then
        for arch in $(keys architectures); do
            [[ $(field architectures "$arch" compile) != native ]] || break
        done
    fi
    IFS=, read -r -a words <<<"$makes"
    for word in "${words[@]}"; do
        for kind in $(keys package-kinds); do
            [[ $kind == "$word" || $(field package-kinds "$kind" platform) == "$word" ]] ||
                continue
            [[ $kind == "$word" || $(field architectures "$arch" "$kind" 2>/dev/null) != - ]] ||
                continue
            kinds+=("$kind")
        done
    done
    ((${#kinds[@]})) || kinds=(-)
    (IFS=, && echo "${kinds[*]}")
}

# build_column BUILD COLUMN: build_field's value, as the table has it.
build_column() {
    local build=$1 column=$2 name arch value compile
    if field builds "$build" "$column" 2>/dev/null; then
        return 0
    fi
    for name in $(keys builds); do
        arch=${build#"$name"-}
        [[ $arch != "$build" && $(field builds "$name" arch) == each ]] || continue
        compile=$(field architectures "$arch" compile 2>/dev/null) || continue
        [[ $compile != native ]] || continue
        value=$(field builds "$name" "$column")
        case $column in
        arch) value=$arch ;;
        first) value=$(printf '%s\n' "$value" "$(field architectures "$arch" first)" |
            sort -n | tail -n 1) ;;
        parts) [[ $(field architectures "$arch" parts) == - ]] ||
            value+=" $(field architectures "$arch" parts)" ;;
        esac
        echo "$value"
        return 0
    done
    echo "cmake/builds.txt has no build $build" >&2
    return 1
}

# runs_on BUILD NUMBER: whether Debian NUMBER is one that runs BUILD.
runs_on() {
    local first last
    first=$(build_field "$1" first) && last=$(build_field "$1" last) || return 1
    # No number (Debian testing) runs nothing; a last of - is no limit.
    [[ $2 =~ ^[0-9]+$ ]] || return 1
    (($2 >= first)) || return 1
    [[ $last == - ]] || (($2 <= last))
}

# runnable_builds: the builds that this Debian runs, a name a line.
runnable_builds() {
    local build debian
    debian=$(this_debian)
    for build in $(builds); do
        if runs_on "$build" "$debian"; then
            echo "$build"
        fi
    done
}

# release_builds: the builds whose packages make the release: those that
# make packages on the Debian that makes it, a name a line.
release_builds() {
    local build debian
    debian=$(release_debian)
    for build in $(builds); do
        if [[ $(build_field "$build" makes) != - ]] && runs_on "$build" "$debian"; then
            echo "$build"
        fi
    done
}

# needs_of BUILD: the Debian packages that BUILD needs, a name a line.
needs_of() {
    local arch parts
    arch=$(build_field "$1" arch) && parts=$(build_field "$1" parts) || return 1
    read -r -a parts <<<"$parts"
    debian_packages "$arch" "${parts[@]}"
}

# debian_packages ARCH PART...: the Debian packages of those parts, as this
# Debian names them, for a build of that architecture (- for this
# machine's). A part that only a later Debian has gives none, and so does
# one that names the gcc of a Debian that cmake/debian.txt does not know
# (scripts/test says so).
debian_packages() {
    local arch=$1 triplet part from names gcc debian group
    shift
    [[ $arch != - ]] || arch=$(dpkg --print-architecture)
    debian=$(this_debian)
    triplet=$(field architectures "$arch" triplet) || return 1
    gcc=$(field debian "$debian" gcc 2>/dev/null) || gcc=
    for part in "$@"; do
        # A group of parts stands for its parts.
        if group=$(field part-groups "$part" parts 2>/dev/null); then
            read -r -a group <<<"$group"
            debian_packages "$arch" "${group[@]}" || return 1
            continue
        fi
        from=$(field debian-packages "$part" from) || return 1
        # A part from a later Debian (or one on testing, which has no
        # number) is left out.
        if [[ $from != - ]]; then
            [[ -n $debian ]] || continue
            ((debian >= from)) || continue
        fi
        names=$(field debian-packages "$part" packages)
        [[ -n $gcc || $names != *\{gcc\}* ]] || continue
        names=${names//\{gcc\}/$gcc}
        names=${names//\{triplet\}/$triplet}
        names=${names//\{arch\}/$arch}
        read -r -a names <<<"$names"
        printf '%s\n' "${names[@]}"
    done
}

# missing NAME...: prints those not installed. A NAME without an
# architecture is the native one's, not another's that is installed beside
# it (musl-dev:arm64 is no musl-dev); and any NAME is there as NAME of the
# architecture all (linux-libc-dev:i386, from Debian 13).
missing() {
    local p q native name status
    local -A installed=()
    native=$(dpkg --print-architecture)
    # What is installed, asked once: each query reads dpkg's whole database.
    # shellcheck disable=SC2016
    while read -r name status; do
        [[ $status != installed ]] || installed[$name]=1
    done < <(dpkg-query -W -f='${Package}:${Architecture} ${db:Status-Status}\n' 2>/dev/null)
    for p in "$@"; do
        q=$p
        [[ $q == *:* ]] || q+=":$native"
        [[ -n ${installed[$q]+yes} || -n ${installed[${p%%:*}:all]+yes} ]] || echo "$p"
    done
}

# fetch_lists LOG: as root, the package lists, where apt has none (a fresh
# system): without them apt knows no package.
fetch_lists() {
    [[ $(id -u) -eq 0 ]] || return 0
    # Any list fetched at all is a file of this pattern.
    ! compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null || return 0
    apt-get update >"$1" 2>&1 || grep -E '^E:' "$1" >&2
}

# apt_install LOG NAME...: as root, installs in one go those of the
# packages that are missing (apt's output in LOG, shown if apt fails).
# Prints what stays missing, with the commands that would install it, and
# returns 1 if anything does.
apt_install() {
    local log=$1 arch lacking p fetch=false
    shift
    mapfile -t lacking < <(missing "$@")
    ((${#lacking[@]})) || return 0
    if [[ $(id -u) -eq 0 ]]; then
        # A new architecture's packages are in no list fetched before it.
        for arch in $(foreign_architectures "${lacking[@]}"); do
            if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
                dpkg --add-architecture "$arch"
                fetch=true
            fi
        done
        echo "installing ${#lacking[@]} Debian packages and what they need" \
            "(apt's output: $log)" >&2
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

# foreign_architectures NAME...: the architectures that those packages'
# names ask for (libc6:i386 asks for i386), a name a line.
foreign_architectures() {
    local p
    for p in "$@"; do
        [[ $p != *:* ]] || echo "${p##*:}"
    done | sort -u
}

# install_commands NAME...: the commands that root runs to install those
# packages, a line each, as they are to be pasted.
install_commands() {
    local arch
    for arch in $(foreign_architectures "$@"); do
        echo "  dpkg --add-architecture $arch"
    done
    echo "  apt-get update && apt-get install --no-install-recommends $*"
}

# end_groups PGID...: ends those process groups, as an interrupt ends what
# a script started: TERM to each, then a wait until every process of each
# has ended, for a shell ends at once while what it ran may still be
# cleaning up (mmdebstrap removing its system). What is left after 60 s is
# killed.
end_groups() {
    local pgid tries
    for pgid in "$@"; do
        kill -TERM -- "-$pgid" 2>/dev/null
    done
    wait
    for pgid in "$@"; do
        tries=0
        while kill -0 -- "-$pgid" 2>/dev/null; do
            tries=$((tries + 1))
            ((tries != 300)) || kill -KILL -- "-$pgid" 2>/dev/null
            sleep 0.2
        done
    done
}

# every_build: each build and column, a line each, BUILD COLUMN VALUE.
every_build() {
    local build column
    for build in $(builds); do
        for column in preset arch first last makes parts; do
            echo "$build $column $(build_field "$build" "$column")"
        done
    done
}

# Run, not sourced, for the test that holds the readers to one another:
# scripts/deps.sh rows FILE, or scripts/deps.sh builds.
if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
    case ${1:-} in
    rows) rows "$2" ;;
    builds) every_build ;;
    esac
fi
