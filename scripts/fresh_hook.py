"""fresh_hook.py PLAN ROOT: scripts/fresh's customize hook, which
mmdebstrap runs once the system at ROOT is made: the clone and the files
put in it, each command of PLAN (a JSON file that scripts/fresh wrote) run
in turn in a container of the system, as given, and what they left
at the kept paths copied out. The first failed command's number and status,
or the container's failure, go to PLAN's result file; the hook itself
fails only where it could not do its part, for mmdebstrap to report.
Interrupted, it starts nothing more, sends the signal on to the container
(groups.py), and fails with 128 + its number once the container has
gone."""

import signal
# INT and TERM held back from the first line until groups.run takes them, so
# that one sent while the script starts is not lost or half-handled.
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})

import json  # noqa: E402
import os  # noqa: E402
import shutil  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402

import groups  # noqa: E402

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
    # Interrupted, the container is signalled, never killed at once: killed,
    # systemd-nspawn would leave it running.
    tried = groups.popen(machine + ["--", "/bin/true"], stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, errors="replace")
    said = tried.communicate()[1]
    if tried.returncode != 0:
        result = dict(container=said.strip(), status=tried.returncode)
    for number, words in enumerate(plan["commands"]):
        if result:
            break
        status = groups.call(machine + ["--"] + ENVIRONMENT + words, stdin=subprocess.DEVNULL)
        if status != 0:
            result = dict(failed=number, status=status if status > 0 else 128 - status)
    for keep in plan["keeps"]:
        bring_back(root, keep, plan["into"])
    with open(plan["result"], "w") as f:
        json.dump(result, f)
    return 0


if __name__ == "__main__":
    sys.exit(groups.run(main, sys.argv[1], sys.argv[2]))
