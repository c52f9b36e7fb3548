#!/usr/bin/env python3
"""Threads during network waits, and the stand-ins' answer time.

    python3 bench/threads_bench.py [--answer-delay SECONDS] [--calls N]

Starts the test stand-ins (testing/standins) on free loopback ports and points
the module at them through QLM_STANDIN_ADDRESSES.

1. A second Python thread ticks every 5 ms while the main thread waits for an
   IP lookup whose answer the stand-in holds back (--answer-delay). Its ticks
   during the call are set against its ticks over the same time with no call
   running: near 1 when the call leaves the interpreter lock to others, near 0
   when it keeps it.
2. One IP lookup (a fresh connection, TLS, GET and a small JSON answer) against
   the stand-in, best of several rounds: Nagle's algorithm with the head and
   body written apart would add the client's delayed ACK, about 40 ms, to each.
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import threading
import time
from pathlib import Path

from bench_result import result

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO))

from testing.standins import StandinsProcess  # noqa: E402

PROGRESS_AIM = 0.5
ANSWER_AIM_MS = 40.0


def ticks_while(action) -> tuple[int, float]:
    """Runs action() while another thread ticks every 5 ms; (ticks, seconds)."""
    ticks = 0
    stop = threading.Event()

    def tick() -> None:
        nonlocal ticks
        while not stop.wait(0.005):
            ticks += 1

    ticker = threading.Thread(target=tick)
    start = time.perf_counter()
    ticker.start()
    try:
        action()
    finally:
        stop.set()
        ticker.join()
    return ticks, time.perf_counter() - start



def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--answer-delay", type=float, default=1.0)
    parser.add_argument("--calls", type=int, default=20)
    options = parser.parse_args()

    standins = StandinsProcess.start(services=["ip-primary", "ip-secondary"])
    os.environ.update(standins.library_environment())
    os.environ["HOME"] = tempfile.mkdtemp(prefix="qlm-threads-bench-")
    for name in ("ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"):
        os.environ.pop(name, None)
    import quellfern_license_manager as qlm

    try:
        qlm.utils.get_machine_payload()  # connections, trust store and caches warm

        standins.route("ip-primary", "/json", {"status": 200, "delay": options.answer_delay,
                                               "json": {"ip": "203.0.113.7", "country": "NL"}})
        during, seconds = ticks_while(qlm.utils.get_machine_payload)
        idle, _ = ticks_while(lambda: time.sleep(seconds))
        share = during / max(idle, 1)
        print(f"ticks of another thread: {during} during a {seconds:.2f} s call, {idle} with no call")
        result(f"another thread's progress during a {options.answer_delay:g} s service answer, vs. no call",
               f"{share:.2f}x", f">= {PROGRESS_AIM}x", share >= PROGRESS_AIM)
        standins.route("ip-primary", "/json", None)

        rounds = []
        for _ in range(5):
            start = time.perf_counter()
            for _ in range(options.calls):
                qlm.utils.get_machine_payload()
            rounds.append((time.perf_counter() - start) / options.calls * 1000)
        best = min(rounds)
        print(f"IP lookup against the stand-in: best {best:.1f} ms, median {sorted(rounds)[2]:.1f} ms per call")
        result("stand-in answer: one IP lookup (new connection, TLS, GET)", f"{best:.1f} ms", f"< {ANSWER_AIM_MS:g} ms",
               best < ANSWER_AIM_MS)
    finally:
        standins.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
