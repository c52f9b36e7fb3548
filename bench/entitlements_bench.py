#!/usr/bin/env python3
"""Reading ResolvedLicense.entitlements of a licence resolved offline, against
reading its id, measured side by side in one run.

    python3 bench/entitlements_bench.py [--reads N] [--rounds N]

The licence is a Keygen signed key granting two codes, resolved from an
environment variable once; then each property is read N times per round,
alternating, and the best round of each counts (CPU time of the process).
"""

from __future__ import annotations

import argparse
import base64
import json
import os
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
RATIO_AIM = 3.0


def signed_key() -> str:
    dataset = {"account": {"id": ACCOUNT_ID}, "product": {"id": PRODUCT_ID},
               "license": {"id": "bench-1", "created": "2024-06-01T12:00:00Z", "expiry": None},
               "entitlements": ["PRO", "EXPORT"]}
    signed_part = "key/" + base64.urlsafe_b64encode(json.dumps(dataset).encode()).decode("ascii")
    signature = demo_signing.sign_keygen(ACCOUNT_ID, signed_part.encode("ascii"))
    return f"{signed_part}.{base64.urlsafe_b64encode(signature).decode('ascii')}"


def best_round(read, reads: int, rounds: int) -> float:
    """The best CPU time of `rounds` rounds of `reads` calls, in seconds per call."""
    best = float("inf")
    for _ in range(rounds):
        start = time.process_time()
        for _ in range(reads):
            read()
        best = min(best, time.process_time() - start)
    return best / reads



def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reads", type=int, default=200_000)
    parser.add_argument("--rounds", type=int, default=7)
    options = parser.parse_args()

    os.environ["HOME"] = tempfile.mkdtemp(prefix="qlm-entitlements-bench-")
    for name in [name for name in os.environ if name.startswith("XDG_")]:
        del os.environ[name]
    os.environ["QLM_BENCH_KEY"] = signed_key()
    import quellfern_license_manager as qlm

    config = qlm.LicenseConfig.keygen(account="quellfern-demo", product="Demo Studio")
    license = qlm.LicenseFinder(config).check_env("QLM_BENCH_KEY").find()
    if license is None or license.entitlements != frozenset({"PRO", "EXPORT"}):
        print("error: the benchmark's licence did not resolve with its entitlements", file=sys.stderr)
        return 1

    id_times, entitlement_times = [], []
    for _ in range(3):
        id_times.append(best_round(lambda: license.id, options.reads, options.rounds))
        entitlement_times.append(best_round(lambda: license.entitlements, options.reads, options.rounds))
    id_time, entitlement_time = min(id_times), min(entitlement_times)
    ratio = entitlement_time / id_time
    print(f"license.id {id_time * 1e9:.0f} ns, license.entitlements {entitlement_time * 1e9:.0f} ns per read")
    result("ResolvedLicense.entitlements of an offline licence vs its id", f"{ratio:.2f}x", f"<= {RATIO_AIM:g}x",
           ratio <= RATIO_AIM)
    return 0


if __name__ == "__main__":
    sys.exit(main())
