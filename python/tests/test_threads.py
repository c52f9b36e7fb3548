"""Calls that wait let the rest of the program run: other Python threads go on
while a call waits for a slow service answer, one object still refuses a second
thread while it is in use, and Ctrl-C ends a network wait with KeyboardInterrupt."""

from __future__ import annotations

import signal
import subprocess
import sys
import threading
import time
from collections.abc import Callable
from typing import Any

import pytest

import quellfern_license_manager as qlm

KEYGEN_ACCOUNT_ID = "5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11"
VALIDATE_KEY_PATH = f"/v1/accounts/{KEYGEN_ACCOUNT_ID}/licenses/actions/validate-key"
# A hang guard, not a measurement: far above the second a wait takes to end, far
# below any time limit of the library (the IP lookups give up after 5 s each).
GUARD_SECONDS = 8.0


def wait_for_request(standins: Any, service: str, count: int = 1) -> None:
    """Returns once the service has logged `count` requests: calls are waiting on it."""
    deadline = time.monotonic() + GUARD_SECONDS
    while len(standins.log(service)) < count:
        assert time.monotonic() < deadline, f"fewer than {count} requests reached {service}"
        time.sleep(0.02)


class Ticker:
    """Counts in a thread of its own, every 5 ms, while it runs."""

    def __init__(self) -> None:
        self.ticks = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run)

    def _run(self) -> None:
        while not self._stop.wait(0.005):
            self.ticks += 1

    def __enter__(self) -> Ticker:
        self._thread.start()
        return self

    def __exit__(self, *exc_info: object) -> None:
        self._stop.set()
        self._thread.join()


def slow_answers(standins: Any) -> None:
    """Both IP-lookup services and Keygen's key validation answer after a second."""
    standins.route("ip-primary", "/json", {"status": 503, "delay": 1.0})
    standins.route("ip-secondary", "/", {"status": 503, "delay": 1.0})
    standins.route("keygen", VALIDATE_KEY_PATH, {"status": 503, "delay": 1.0})


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda: qlm.utils.get_machine_payload(), id="machine payload"),
        pytest.param(lambda: qlm.install(qlm.LicenseConfig.keygen(account="quellfern-demo", product="demo-studio"),
                                         "SLOW-KEY-V3"), id="install"),
    ],
)
def test_other_threads_run_while_a_call_waits_for_the_service(standins: Any, call: Callable[[], Any]) -> None:
    slow_answers(standins)
    with Ticker() as ticker:
        try:
            call()
        except RuntimeError:
            pass  # the 503 after the wait is of no interest here
        ticks_during_call = ticker.ticks
    # About 200 ticks in a second of waiting; a call holding the lock allows one or two.
    assert ticks_during_call >= 40


def test_independent_calls_run_side_by_side(standins: Any) -> None:
    slow_answers(standins)
    results: list[Any] = []

    def payload() -> None:
        results.append(qlm.utils.get_machine_payload())

    threads = [threading.Thread(target=payload) for _ in range(2)]
    for thread in threads:
        thread.start()
    wait_for_request(standins, "ip-primary", count=2)
    # Each call asks the second service only after the first one's held-back
    # answer: taking turns, one call would have done so before the other began.
    asked_second_service = len(standins.log("ip-secondary"))
    for thread in threads:
        thread.join()
    assert asked_second_service == 0
    assert len(results) == 2
    assert results[0] == results[1]
    assert results[0]["ip"] is None  # both lookups failed after their wait


def test_a_second_thread_is_refused_the_object_in_use(standins: Any, monkeypatch: pytest.MonkeyPatch) -> None:
    slow_answers(standins)
    monkeypatch.setenv("QLM_THREADS_KEY", "SLOW-KEY-V3")
    config = qlm.LicenseConfig.keygen(account="quellfern-demo", product="demo-studio")
    candidates = qlm.LicenseFinder(config).check_env("QLM_THREADS_KEY").candidates()
    refused: list[BaseException] = []

    def meddle() -> None:
        wait_for_request(standins, "keygen")
        try:
            next(candidates)
        except BaseException as error:  # noqa: BLE001 - whatever it is, the test shows it
            refused.append(error)

    meddler = threading.Thread(target=meddle)
    meddler.start()
    resolved = next(candidates)
    meddler.join()

    assert resolved.is_valid is False  # the service answered 503
    assert len(refused) == 1
    assert isinstance(refused[0], RuntimeError)
    assert str(refused[0]) == "Already borrowed"
    # Once the call is over the object is free again: the sequence is simply at its end.
    assert list(candidates) == []


INTERRUPTED_CALLS = {
    "install": 'qlm.install(qlm.LicenseConfig.keygen(account="quellfern-demo", product="demo-studio"), "SLOW-KEY-V3")',
    "machine payload": "qlm.utils.get_machine_payload()",
}
# Prints how the call ended: "raised <exception class>" or "returned".
# A child started from a shell that ignores SIGINT (a background job) inherits
# that, and Python then installs no KeyboardInterrupt handler: restore it.
INTERRUPTED_SCRIPT = """
import signal, sys
signal.signal(signal.SIGINT, signal.default_int_handler)
import quellfern_license_manager as qlm
try:
    {call}
except BaseException as error:
    print("raised", type(error).__name__, flush=True)
    sys.exit(3)
print("returned", flush=True)
"""


@pytest.mark.parametrize("name", sorted(INTERRUPTED_CALLS))
def test_ctrl_c_ends_a_network_wait_with_keyboard_interrupt(standins: Any, name: str) -> None:
    # Answers that would come only long after the guard.
    for service, path in (("ip-primary", "/json"), ("ip-secondary", "/"), ("keygen", VALIDATE_KEY_PATH)):
        standins.route(service, path, {"status": 503, "delay": 60.0})
    script = INTERRUPTED_SCRIPT.format(call=INTERRUPTED_CALLS[name])
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        wait_for_request(standins, "keygen" if name == "install" else "ip-primary")
        child.send_signal(signal.SIGINT)
        output, errors = child.communicate(timeout=GUARD_SECONDS)
    finally:
        child.kill()
        child.wait()
    assert output == "raised KeyboardInterrupt\n", errors
    assert child.returncode == 3
