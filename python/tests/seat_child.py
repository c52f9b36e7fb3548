"""An application process of its own for the seat tests: resolves the licence in
APP_KEY, prints one JSON line saying whether it holds it, and if it does keeps its
seat as the mode says.

    python seat_child.py <product code> hold|exit-holding|sleep [<machine ID>]

"hold" keeps the seat in a `with` block until a line arrives on standard input,
then prints {"left": true}; "exit-holding" returns from the script with the seat
still kept, so that interpreter exit must end the thread; "sleep" keeps it while
the main thread sleeps (for signals). A machine ID makes the process another
device.
"""

from __future__ import annotations

import json
import signal
import sys
import time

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


if __name__ == "__main__":
    main()
