#!/usr/bin/env python3
"""installed(), status() and LicenseFinder(...).find() over stored licences of
each offline format, at 1 and at 10,000 licences, against a plain C++ loop that
lists and reads the same files and verifies their signatures
(bench/list_and_read_files.cpp).

    python3 bench/installed_bench.py [--counts 1,10000] [--formats quellfern,keygen,devolens]
                                     [--runs N] [--baseline PROGRAM]

The module is imported the ordinary way (run it with the interpreter that has
quellfern_license_manager installed, e.g. .venv/bin/python). The baseline
program is taken from --baseline, else $QLM_BENCH_BASELINE, else
build/bench/list_and_read_files (make bench builds it), else it is compiled
here with the system's C++ compiler.

Both sides run several times on a warm page cache, alternating; the best run
of each counts. Times are CPU time of the process (user and system), so that
other work on the machine disturbs the ratio as little as possible. With one
licence every call is repeated many times per run.

Every licence is bound to other machines or expired, so find() finds nothing
usable and visits every stored licence: its worst case.
"""

from __future__ import annotations

import argparse
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

from bench_result import result_line

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "python" / "tests"))

from keys import (  # noqa: E402
    QUELLFERN_ACCOUNT_ALIAS,
    QUELLFERN_PRODUCT_ID,
    make_devolens_file,
    make_keygen_signed_key,
    make_quellfern_key,
)

TARGET_RATIO = 1.5
DEMO_KEYS = REPO / "testing" / "demo_keys"
KEYGEN_ACCOUNT_ID = "5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11"
KEYGEN_PRODUCT_ID = "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5"
DEVOLENS_PRODUCT_ID = 31415


def record_id(index: int) -> str:
    return f"lic-{index:05d}-7f3e2a1c-9b8d-4e6f-a5c4-3b2a1f0e9d8c"


def quellfern_key(index: int) -> str:
    """A key of the size vendors issue: a named user, two machines, some metadata."""
    return make_quellfern_key(
        license_id=record_id(index),
        product={"id": QUELLFERN_PRODUCT_ID, "name": "Demo Studio"},
        user={"id": f"user-{index}", "name": f"Licensee {index}", "email": f"user{index}@example.test"},
        machines=[
            {"name": "workstation", "fingerprint": f"{index:08x}-aaaa-bbbb-cccc-ddddeeeeffff"},
            {"fingerprint": f"{index:08x}-1111-2222-3333-444455556666"},
        ],
        license={"id": record_id(index), "created": "2024-06-01T12:00:00.250Z", "expiry": "2030-06-01T12:00:00Z"},
        metadata={"tier": "pro", "seats": 5, "features": ["render", "export"], "issuer": {"region": "eu"}},
    )


def keygen_key(index: int) -> str:
    return make_keygen_signed_key(
        {
            "account": {"id": KEYGEN_ACCOUNT_ID},
            "product": {"id": KEYGEN_PRODUCT_ID},
            # Expired, so that find() passes over every one of them.
            "license": {"id": record_id(index), "created": "2024-06-01T12:00:00Z", "expiry": "2025-06-01T12:00:00Z"},
            "metadata": {"userName": f"Licensee {index}", "email": f"user{index}@example.test", "seats": 5},
        }
    )


def devolens_file(index: int) -> str:
    return make_devolens_file(
        {
            "ProductId": DEVOLENS_PRODUCT_ID,
            "ID": index + 1,
            "Key": f"ABCDE-FGHIJ-{index:05d}",
            "Created": 1717243200,
            "Expires": 1906545600,
            "Notes": "Site licence for the studio",
            "Block": False,
            "GlobalId": 987654321 + index,
            "MaxNoOfMachines": 5,
            "SignDate": 1717243200,
            "Customer": {"Name": f"Licensee {index}", "Email": f"user{index}@example.test"},
            "ActivatedMachines": [{"Mid": f"{index:08x}-aaaa-bbbb-cccc-ddddeeeeffff"}],
        }
    )


@dataclass
class Format:
    title: str
    store: str  # the store's directory under the data root
    product: str  # the product directory the files go in
    extension: str
    make: Callable[[int], str]
    verify: str  # list_and_read_files --verify
    demo_key: str  # file under testing/demo_keys
    config: Callable[[object], object]


FORMATS = {
    "quellfern": Format(
        "Quellfern keys", "quellfern", QUELLFERN_PRODUCT_ID, "key", quellfern_key, "dotted", "quellfern-demo",
        lambda qlm: qlm.LicenseConfig.quellfern(account=QUELLFERN_ACCOUNT_ALIAS, product=QUELLFERN_PRODUCT_ID),
    ),
    "keygen": Format(
        "Keygen signed keys", "keygen", KEYGEN_PRODUCT_ID, "key", keygen_key, "dotted", "keygen-demo-labs",
        lambda qlm: qlm.LicenseConfig.keygen(account=KEYGEN_ACCOUNT_ID, product=KEYGEN_PRODUCT_ID),
    ),
    "devolens": Format(
        "Devolens files", "devolens", str(DEVOLENS_PRODUCT_ID), "skm", devolens_file, "activation", "devolens-demo",
        lambda qlm: qlm.LicenseConfig.devolens(product_id=DEVOLENS_PRODUCT_ID),
    ),
}


