# shellcheck shell=sh
# Sourced by the scripts that are Python (scripts/test, run, fresh...), in
# POSIX sh: python3 and apt's reader of Debian's data (python3-apt), which
# the scripts import, installed as root where either is missing (a fresh
# minimal Debian), then the script's NAME.py in its place, with its
# arguments.
# Builtins alone, up to the exec: a shell that waits for a command when an
# INT comes to it alone runs on once the command ends, the INT lost.
apt_pkg=
for found in /usr/lib/python3/dist-packages/apt_pkg.*.so; do
    [ -e "$found" ] && apt_pkg=$found
done
if [ ! -x /usr/bin/python3 ] || [ -z "$apt_pkg" ]; then
    # Here commands run, so INT and TERM are taken to end the shell as
    # they would have.
    trap 'exit 130' INT
    trap 'exit 143' TERM
    if [ "$(id -u)" -ne 0 ]; then
        printf '%s\n' "$0 needs python3 and python3-apt; as root:" \
            "apt-get update && apt-get install --no-install-recommends python3 python3-apt" >&2
        exit 1
    fi
    printf '%s\n' "$0: installing python3 and python3-apt first" >&2
    # The lists first, whatever apt has: a fresh system has none.
    apt-get -q update >/dev/null || exit 1
    DEBIAN_FRONTEND=noninteractive apt-get -q -y --no-install-recommends \
        install python3 python3-apt >/dev/null || exit 1
    trap - INT TERM
fi
# INT and TERM held back until the script takes them (groups.run): one that
# came while Python starts would be lost in its start-up, or break it.
exec env --block-signal=INT,TERM /usr/bin/python3 "$0.py" "$@"
