"""fresh_hook.py PLAN ROOT: scripts/fresh's customize hook, which
mmdebstrap runs once the system at ROOT is made: the clone and the files
put in it, each command of PLAN (a JSON file that scripts/fresh wrote) run
in turn in a container of the system, as given, and what they left
at the kept paths copied out. The first failed command's number and status,
or the container's failure, go to PLAN's result file; the hook itself
fails only where it could not do its part, for mmdebstrap to report."""

import json
import os
import shutil
import signal
import subprocess
import sys

# The container keeps the system's time zone (a bound /etc/localtime is a
# file that tzdata cannot replace), and registers with no systemd, which
# need not run.
MACHINE = ["systemd-nspawn", "--quiet", "--pipe", "--register=no", "--keep-unit",
           "--timezone=off", "--chdir=/src/tarrion"]
# The environment that CI gives: what a shell needs. env takes any word
# with a = for a variable, even after --, so the command's words go on
# through sh's "$@", which passes each on as it is and reads none of them.
ENVIRONMENT = ["env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root",
               "LANG=C.UTF-8", "TERM=dumb", "/bin/sh", "-c", 'exec "$@"', "sh"]


class Stop:
    """Whether an interrupt came: the container gets it from the group, and
    no command after it is started."""

    def __init__(self):
        self.signum = None
        for signum in (signal.SIGINT, signal.SIGTERM):
            signal.signal(signum, self.handle)

    def handle(self, signum, _):
        self.signum = signum


def bring_back(root, keep, into):
    """What the commands left at the kept path KEEP of the clone, copied to
    INTO/KEEP (which is there, empty); nothing that leads out of the clone."""
    clone = os.path.realpath(os.path.join(root, "src", "tarrion"))
    source = os.path.join(clone, keep)
    if not os.path.lexists(source):
        return
    if not os.path.realpath(source).startswith(clone + os.sep):
        print(f"scripts/fresh: the kept path {keep} leads out of the clone: not kept",
              file=sys.stderr)
        return
    target = os.path.join(into, keep)
    if os.path.isdir(source) and not os.path.islink(source):
        shutil.copytree(source, target, symlinks=True, dirs_exist_ok=True)
    else:
        os.rmdir(target)
        shutil.copy2(source, target, follow_symlinks=False)


def main(plan_path, root):
    stop = Stop()
    with open(plan_path) as f:
        plan = json.load(f)
    machine = MACHINE + ["--directory=" + root]
    subprocess.run(["git", "clone", "--quiet", plan["source"], os.path.join(root, "src/tarrion")],
                   check=True, stdin=subprocess.DEVNULL)
    if plan["copies"]:
        os.mkdir(os.path.join(root, "files"))
        for copy in plan["copies"]:
            shutil.copy(copy, os.path.join(root, "files", os.path.basename(copy)))
    result = {}
    # The container tried first alone, so that a failure of its own is not
    # taken for the command's.
    tried = subprocess.run(machine + ["--", "/bin/true"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           errors="replace")
    if tried.returncode != 0 and stop.signum is None:
        result = dict(container=tried.stderr.strip(), status=tried.returncode)
    for number, words in enumerate(plan["commands"]):
        if result or stop.signum is not None:
            break
        status = subprocess.call(machine + ["--"] + ENVIRONMENT + words,
                                 stdin=subprocess.DEVNULL)
        if status != 0:
            result = dict(failed=number, status=status if status > 0 else 128 - status)
    if stop.signum is not None:
        return 128 + stop.signum
    for keep in plan["keeps"]:
        bring_back(root, keep, plan["into"])
    with open(plan["result"], "w") as f:
        json.dump(result, f)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
