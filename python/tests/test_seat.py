"""Seats kept alive while the application runs: Keygen heartbeats held over
several windows, LicenseSpring floating slots held by one process at a time and
given back, a seat lost when its slot cannot be renewed, and the seat's native
thread ending at once on stop(), on leaving the block and at interpreter exit."""

from __future__ import annotations

import gc
import json
import os
import select
import signal
import subprocess
import sys
import threading
import time
import uuid
import weakref
from datetime import timezone
from pathlib import Path
from typing import Any

import pytest

import quellfern_license_manager as qlm
from keys import QUELLFERN_PRODUCT_ID, make_quellfern_key

KEYGEN_PRODUCT_ID = "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5"
LS_PRODUCT = "demo-studio"
LS_KEY = "QLMT-SEAT-FLOT-0001"
CHILD = Path(__file__).with_name("seat_child.py")
# A hang guard for waits on the seat's thread and on child processes.
GUARD_SECONDS = 10.0


def wait_until(condition: Any, seconds: float = GUARD_SECONDS) -> None:
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "the condition never came true"
        time.sleep(0.02)


def requests_to(standins: Any, service: str, path_end: str) -> int:
    return sum(1 for entry in standins.log(service) if entry["path"].endswith(path_end))


@pytest.fixture
def floating(standins: Any, monkeypatch: pytest.MonkeyPatch) -> Any:
    """Seeds the LicenseSpring floating licence with one slot held for `timeout`
    minutes per check, names it in APP_KEY and returns the stand-ins."""

    def seed(timeout: float) -> Any:
        standins.control("licensespring", "seed_license",
                         {"key": LS_KEY, "floating": True, "floating_users": 1, "floating_timeout": timeout})
        monkeypatch.setenv("APP_KEY", LS_KEY)
        return standins

    return seed


def floating_license() -> qlm.ResolvedLicense:
    config = qlm.LicenseConfig.licensespring(product_code=LS_PRODUCT)
    license = qlm.LicenseFinder(config).check_env("APP_KEY").find()
    assert license is not None
    return license


# ---- Keygen heartbeats -------------------------------------------------------------


@pytest.mark.parametrize("kept", [True, False], ids=["kept", "not kept"])
def test_a_heartbeat_license_stays_at_the_service_only_while_its_seat_is_kept(standins, monkeypatch,
                                                                             kept: bool) -> None:
    seeded = standins.control("keygen", "seed_license", {
        "product": KEYGEN_PRODUCT_ID, "requireHeartbeat": True, "heartbeatDuration": 2,
        "heartbeatCullStrategy": "DEACTIVATE_DEAD"})
    monkeypatch.setenv("APP_KEY", seeded["key"])
    config = qlm.LicenseConfig.keygen(account="quellfern-demo", product="Demo Studio")
    license = qlm.LicenseFinder(config).check_env("APP_KEY").find()
    assert license is not None
    pings = requests_to(standins, "keygen", "/actions/ping")

    # Two and a half heartbeat windows.
    if kept:
        with license.keep_alive() as seat:
            time.sleep(5.0)
            assert not seat.lost
    else:
        time.sleep(5.0)

    machines = standins.control("keygen", "state")["machines"]
    sent = requests_to(standins, "keygen", "/actions/ping") - pings
    if kept:
        # One ping each half window.
        assert 4 <= sent <= 6
        assert [machine["attributes"]["heartbeatStatus"] for machine in machines] == ["ALIVE"]
    else:
        assert sent == 0
        assert machines == [], "the stand-in culls a machine whose heartbeats stopped"


# ---- LicenseSpring floating slots ----------------------------------------------------


