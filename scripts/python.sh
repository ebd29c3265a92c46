# shellcheck shell=sh
# Sourced by the scripts that are Python (scripts/test, run, fresh...), in
# POSIX sh: python3, installed as root where it is missing (a fresh minimal
# Debian), then the script's NAME.py in its place, with its arguments.
if [ ! -x /usr/bin/python3 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        printf '%s\n' "$0 needs python3; as root:" \
            "apt-get install --no-install-recommends python3" >&2
        exit 1
    fi
    printf '%s\n' "$0: installing python3 first" >&2
    # A fresh system has no package lists, without which apt knows no package.
    if ! ls /var/lib/apt/lists/*_Packages* >/dev/null 2>&1; then
        apt-get -q update >/dev/null || exit 1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get -q -y --no-install-recommends install python3 \
        >/dev/null || exit 1
fi
# INT and TERM held back until the script takes them (groups.run): one that
# came while Python starts would be lost in its start-up, or break it.
exec env --block-signal=INT,TERM /usr/bin/python3 "$0.py" "$@"
