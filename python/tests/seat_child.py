"""An application process of its own for the seat tests: resolves the licence in
APP_KEY, prints one JSON line saying whether it holds it, and if it does keeps its
seat as the mode says.

    python seat_child.py <product code> <mode> [<machine ID>]

"hold" keeps the seat in a `with` block until a line arrives on standard input,
then prints {"left": true}; "exit-holding" returns from the script with the seat
still kept, so that interpreter exit must end the thread; "sleep" keeps it while
the main thread sleeps (for signals). A machine ID makes the process another
device.

The "lost-..." modes wait for the seat to be lost (the parent makes the service
fail) and do in on_lost what the mode names, on the seat's own thread:
"lost-stop" calls seat.stop(), "lost-drop" drops the last reference to the seat,
"lost-collect" runs the cycle collector with the seat in a garbage cycle that
runs through on_lost itself (and then shows whether the collector still frees
cycles), "lost-block-stop" blocks
while the main thread calls seat.stop(), "lost-block-exit" blocks for good while
the interpreter exits.
"""

from __future__ import annotations

import gc
import json
import signal
import sys
import threading
import time
import weakref

import quellfern_license_manager as qlm


def say(**fields: object) -> None:
    print(json.dumps(fields), flush=True)


def main() -> None:
    product, mode = sys.argv[1], sys.argv[2]
    machine_id = sys.argv[3] if len(sys.argv) > 3 else None
    config = qlm.LicenseConfig.licensespring(product_code=product, machine_id=machine_id)
    license = next(iter(qlm.LicenseFinder(config).check_env("APP_KEY").candidates()), None)
    held = license is not None and license.is_valid
    say(held=held, problem=None if license is None else license.problem)
    if license is None or not held:
        return
    if mode.startswith("lost-"):
        keep_until_lost(license, mode)
        return
    seat = license.keep_alive(on_lost=lambda _license, why: say(lost=why))
    if mode == "exit-holding":
        return
    if mode == "sleep":
        # Ctrl-C raises KeyboardInterrupt even when this process was started with SIGINT ignored (as a shell
        # without job control starts its background commands).
        signal.signal(signal.SIGINT, signal.default_int_handler)
        try:
            say(sleeping=True)  # the parent sends its signal after this line
            time.sleep(60)
        except KeyboardInterrupt:
            say(interrupted=True)
            raise
        return
    with seat:
        sys.stdin.readline()
    say(left=True)


# How long the main thread waits for on_lost to get as far as the mode asks: the
# parent's own guard is what fails a test; this only ends the process.
WAIT_SECONDS = 20.0


class Node:
    """An object that can be part of a reference cycle."""

    def __init__(self, on_lost: object = None) -> None:
        self.on_lost = on_lost

    def lost(self, license: qlm.ResolvedLicense, why: str) -> None:
        self.on_lost(license, why)


def keep_until_lost(license: qlm.ResolvedLicense, mode: str) -> None:
    holder: dict[str, qlm.Seat] = {}
    reached = threading.Event()  # on_lost got as far as its mode asks
    let_go = threading.Event()  # "lost-block-stop": on_lost may return

    def on_lost(_license: qlm.ResolvedLicense, why: str) -> None:
        say(lost=why)
        if mode == "lost-stop":
            holder["seat"].stop()
            say(stopped_itself=True)
        elif mode == "lost-drop":
            del holder["seat"]
            say(dropped=True)
        elif mode == "lost-collect":
            gc.collect()
            say(collected=True)
        else:
            reached.set()
            if mode == "lost-block-stop":
                let_go.wait()
            else:
                threading.Event().wait()
            return
        reached.set()

    if mode == "lost-collect":
        # The seat lives only in a garbage cycle, through its own on_lost, which nothing
        # collects before on_lost does.
        gc.disable()
        cycle = Node(on_lost)
        cycle.seat = license.keep_alive(on_lost=cycle.lost)
        del cycle
    else:
        holder["seat"] = license.keep_alive(on_lost=on_lost)
    if not reached.wait(WAIT_SECONDS):
        return
    if mode == "lost-collect":
        node = Node()
        node.me = node
        alive = weakref.ref(node)
        del node
        gc.collect()
        say(cycles_freed=alive() is None)
    elif mode == "lost-block-stop":
        holder["seat"].stop()
        say(stopped=True)
        # A thread left running gives nothing back, even once its callback returns.
        let_go.set()
        time.sleep(0.5)


if __name__ == "__main__":
    main()
