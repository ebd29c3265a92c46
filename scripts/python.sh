# shellcheck shell=sh
# Sourced by the scripts that are Python (scripts/test, run, fresh...), in
# POSIX sh: python3 and apt's reader of Debian's data (python3-apt), which
# the scripts import, installed as root where either is missing (a fresh
# minimal Debian), then the script's NAME.py in its place, with its
# arguments.
if [ ! -x /usr/bin/python3 ] || ! ls /usr/lib/python3/dist-packages/apt_pkg.*.so \
    >/dev/null 2>&1; then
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
fi
# INT and TERM held back until the script takes them (groups.run): one that
# came while Python starts would be lost in its start-up, or break it.
exec env --block-signal=INT,TERM /usr/bin/python3 "$0.py" "$@"