class Child:
    """seat_child.py in a process of its own, with a home of its own and, when
    asked, a machine ID of its own (a second device)."""

    def __init__(self, tmp_path: Path, name: str, mode: str, other_device: bool = False) -> None:
        home = tmp_path / name
        home.mkdir()
        command = [sys.executable, str(CHILD), LS_PRODUCT, mode]
        if other_device:
            command.append(f"device-{uuid.uuid4()}")
        self.process = subprocess.Popen(command, env=dict(os.environ, HOME=str(home)), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def line(self) -> dict[str, Any]:
        # Byte by byte from the descriptor: a buffered readline() could take the next line into its buffer,
        # where select() no longer sees it.
        assert self.process.stdout is not None
        descriptor = self.process.stdout.fileno()
        deadline = time.monotonic() + GUARD_SECONDS
        text = b""
        while not text.endswith(b"\n"):
            ready, _, _ = select.select([descriptor], [], [], max(0.0, deadline - time.monotonic()))
            assert ready, "the child said nothing"
            byte = os.read(descriptor, 1)
            assert byte, f"the child ended: {self.process.stderr.read() if self.process.stderr else ''}"
            text += byte
        return json.loads(text)

    def leave(self) -> dict[str, Any]:
        assert self.process.stdin is not None
        self.process.stdin.write("\n")
        self.process.stdin.flush()
        left = self.line()
        self.process.wait(GUARD_SECONDS)
        return left


def test_one_floating_slot_is_held_by_one_process_at_a_time(floating, tmp_path) -> None:
    standins = floating(0.05)  # three seconds
    first = Child(tmp_path, "first", "hold")
    assert first.line()["held"]

    second = Child(tmp_path, "second", "hold", other_device=True)
    blocked = second.line()
    assert not blocked["held"]
    assert "floating_not_available" in blocked["problem"]
    second.process.wait(GUARD_SECONDS)

    # Leaving the block gives the slot back at once.
    assert first.leave() == {"left": True}
    assert requests_to(standins, "licensespring", "/floating/release") == 1
    third = Child(tmp_path, "third", "sleep", other_device=True)
    assert third.line()["held"]

    # A killed process gives nothing back: its slot frees when its time runs out.
    third.process.kill()
    third.process.wait(GUARD_SECONDS)
    assert not Child(tmp_path, "fourth", "hold").line()["held"]
    time.sleep(3.2)
    fifth = Child(tmp_path, "fifth", "hold")
    assert fifth.line()["held"]
    assert fifth.leave() == {"left": True}


def test_a_seat_not_renewed_before_its_slot_ends_is_lost_once(floating, monkeypatch) -> None:
    standins = floating(0.05)
    license = floating_license()
    calls: list[tuple[Any, str, bool]] = []
    unraisable: list[Any] = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)

    def on_lost(lost_license: qlm.ResolvedLicense, problem: str) -> None:
        calls.append((lost_license, problem, threading.current_thread() is threading.main_thread()))
        raise ValueError("raised by on_lost")

    seat = license.keep_alive(on_lost=on_lost)
    standins.control("licensespring", "fail", {"endpoint": "check_license", "kind": "server"})
    wait_until(lambda: seat.lost)
    time.sleep(0.3)

    assert len(calls) == 1
    lost_license, problem, on_main_thread = calls[0]
    assert lost_license is license
    assert not on_main_thread
    assert problem.startswith("the floating seat could not be renewed before it timed out: ")
    assert "\n" not in problem
    assert seat.problem == problem
    assert seat.next_renewal is None
    assert repr(seat) == f"<Seat of license {LS_KEY!r}: lost: {problem}>"
    assert [type(entry.exc_value) for entry in unraisable] == [ValueError]
    seat.stop()
    assert seat.lost and seat.problem == problem, "a stopped seat still says why it was lost"
    assert len(calls) == 1


def test_a_lost_seats_problem_carries_no_terminal_escapes(floating) -> None:
    standins = floating(0.05)
    license = floating_license()
    problems: list[str] = []
    seat = license.keep_alive(on_lost=lambda _license, problem: problems.append(problem))
    standins.control("licensespring", "fail", {"endpoint": "check_license", "kind": "error", "status": 400,
                                               "code": "license_not_found", "message": "gone\x1b]0;owned\x07\x1b[2J"})
    wait_until(lambda: bool(problems))
    seat.stop()
    assert seat.problem == problems[0]
    assert "gone]0;owned[2J" in seat.problem
    assert not any(ord(character) < 0x20 or ord(character) == 0x7F for character in seat.problem), seat.problem


@pytest.mark.parametrize("how", ["stop", "block"])
@pytest.mark.parametrize("renewing", [False, True], ids=["waiting", "renewing"])
def test_the_seat_thread_ends_within_a_second(floating, how: str, renewing: bool) -> None:
    # A minute's slot is checked again after 30 s; a three-second one after 1.5 s,
    # into a service that takes five seconds to answer.
    standins = floating(0.05 if renewing else 1)
    license = floating_license()
    if renewing:
        standins.route("licensespring", "/api/v4/check_license", {"status": 503, "delay": 5})
    checks = requests_to(standins, "licensespring", "/check_license")
    seat = license.keep_alive()
    assert seat.license is license and seat.licence is license
    assert not seat.lost and seat.problem is None
    next_renewal = seat.next_renewal
    assert next_renewal is not None and next_renewal.tzinfo is timezone.utc
    assert repr(seat).startswith(f"<Seat of license {LS_KEY!r}: held, next renewal ")
    if renewing:
        wait_until(lambda: requests_to(standins, "licensespring", "/check_license") > checks)

    started = time.monotonic()
    if how == "stop":
        seat.stop()
    else:
        with seat:
            pass
    elapsed = time.monotonic() - started
    assert elapsed < 1.0, f"the seat took {elapsed:.2f} s to end"
    assert repr(seat) == f"<Seat of license {LS_KEY!r}: stopped>"
    assert seat.next_renewal is None
    seat.stop()
    assert requests_to(standins, "licensespring", "/floating/release") == 1


@pytest.mark.parametrize("ending", ["exit", "ctrl-c"])
def test_no_seat_thread_outlives_the_interpreter(floating, tmp_path, ending: str) -> None:
    standins = floating(1)
    child = Child(tmp_path, "app", "exit-holding" if ending == "exit" else "sleep")
    assert child.line()["held"]
    if ending == "ctrl-c":
        # Signalled once the child sleeps in its handler's reach, not while keep_alive() starts the seat.
        assert child.line() == {"sleeping": True}
    started = time.monotonic()
    if ending == "ctrl-c":
        child.process.send_signal(signal.SIGINT)
        assert child.line() == {"interrupted": True}
    child.process.wait(GUARD_SECONDS)
    elapsed = time.monotonic() - started
    # The exit hook ends the thread within a second; the interpreter's own exit comes on top.
    assert elapsed < 2.0, f"the process took {elapsed:.2f} s to end"
    assert child.process.stdout is not None
    assert "lost" not in child.process.stdout.read()
    assert requests_to(standins, "licensespring", "/floating/release") == 1


