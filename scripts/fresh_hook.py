"""fresh_hook.py PLAN ROOT: scripts/fresh's customize hook, which
mmdebstrap runs once the system at ROOT is made: the clone and the files
put in it, each command of PLAN (a JSON file that scripts/fresh wrote) run
in turn in a container of the system, as given, and what they left
at each kept path moved, not followed, to the folder in the system that
mmdebstrap's sync-out hook brings out next. The first failed command's number and status,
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
import stat  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "shared"))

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


# What scripts/fresh writes in a plan.
PLAN = {"source", "copies", "keeps", "into", "staging", "commands", "result"}


def folder_at(top, parts):
    """A descriptor of the real folder at PARTS below the descriptor TOP,
    found without following a link; None where one is missing, and why
    where one is a link or no folder."""
    descriptor = os.dup(top)
    for part in parts:
        try:
            below = os.open(part, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW,
                            dir_fd=descriptor)
        except FileNotFoundError:
            return None, None
        except OSError as error:
            return None, f"{part}: {error.strerror}"
        finally:
            os.close(descriptor)
        descriptor = below
    return descriptor, None


def stage(root, plan):
    """What the commands left at each kept path N of the clone, moved (a
    rename, which follows no link) to STAGING/N/NAME in the system; an empty
    folder NAME where they left nothing, or where a folder on the way to it
    is a link. STAGING/N takes the owner and mode of the folder outside that
    sync-out fills from it."""
    top = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    # mkdir takes no name that is there: a link that a command left is none.
    os.mkdir(plan["staging"], 0o755, dir_fd=top)
    staging, _ = folder_at(top, [plan["staging"]])
    for number, keep in enumerate(plan["keeps"]):
        *parents, name = ["src", "tarrion", *keep.split("/")]
        os.mkdir(str(number), 0o755, dir_fd=staging)
        kept, _ = folder_at(staging, [str(number)])
        try:
            outside = os.stat(os.path.join(plan["into"], os.path.dirname(keep)))
            os.fchown(kept, outside.st_uid, outside.st_gid)
            os.fchmod(kept, stat.S_IMODE(outside.st_mode))
        except FileNotFoundError:
            pass
        parent, why = folder_at(top, parents)
        if why:
            print(f"scripts/fresh: the kept path {keep} leads through {why}: not kept",
                  file=sys.stderr)
        moved = False
        if parent is not None:
            try:
                os.rename(name, name, src_dir_fd=parent, dst_dir_fd=kept)
                moved = True
            except FileNotFoundError:
                pass
            finally:
                os.close(parent)
        if not moved:
            os.mkdir(name, dir_fd=kept)
        os.close(kept)
    os.close(staging)
    os.close(top)


def main(plan_path, root):
    try:
        with open(plan_path) as f:
            plan = json.load(f)
        if not isinstance(plan, dict) or not PLAN.issubset(plan):
            raise ValueError(plan_path)
    except ValueError:
        sys.stderr.write(f"fresh_hook.py: {plan_path} is no plan of scripts/fresh's\n{USAGE}\n")
        return 2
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
    stage(root, plan)
    with open(plan["result"], "w") as f:
        json.dump(result, f)
    return 0


USAGE = "usage: fresh_hook.py PLAN ROOT (scripts/fresh's hook, which mmdebstrap runs)"


if __name__ == "__main__":
    if len(sys.argv) != 3 or not os.path.isfile(sys.argv[1]) or not os.path.isdir(sys.argv[2]):
        sys.stderr.write(USAGE + "\n")
        sys.exit(2)
    sys.exit(groups.run(main, sys.argv[1], sys.argv[2]))
