#!/usr/bin/env python3
"""What `import quellfern_license_manager` costs: a fresh interpreter that
imports the module against one that runs `pass`, started in turns, many times
each.

    python3 bench/import_bench.py [--runs N] [--python PATH]

Run it with the interpreter that has the module installed (e.g.
.venv/bin/python), or name that interpreter with --python.

Time: each child's CPU time (user and system, from the kernel's accounting of
that one process), so that other work on a busy machine disturbs the figure as
little as possible; the wall-clock times are printed beside it. The figure is
the difference of the two sides' medians.

Memory: the peak resident set (VmHWM) each child reports of itself just before
it ends, in a separate set of turns. (The kernel's per-child maximum that
wait4 gives also counts the memory of this program, which the child shares
until it starts the interpreter.) Every peak is taken after the same statement,
so the difference is what the import adds.
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field

from bench_result import result_line

TIME_AIM_MS = 5.0
TIME_MARK_MS = 2.0
MEMORY_AIM_MB = 4.0

BARE = "pass"
IMPORT = "import quellfern_license_manager"
# Printed by each memory run: the process's peak resident set, in kB.
PEAK_REPORT = "print(next(l.split()[1] for l in open('/proc/self/status') if l.startswith('VmHWM:')))"


@dataclass
class Side:
    code: str
    cpu_seconds: list[float] = field(default_factory=list)
    wall_seconds: list[float] = field(default_factory=list)
    peak_kib: list[int] = field(default_factory=list)


def run_timed(python: str, side: Side) -> None:
    started = time.perf_counter()
    child = subprocess.Popen([python, "-c", side.code], stdin=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - started
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit(f"{python} -c {side.code!r} exited with status {child.returncode}")
    side.cpu_seconds.append(usage.ru_utime + usage.ru_stime)
    side.wall_seconds.append(elapsed)


def run_measured_memory(python: str, side: Side) -> None:
    done = subprocess.run([python, "-c", f"{side.code}\n{PEAK_REPORT}"], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, check=True)
    side.peak_kib.append(int(done.stdout.split()[-1]))


def interleaved(runs: int, bare: Side, imported: Side, run) -> None:
    for turn in range(runs):
        # Alternate which side goes first, so a slow moment of the machine falls on both.
        for side in (bare, imported) if turn % 2 == 0 else (imported, bare):
            run(side)


def ms(values: list[float]) -> float:
    return statistics.median(values) * 1000


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=60, help="timed runs of each side (default 60)")
    parser.add_argument("--python", default=sys.executable, help="the interpreter to start (default: this one)")
    args = parser.parse_args()

    bare, imported = Side(BARE), Side(IMPORT)
    # A first run of each, not counted, so that neither side pays for a cold page cache.
    run_timed(args.python, Side(BARE))
    run_timed(args.python, Side(IMPORT))
    interleaved(args.runs, bare, imported, lambda side: run_timed(args.python, side))
    interleaved(max(5, args.runs // 4), bare, imported, lambda side: run_measured_memory(args.python, side))

    cpu_over = ms(imported.cpu_seconds) - ms(bare.cpu_seconds)
    wall_over = ms(imported.wall_seconds) - ms(bare.wall_seconds)
    memory_over = (statistics.median(imported.peak_kib) - statistics.median(bare.peak_kib)) / 1024

    print(f"{args.runs} timed runs of each side with {args.python}")
    for side in (bare, imported):
        print(f"  python -c {side.code!r:36} CPU median {ms(side.cpu_seconds):6.2f} ms, "
              f"wall median {ms(side.wall_seconds):6.2f} ms (best {min(side.wall_seconds) * 1000:6.2f} ms), "
              f"peak RSS median {statistics.median(side.peak_kib) / 1024:6.2f} MB")
    print(f"  the import adds {cpu_over:.2f} ms of CPU time ({wall_over:.2f} ms wall clock) "
          f"and {memory_over:.2f} MB of peak resident memory")

    print(result_line("import quellfern_license_manager, CPU time over `python -c pass`", f"{cpu_over:.1f} ms",
                      f"<= {TIME_AIM_MS:g} ms", cpu_over <= TIME_AIM_MS))
    print(result_line("import quellfern_license_manager, peak resident memory over `python -c pass`",
                      f"{memory_over:.1f} MB", f"<= {MEMORY_AIM_MB:g} MB", memory_over <= MEMORY_AIM_MB))
    print(result_line("import quellfern_license_manager, CPU time over `python -c pass` (the lightest SDK's mark)",
                      f"{cpu_over:.1f} ms", f"<= {TIME_MARK_MS:g} ms", None))
    return 0


if __name__ == "__main__":
    sys.exit(main())
