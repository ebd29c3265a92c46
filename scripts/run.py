"""scripts/run 3: builds the native command (as root, installing the
compiler and CMake first) and runs it with those arguments. A line a step to
standard error; apt's and the build's own output only if they fail. With no
argument, a usage error (exit 2) before anything. Interrupted (INT or TERM,
to it alone or to its group), it ends every process below it (groups.py)
and exits 130 or 143; the command, once running, is the process itself."""

import os
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "shared"))
import aptget  # noqa: E402
import groups  # noqa: E402
from tables import native, tools_here  # noqa: E402


def main(arguments):
    if not arguments:
        print("usage: scripts/run ARGUMENT... (tarrion's)", file=sys.stderr)
        return 2
    os.chdir(TOP)
    os.makedirs("build/logs", exist_ok=True)
    machine = native()
    needed = tools_here(["toolchain"])
    aptget.fetch_lists("build/logs/run-apt.log")
    if not aptget.apt_install("build/logs/run-apt.log", needed, machine):
        return 1
    log = "build/logs/run-build.log"
    print("scripts/run: building build/default/bin/tarrion", file=sys.stderr, flush=True)
    with open(log, "wb") as out:
        for command in (["cmake", "--preset", "default"],
                        ["cmake", "--build", "--preset", "default", "--target", "tarrion"]):
            if groups.call(command, stdout=out, stderr=out, stdin=subprocess.DEVNULL):
                out.flush()
                with open(log, "rb") as said:
                    sys.stderr.buffer.write(said.read())
                return 1
    print("scripts/run: running tarrion " + " ".join(arguments), file=sys.stderr, flush=True)
    program = "build/default/bin/tarrion"
    os.execv(program, [program, *arguments])


if __name__ == "__main__":
    sys.stderr.reconfigure(errors="surrogateescape")
    sys.exit(groups.run(main, sys.argv[1:]))