class SeatHolder:
    """An application object that keeps its seat and hears of its loss through a
    method of its own: a reference cycle through on_lost."""

    def __init__(self, license: qlm.ResolvedLicense) -> None:
        self.problems: list[str] = []
        self.seat = license.keep_alive(on_lost=self.on_lost)

    def on_lost(self, _license: qlm.ResolvedLicense, problem: str) -> None:
        self.problems.append(problem)


def test_the_collector_frees_a_seat_in_a_cycle_through_on_lost_and_ends_its_thread(floating) -> None:
    standins = floating(1)
    holder = SeatHolder(floating_license())
    assert not holder.seat.lost
    collected = weakref.ref(holder)
    del holder
    gc.collect()
    assert collected() is None, "the cycle through the seat's on_lost was not collected"
    # Freeing the seat ends its thread, which gives the slot back as it goes.
    wait_until(lambda: requests_to(standins, "licensespring", "/floating/release") == 1)
    time.sleep(0.2)
    assert requests_to(standins, "licensespring", "/floating/release") == 1


# ---- on_lost, on the seat's own thread --------------------------------------------


@pytest.fixture
def lost_child(floating: Any, tmp_path: Path) -> Any:
    """Starts a child keeping the floating seat in a "lost-..." mode, makes the
    stand-in fail its renewals and returns the stand-ins and the child once it
    reports the seat lost. A child still running at the end is killed."""
    children: list[Child] = []

    def start(mode: str) -> tuple[Any, Child]:
        standins = floating(0.05)  # lost three seconds after the failure
        child = Child(tmp_path, "app", mode)
        children.append(child)
        assert child.line()["held"]
        standins.control("licensespring", "fail", {"endpoint": "check_license", "kind": "server"})
        assert "timed out" in child.line()["lost"]
        return standins, child

    yield start
    for child in children:
        if child.process.poll() is None:
            child.process.kill()
            child.process.wait()


def ended_cleanly(child: Child) -> None:
    code = child.process.wait(GUARD_SECONDS)
    assert child.process.stderr is not None
    errors = child.process.stderr.read()
    assert code == 0, errors
    assert "Traceback" not in errors and "Exception ignored" not in errors, errors


@pytest.mark.parametrize("mode, said", [
    ("lost-stop", [{"stopped_itself": True}]),
    ("lost-drop", [{"dropped": True}]),
    ("lost-collect", [{"collected": True}, {"cycles_freed": True}]),
])
def test_on_lost_may_stop_or_free_its_own_seat(lost_child, mode: str, said: list[Any]) -> None:
    _, child = lost_child(mode)
    assert [child.line() for _ in said] == said
    ended_cleanly(child)


@pytest.mark.parametrize("ending", ["stop", "exit"])
def test_an_on_lost_that_blocks_holds_up_neither_stop_nor_exit(lost_child, ending: str) -> None:
    standins, child = lost_child(f"lost-block-{ending}")
    if ending == "stop":
        assert child.line() == {"stopped": True}
    ended_cleanly(child)
    assert requests_to(standins, "licensespring", "/floating/release") == 0, "a thread left running gave back"


def test_keep_alive_checks_its_arguments_and_watches_any_license(quellfern_config) -> None:
    license = qlm.install(quellfern_config, make_quellfern_key())
    with pytest.raises(TypeError, match="on_lost"):
        license.keep_alive(on_lost=5)
    with pytest.raises(TypeError, match="release_on_exit"):
        license.keep_alive(release_on_exit="yes")
    with license.keep_alive(release_on_exit=True) as seat:
        assert not seat.lost
        assert seat.license is license


@pytest.mark.parametrize(
    ("key", "config_settings"),
    [
        (make_quellfern_key(machines=[{"fingerprint": "another-machine"}]), {"machine_id": "this-machine"}),
        (make_quellfern_key(product={"id": "demo-render-farm"}), {}),
        (make_quellfern_key(signature=bytes(64)), {}),
    ],
    ids=["other machine", "other product", "unverified"],
)
def test_keep_alive_refuses_a_license_that_is_not_valid(monkeypatch, key: str, config_settings: dict[str, Any]) -> None:
    config = qlm.LicenseConfig.quellfern(account="quellfern-demo", product=QUELLFERN_PRODUCT_ID, **config_settings)
    monkeypatch.setenv("APP_KEY", key)
    [license] = qlm.LicenseFinder(config).check_env("APP_KEY").candidates()
    assert license.problem is not None
    with pytest.raises(RuntimeError) as refused:
        license.keep_alive(on_lost=lambda *_: None)
    assert str(refused.value) == license.problem
