#!/usr/bin/env python3
"""LicenseFinder(config).check_env(VAR).find() of a Keygen signed key, against
a plain C++ loop that reads, verifies and parses the same key, and against the
library's own find in C++ (both in bench/find_key_loop.cpp), in one run.

    python3 bench/find_key_bench.py [--calls N] [--runs N] [--loop PROGRAM]

The module is imported the ordinary way (run it with the interpreter that has
quellfern_license_manager installed, e.g. .venv/bin/python). The loop program
is taken from --loop, else find_key_loop beside $QLM_BENCH_BASELINE (make bench
builds both), else build/bench/bench/find_key_loop.

Each side makes N calls per run, several runs, the sides taking turns; the best
run of each counts. The building of the finder (LicenseFinder(...).check_env())
is timed on its own too: the part of the binding's work that is not find(). Times are CPU time of the process (user and system), so that
other work on the machine disturbs the ratios as little as possible.
"""

from __future__ import annotations

import argparse
import base64
import json
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from bench_result import result

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO))

from testing import demo_signing  # noqa: E402

ACCOUNT_ID = "5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11"
PRODUCT_ID = "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5"
VAR = "QLM_BENCH_KEY"
# find() through Python against the plain read, verify and parse.
RATIO_AIM = 1.5


def signed_key() -> str:
    dataset = {"account": {"id": ACCOUNT_ID}, "product": {"id": PRODUCT_ID},
               "license": {"id": "bench-1", "created": "2024-06-01T12:00:00Z", "expiry": None}}
    signed_part = "key/" + base64.urlsafe_b64encode(json.dumps(dataset).encode()).decode("ascii")
    signature = demo_signing.sign_keygen(ACCOUNT_ID, signed_part.encode("ascii"))
    return f"{signed_part}.{base64.urlsafe_b64encode(signature).decode('ascii')}"


def loop_program(explicit: str | None) -> Path:
    if explicit:
        return Path(explicit)
    baseline = os.environ.get("QLM_BENCH_BASELINE")
    if baseline:
        return Path(baseline).with_name("find_key_loop")
    return REPO / "build" / "bench" / "bench" / "find_key_loop"


def cpp_seconds(program: Path, calls: int) -> tuple[float, float]:
    """One run of the C++ loops: seconds per call of the plain and of the core find."""
    output = subprocess.run([str(program), "--var", VAR, "--calls", str(calls), "--runs", "1"],
                            check=True, capture_output=True, text=True).stdout
    found = re.search(r"plain_seconds=([0-9.]+) core_seconds=([0-9.]+)", output)
    if found is None:
        sys.exit(f"{program} said no figures:\n{output}")
    return float(found.group(1)), float(found.group(2))


def python_seconds(find, calls: int) -> float:
    start = time.process_time()
    for _ in range(calls):
        find()
    return (time.process_time() - start) / calls


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=20_000)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--loop", help="the find_key_loop program")
    options = parser.parse_args()

    os.environ["HOME"] = tempfile.mkdtemp(prefix="qlm-find-key-bench-")
    for name in [name for name in os.environ if name.startswith("XDG_")]:
        del os.environ[name]
    os.environ[VAR] = signed_key()
    import quellfern_license_manager as qlm

    config = qlm.LicenseConfig.keygen(account="quellfern-demo", product="Demo Studio")

    def find():
        return qlm.LicenseFinder(config).check_env(VAR).find()

    def build():
        return qlm.LicenseFinder(config).check_env(VAR)

    license = find()
    if license is None or license.id != "bench-1":
        print("error: the benchmark's key did not resolve", file=sys.stderr)
        return 1
    program = loop_program(options.loop)

    plain = core = binding = building = float("inf")
    for _ in range(options.runs):
        binding = min(binding, python_seconds(find, options.calls))
        building = min(building, python_seconds(build, options.calls))
        run_plain, run_core = cpp_seconds(program, options.calls)
        plain, core = min(plain, run_plain), min(core, run_core)

    print(f"Keygen signed key from the environment, CPU time per call, best of {options.runs} runs "
          f"of {options.calls:,}:")
    print(f"  plain C++ read, verify, parse:         {plain * 1e6:8.2f} us")
    print(f"  core find in C++:                      {core * 1e6:8.2f} us  ({core / plain:.2f}x)")
    print(f"  LicenseFinder(...).check_env().find(): {binding * 1e6:8.2f} us  ({binding / plain:.2f}x)")
    print(f"  of it, LicenseFinder(...).check_env(): {building * 1e6:8.2f} us")
    print(f"  find() less the core's find in C++:    {(binding - core) * 1e6:8.2f} us")
    ratio = binding / plain
    result("find() of a Keygen signed key vs plain C++ read+verify+parse loop", f"{ratio:.2f}x",
           f"<= {RATIO_AIM}x", ratio <= RATIO_AIM)
    result("find() of a Keygen signed key vs the core's find in C++", f"{binding / core:.2f}x", "-", None)
    result("LicenseFinder(config).check_env(VAR), no find()", f"{building * 1e6:.2f} us", "-", None)
    return 0


if __name__ == "__main__":
    sys.exit(main())
