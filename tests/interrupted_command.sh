#!/bin/sh
# interrupted_command.sh SECONDS: what check_fresh.py runs in a fresh
# system. It says that it is under way and waits, as a build does, beside a
# sleep of SECONDS that ignores Ctrl-C and TERM, as a server left running
# would.
(trap '' INT TERM && exec sleep "$1") &
echo under way
wait
