#!/usr/bin/env python3
"""Measures tarrion beside what its users would otherwise run, and prints a
table of figures with their ratios, since a shared machine is noisy:

  start-up   `tarrion` (usage) and `tarrion 0` against /bin/true and
             coreutils `sleep 0`, and the static `tarrion` against /bin/true,
             the dynamic one and the floor, a static program linked as it is
             that only exits: the median of interleaved runs
  lateness   how long after the second boundary `tarrion 1` exits, the
             dynamic and the static one, against how long after start + 1 s
             `sleep 1` exits, each started in the middle of a second
  CPU        the user and system share of a 2-second wait
  memory     peak resident size against /bin/true

    bench/compare.py [--tarrion PATH] [--static PATH] [--floor PATH] [--peak-rss PATH]
                     [--runs N] [--late-runs N]

Build the default preset first: it makes the command, exit_floor and peak_rss.

It says for each goal whether it holds, and exits 1 if one does not.
"""

import argparse
import math
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def spawn(cmd):
    """Runs cmd with its output thrown away; returns (seconds, rusage, status)."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        t0 = time.perf_counter()
        pid = os.posix_spawn(cmd[0], cmd, os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1)])
        _, status, usage = os.wait4(pid, 0)
        took = time.perf_counter() - t0
    finally:
        os.close(devnull)
    return took, usage, os.waitstatus_to_exitcode(status)


def peak_rss(helper, cmd):
    out = subprocess.run([helper] + cmd, capture_output=True, text=True)
    return int(out.stdout.splitlines()[-1])


def start_up(commands, runs):
    times = {name: [] for name in commands}
    for _ in range(runs):  # interleaved, so drift hits all alike
        for name, cmd in commands.items():
            times[name].append(spawn(cmd)[0])
    return {name: statistics.median(t) for name, t in times.items()}


def mid_second():
    """Sleeps to the middle of the next second; returns the time then."""
    now = time.time()
    time.sleep(math.floor(now) + 1.5 - now)
    return time.time()


def lateness(tarrions, sleep, runs):
    """The median lateness of each of tarrions, and of sleep, interleaved."""
    ours, theirs = [[] for _ in tarrions], []
    for _ in range(runs):
        for tarrion, late in zip(tarrions, ours):
            start = mid_second()
            took = spawn([tarrion, "1"])[0]
            late.append(start + took - (math.floor(start) + 1))
        start = mid_second()
        took = spawn([sleep, "1"])[0]
        theirs.append(took - 1)
    return [statistics.median(late) for late in ours] + [statistics.median(theirs)]


def machine():
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            model = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
    except (OSError, StopIteration):
        pass
    return f"{model}, {os.cpu_count()} cores, {platform.system()} {platform.release()}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tarrion", default=os.path.join(ROOT, "build/default/bin/tarrion"))
    parser.add_argument("--static", default=os.path.join(ROOT, "build/default/static/tarrion"))
    parser.add_argument("--floor", default=os.path.join(ROOT, "build/default/bench/exit_floor"))
    parser.add_argument("--peak-rss", default=os.path.join(ROOT, "build/default/bench/peak_rss"))
    parser.add_argument("--runs", type=int, default=300)
    parser.add_argument("--late-runs", type=int, default=7)
    opts = parser.parse_args()
    tarrion = os.path.abspath(opts.tarrion)
    static = os.path.abspath(opts.static)
    floor = os.path.abspath(opts.floor)
    true, sleep = shutil.which("true", path="/bin:/usr/bin"), shutil.which("sleep")

    print(f"tarrion benchmark: {tarrion}")
    print(f"machine: {machine()}")
    print(f"start-up: median of {opts.runs} interleaved runs each; "
          f"lateness: median of {opts.late_runs} runs each\n")

    up = start_up({"usage": [tarrion], "zero": [tarrion, "0"], "static": [static],
                   "static0": [static, "0"], "floor": [floor], "true": [true],
                   "sleep0": [sleep, "0"]}, opts.runs)
    late_ours, late_static, late_sleep = lateness([tarrion, static], sleep, opts.late_runs)

    took, usage, status = spawn([tarrion, "2"])
    assert status == 0
    user, system = usage.ru_utime / took, usage.ru_stime / took

    rss = {name: statistics.median(peak_rss(opts.peak_rss, cmd) for _ in range(21))
           for name, cmd in (("tarrion", [tarrion, "0"]), ("true", [true]))}

    ms = lambda s: f"{s * 1000:.3f} ms"

    def versus(measure, ours, peer_name, peer, most=None, shown=ms):
        """A row against a peer: the ratio, and the goal that it is at most `most`."""
        ratio = ours / peer
        return (measure, shown(ours), f"{peer_name} {shown(peer)}", ratio,
                "" if most is None else f"<= {most:.2f}", None if most is None else ratio <= most)

    def below(row, value, limit, shown):
        """The row with the goal that `value` is below `limit`."""
        return row[:4] + (f"< {shown(limit)}", value < limit)

    kib = lambda k: f"{k:.0f} KiB"
    rows = [
        versus("start-up, tarrion (usage)", up["usage"], "/bin/true", up["true"], 1.10),
        versus("start-up, tarrion (usage)", up["usage"], "sleep 0", up["sleep0"], 1.00),
        versus("start-up, tarrion 0", up["zero"], "/bin/true", up["true"], 1.10),
        versus("start-up, tarrion 0", up["zero"], "sleep 0", up["sleep0"], 1.00),
        versus("start-up, static (usage)", up["static"], "/bin/true", up["true"], 0.90),
        versus("start-up, static (usage)", up["static"], "dynamic", up["usage"]),
        versus("start-up, static (usage)", up["static"], "floor", up["floor"], 1.20),
        versus("start-up, static 0", up["static0"], "floor", up["floor"], 1.20),
        below(versus("lateness, tarrion 1", late_ours, "sleep 1", late_sleep),
              late_ours, 0.001, lambda s: f"{s * 1000:g} ms"),
        versus("lateness, static 1", late_static, "dynamic", late_ours, 1.00),
        ("CPU, user share of a 2 s wait", f"{user:.1%}", "", None, "", None),
        below(("CPU, system share of a 2 s wait", f"{system:.2%}", "", None),
              system, 0.01, lambda s: f"{s:.0%}"),
        versus("peak memory, tarrion 0", rss["tarrion"], "/bin/true", rss["true"], 1.10, kib),
    ]

    head = ("measure", "tarrion", "peer", "ratio", "goal", "holds")
    table = [head] + [(m, t, p, "" if r is None else f"{r:.2f}", g,
                       "" if ok is None else ("yes" if ok else "NO"))
                      for m, t, p, r, g, ok in rows]
    widths = [max(len(row[i]) for row in table) for i in range(len(head))]
    for row in table:
        print("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())
    if not all(ok for *_, ok in rows if ok is not None):
        sys.exit(1)


if __name__ == "__main__":
    main()