def build_store(data_root: Path, fmt: Format, count: int) -> Path:
    """Writes the files straight into the store layout. Going through install()
    would cost a full store scan per licence (it looks for a stored copy with
    the same identifier first), which is not what is measured here."""
    store = data_root / fmt.store
    product = store / fmt.product
    product.mkdir(parents=True, mode=0o700)
    for index in range(count):
        (product / f"{record_id(index)}.{fmt.extension}").write_text(fmt.make(index))
    return store


def find_baseline(explicit: str | None, scratch: Path) -> Path:
    for candidate in (explicit, os.environ.get("QLM_BENCH_BASELINE")):
        if candidate:
            return Path(candidate)
    built = REPO / "build" / "bench" / "bench" / "list_and_read_files"
    if built.is_file() and os.access(built, os.X_OK):
        return built
    compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if compiler is None:
        sys.exit("no baseline program: pass --baseline or build it with `make bench`")
    program = scratch / "list_and_read_files"
    source = REPO / "bench" / "list_and_read_files.cpp"
    subprocess.run(
        [compiler, "-O2", "-std=c++20", "-o", str(program), str(source), "-lsodium", "-lcrypto"], check=True
    )
    return program


def baseline_seconds(program: Path, fmt: Format, store: Path, runs: int, repeat: int, count: int) -> float:
    command = [
        str(program), str(store), str(runs), "--extension", fmt.extension, "--repeat", str(repeat),
        "--verify", fmt.verify, "--key", str(DEMO_KEYS / f"{fmt.demo_key}.pem"),
    ]
    output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    seen = set(re.findall(r"files=(\d+) bytes=\d+ verified=(\d+)", output))
    if seen != {(str(count), str(count))}:
        sys.exit(f"baseline read and verified {seen} files, expected {count}:\n{output}")
    return float(re.search(r"best_seconds=([0-9.]+)", output).group(1))


def best_of(runs: int, repeat: int, call: Callable[[], object]) -> float:
    best = float("inf")
    for _ in range(runs):
        start = time.process_time()
        for _ in range(repeat):
            call()
        best = min(best, (time.process_time() - start) / repeat)
    return best


def ratio_result(figure: str, ratio: float) -> None:
    print(result_line(figure, f"{ratio:.2f}x", f"<= {TARGET_RATIO}x", ratio <= TARGET_RATIO))


def bench_format(qlm, fmt: Format, count: int, runs: int, program: Path, scratch: Path) -> None:
    data_root = scratch / f"{fmt.store}-{count}"
    # The library looks the data directory up on every call.
    os.environ["XDG_DATA_HOME"] = str(data_root)
    store = build_store(data_root / "dorv", fmt, count)
    config = fmt.config(qlm)

    listed = qlm.installed(config)
    if len(listed) != count or any(entry["license"] is None for entry in listed):
        sys.exit(f"installed() did not list {count} trusted {fmt.title}: {listed[:1]}")
    if qlm.LicenseFinder(config).check_installed().find() is not None:
        sys.exit(f"find() took one of the {fmt.title} bound to other machines")

    repeat = max(1, 2000 // count)
    calls = {
        "installed()": lambda: qlm.installed(config),
        "status()": lambda: qlm.status(config),
        "LicenseFinder(...).find()": lambda: qlm.LicenseFinder(config).check_installed().find(),
    }
    baseline = float("inf")
    timed = dict.fromkeys(calls, float("inf"))
    for _ in range(2):
        baseline = min(baseline, baseline_seconds(program, fmt, store, runs, repeat, count))
        for name, call in calls.items():
            timed[name] = min(timed[name], best_of(runs, repeat, call))

    per = 1e6 / count
    print(f"{count} {fmt.title} ({fmt.store}/*/*.{fmt.extension}), CPU time, best of {2 * runs} runs:")
    print(f"  list, read and verify (C++): {baseline * per:9.1f} us per licence")
    for name, seconds in timed.items():
        print(f"  {name:28} {seconds * per:9.1f} us per licence  ({seconds / baseline:.2f}x)")
    for name, seconds in timed.items():
        ratio_result(f"{name}, {count:,} {fmt.title}, vs plain C++ read+verify loop", seconds / baseline)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--counts", default="1,10000")
    parser.add_argument("--formats", default=",".join(FORMATS))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--baseline", help="the list_and_read_files program")
    arguments = parser.parse_args()
    counts = [int(text) for text in arguments.counts.split(",")]
    formats = [FORMATS[name] for name in arguments.formats.split(",")]

    with tempfile.TemporaryDirectory(prefix="installed_bench.") as scratch_name:
        scratch = Path(scratch_name)
        home = scratch / "home"
        home.mkdir()
        os.environ["HOME"] = str(home)
        os.environ.pop("XDG_CACHE_HOME", None)

        import quellfern_license_manager as qlm

        program = find_baseline(arguments.baseline, scratch)
        for fmt in formats:
            for count in counts:
                bench_format(qlm, fmt, count, arguments.runs, program, scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
