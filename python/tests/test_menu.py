"""LicenseMenu: the Python surface in-process, and the menu itself driven in a
real pseudo-terminal.

Each terminal scenario writes a small script that builds a menu, runs it and
prints how the run ended and whether the terminal's attributes came back; the
test types keys into it with pexpect. Screens are rendered from everything the
script drew, with the handful of escape sequences the menu uses applied, so the
expected screens below read as the user sees them.
"""

from __future__ import annotations

import gc
import io
import json
import os
import re
import subprocess
import sys
import textwrap
import time
import weakref
from dataclasses import dataclass
from pathlib import Path

import pexpect
import pytest

import quellfern_license_manager as qlm
from keys import QUELLFERN_ACCOUNT_ALIAS, QUELLFERN_PRODUCT_ID, make_quellfern_key

UP = "\x1b[A"
DOWN = "\x1b[B"
ENTER = "\r"
ESCAPE = "\x1b"
CONTROL_C = "\x03"

SELECT_HELP = "↑↓ to move, enter to select, type to filter"
# How a prompt's answered line starts its answer (a live prompt has none there).
ANSWERED = "\x1b[0m › \x1b[36m"
RED = "\x1b[31m"
DEFAULT_COLOUR = "\x1b[39m"


# ---- rendering what was drawn --------------------------------------------------

_CSI = re.compile(r"\x1b\[([?0-9;]*)([A-Za-z])")


class Screen:
    """A terminal without a bottom edge: text, line feeds and carriage returns,
    cursor movement, line and screen clearing. Colours and cursor visibility
    are dropped."""

    def __init__(self, columns: int = 80) -> None:
        self.columns = columns
        self.rows: list[list[str]] = [[]]
        self.row = 0
        self.column = 0

    def feed(self, text: str) -> Screen:
        position = 0
        while position < len(text):
            char = text[position]
            if char == "\x1b":
                match = _CSI.match(text, position)
                if match:
                    self._control(match.group(1), match.group(2))
                    position = match.end()
                else:
                    position += 1
                continue
            if char == "\r":
                self.column = 0
            elif char == "\n":
                self._move_to(self.row + 1)
            elif char >= " ":
                self._put(char)
            position += 1
        return self

    def text(self) -> str:
        lines = ["".join(row).rstrip() for row in self.rows]
        while lines and not lines[-1]:
            lines.pop()
        return "\n".join(lines)

    def _move_to(self, row: int) -> None:
        self.row = max(row, 0)
        while len(self.rows) <= self.row:
            self.rows.append([])

    def _put(self, char: str) -> None:
        if self.column >= self.columns:
            self._move_to(self.row + 1)
            self.column = 0
        line = self.rows[self.row]
        while len(line) <= self.column:
            line.append(" ")
        line[self.column] = char
        self.column += 1

    def _control(self, parameters: str, final: str) -> None:
        if parameters.startswith("?"):
            return
        count = int(parameters) if parameters.isdigit() else None
        if final == "A":
            self._move_to(self.row - (count or 1))
        elif final == "B":
            self._move_to(self.row + (count or 1))
        elif final == "C":
            self.column += count or 1
        elif final == "D":
            self.column = max(self.column - (count or 1), 0)
        elif final == "G":
            self.column = (count or 1) - 1
        elif final == "K":
            line = self.rows[self.row]
            if count == 2:
                line.clear()
            elif count == 1:
                line[: self.column] = [" "] * min(self.column, len(line))
            else:
                del line[self.column :]
        elif final == "J":
            del self.rows[self.row][self.column :]
            del self.rows[self.row + 1 :]


def render(transcript: str) -> str:
    return Screen().feed(transcript).text()


def test_screen_applies_the_sequences_the_menu_draws_with() -> None:
    drawn = "a\r\nbb\r\ncc\x1b[1A\r\x1b[J\x1b[32mB\x1b[0m\r\nnew\x1b[1A\x1b[2Kx"
    assert render(drawn) == "a\n   x\nnew"


# ---- running a menu in a pseudo-terminal --------------------------------------

# The menus must see Control-C as a KeyboardInterrupt even when the suite runs
# from a shell that ignores SIGINT (a background job), which the child inherits.
SCRIPT_PRELUDE = """
import json, signal, sys, termios
signal.signal(signal.SIGINT, signal.default_int_handler)
import quellfern_license_manager as qlm

data = json.loads(sys.argv[1])
if "product_code" in data:
    config = qlm.LicenseConfig.licensespring(product_code=data["product_code"])
else:
    config = qlm.LicenseConfig.quellfern(account=data["account"], product=data["product"])
before = termios.tcgetattr(0)
"""

SCRIPT_EPILOGUE = """
try:
    result = menu.run()
    outcome = "None" if result is None else f"licence {result.id}"
except BaseException as error:
    kind = getattr(error, "kind", None)
    outcome = f"raised {type(error).__name__}{'' if kind is None else f'({kind})'}: {error}"
after = termios.tcgetattr(0)
sane = after == before and after[3] & termios.ICANON and after[3] & termios.ECHO
print("OUTCOME:", outcome)
print("TERMINAL:", "restored" if sane else f"changed {before} -> {after}")
"""


@dataclass
class Finished:
    outcome: str
    terminal: str


class MenuSession:
    """One script in a pseudo-terminal of 24 rows and 80 columns."""

    def __init__(self, script: Path, data: dict[str, object]) -> None:
        self.transcript = io.StringIO()
        self.child = pexpect.spawn(
            sys.executable,
            [str(script), json.dumps(data)],
            env=dict(os.environ),
            encoding="utf-8",
            dimensions=(24, 80),
            timeout=15,
        )
        self.child.logfile_read = self.transcript

    def wait_for(self, text: str) -> None:
        self.child.expect_exact(text)

    def send(self, keys: str) -> None:
        self.child.send(keys)

    def choose(self, moves: str = "") -> None:
        """Waits for a selection prompt, moves, presses Enter and waits for the
        answered line, so that the next wait sees only what comes after it."""
        self.wait_for(SELECT_HELP)
        self.send(moves + ENTER)
        self.wait_for(ANSWERED)

    def answer(self, message: str, text: str) -> None:
        """Waits for a text prompt, types the answer and presses Enter."""
        self.wait_for(message)
        self.wait_for("› ")
        self.send(text + ENTER)

    def raw(self) -> str:
        return self.transcript.getvalue()

    def screen(self) -> str:
        return render(self.raw())

    def leave(self) -> Finished:
        """Waits for a selection prompt, leaves the menu with Escape and
        returns how the script finished."""
        self.wait_for(SELECT_HELP)
        self.send(ESCAPE)
        return self.finish()

    def finish(self) -> Finished:
        self.child.expect(r"OUTCOME: (.*)\r\nTERMINAL: (.*)\r\n")
        outcome, terminal = self.child.match.group(1), self.child.match.group(2)
        self.child.expect(pexpect.EOF)
        self.child.close()
        return Finished(outcome, terminal)


@pytest.fixture
def spawn_menu(tmp_path: Path, home: Path):
    """Starts a script whose `body` builds `menu` (with `config` and `data` at
    hand); the prelude and the run come around it."""
    sessions: list[MenuSession] = []

    def spawn(body: str, **data: object) -> MenuSession:
        script = tmp_path / f"menu_{len(sessions)}.py"
        script.write_text(SCRIPT_PRELUDE + textwrap.dedent(body) + SCRIPT_EPILOGUE, encoding="utf-8")
        data = {"account": QUELLFERN_ACCOUNT_ALIAS, "product": QUELLFERN_PRODUCT_ID, **data}
        session = MenuSession(script, data)
        sessions.append(session)
        return session

    yield spawn
    for session in sessions:
        if session.child.isalive():
            session.child.terminate(force=True)


def red(message: str) -> str:
    return f"{RED}{message}{DEFAULT_COLOUR}\r\n"


def last_lines(screen: str, count: int) -> str:
    return "\n".join(screen.split("\n")[-count:])


INSTALL_MENU = """
menu = (
    qlm.LicenseMenu(config, header="No license found for Demo Studio")
    .prompt_key("Enter a license key", "License key")
    .install_file("Install a license file", "Path to the license file")
)
"""

MANAGE_MENU = """
menu = (
    qlm.LicenseMenu(config, header="Manage your license")
    .prompt_key("Enter a license key", "License key")
    .uninstall("Remove the license")
)
"""
# MANAGE_MENU with show_installed() while no licence is installed.
MANAGE_SCREEN_WITHOUT_LICENSE = textwrap.dedent(
    """\
    No license installed for demo-studio.


    ? Manage your license ›
    ❯ Enter a license key
      Remove the license (no license installed)
      Cancel
    ↑↓ to move, enter to select, type to filter"""
)


# ---- installing -------------------------------------------------------------------


def test_install_menu_reports_a_malformed_key_and_ends_with_the_next_good_one(
    spawn_menu, quellfern_config: qlm.LicenseConfig
) -> None:
    # Two licences are installed, but a menu of install entries does not look.
    qlm.install(quellfern_config, make_quellfern_key(license_id="old-1"))
    qlm.install(quellfern_config, make_quellfern_key(license_id="old-2"))
    session = spawn_menu(INSTALL_MENU)

    session.wait_for(SELECT_HELP)
    # Nothing but a blank line comes before the prompt.
    assert session.screen() == textwrap.dedent(
        """\

        ? No license found for Demo Studio ›
        ❯ Enter a license key
          Install a license file
          Cancel
        ↑↓ to move, enter to select, type to filter"""
    )
    session.send(ENTER)
    session.answer("License key", "  not-a-key  ")
    session.choose()
    session.answer("License key", make_quellfern_key(license_id="new-1"))
    finished = session.finish()

    assert finished == Finished("licence new-1", "restored")
    assert "Select a license" not in session.raw()
    assert red("Format error: Quellfern key has no '.' separator: not-a-key") in session.raw()
    screen = session.screen()
    assert "✓ License installed." in screen
    assert "\x1b[32m✓\x1b[39m License installed.\r\n" in session.raw()
    assert {entry["license"]["license"]["id"] for entry in qlm.installed(quellfern_config)} == {
        "old-1",
        "old-2",
        "new-1",
    }


def test_install_file_reads_a_quoted_path_and_reports_an_unreadable_one(
    spawn_menu, tmp_path: Path, quellfern_config: qlm.LicenseConfig
) -> None:
    license_file = tmp_path / "my licence.lic"
    license_file.write_text(make_quellfern_key(license_id="from-file") + "\n", encoding="utf-8")
    missing = tmp_path / "missing.lic"
    session = spawn_menu(INSTALL_MENU + '\nmenu.installed_hint("All set.")\n')

    session.choose(DOWN)
    session.answer("Path to the license file", f'"{missing}"')
    session.choose(DOWN)
    # As a terminal leaves a dragged-in file: quoted, with a blank after it.
    session.answer("Path to the license file", f"'{license_file}' ")
    finished = session.finish()

    assert finished == Finished("licence from-file", "restored")
    assert red(f"Could not read {missing}: No such file or directory (os error 2)") in session.raw()
    assert "✓ All set." in session.screen()


def test_install_file_asks_for_the_key_of_an_encrypted_machine_file(spawn_menu, standins, tmp_path: Path) -> None:
    product = "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5"
    machine = "air-gapped-menu"
    record = standins.control("keygen", "seed_license", {"product": product})
    config = qlm.LicenseConfig.keygen(account="quellfern-demo", product=product, machine_id=machine)
    portal = standins.control("keygen", "portal_activate",
                              {"request": qlm.activation_request(config, record["key"])})
    machine_file = tmp_path / "machine.lic"
    machine_file.write_text(portal["machine_file"], encoding="utf-8")
    session = spawn_menu(
        """
        config = qlm.LicenseConfig.keygen(account="quellfern-demo", product=data["product"],
                                          machine_id=data["machine"])
        menu = qlm.LicenseMenu(config, header="No license").install_file(
            "Install a license file", "Path to the license file", key_message="Its license key")
        """,
        product=product, machine=machine,
    )

    session.choose()
    session.answer("Path to the license file", str(machine_file))
    # Backing out of the key goes back to the menu without a word.
    session.wait_for("Its license key")
    session.send(ESCAPE)
    session.choose()
    session.answer("Path to the license file", str(machine_file))
    session.answer("Its license key", f" {record['key']} ")
    finished = session.finish()

    assert finished == Finished(f"licence {record['id']}", "restored")
    assert RED not in session.raw()
    [listed] = qlm.installed(config)
    assert listed["path"].endswith(".machine")


def test_callbacks_results_and_exceptions(spawn_menu, tmp_path: Path) -> None:
    requests = tmp_path / "requests.txt"
    session = spawn_menu(
        """
        class Unprintable(Exception):
            def __str__(self):
                raise RuntimeError("no text")

        def fail_unprintably():
            raise Unprintable()

        def request(address):
            with open(data["requests"], "a") as log:
                log.write(address + "\\n")
            return "sent"  # a value other than None is fine

        menu = (
            qlm.LicenseMenu(config, header="Get a license")
            .prompt("Trial", "E-mail", lambda text: text.encode())
            .action("Broken", lambda: len(42))
            .action("Fails", fail_unprintably)
            .prompt("Raises", "Anything", lambda text: int(text))
            .prompt("Empty", "Anything", lambda text: "")
            .prompt_then_key("By mail", "E-mail", request, "Key from the mail")
        )
        """,
        requests=str(requests),
    )

    session.choose()
    session.answer("E-mail", "ada@example.com")
    session.choose(DOWN)
    session.choose(DOWN * 2)
    session.choose(DOWN * 3)
    session.answer("Anything", "twelve")
    session.choose(DOWN * 4)
    session.answer("Anything", "something")
    session.choose(DOWN * 5)
    session.answer("E-mail", "  ada@example.com ")
    session.answer("Key from the mail", make_quellfern_key(license_id="mailed"))
    finished = session.finish()

    assert finished == Finished("licence mailed", "restored")
    raw = session.raw()
    assert red(
        'LicenseMenu.prompt("Trial") transform must return a license key (str) or None, but returned a bytes'
    ) in raw
    assert red("TypeError: object of type 'int' has no len()") in raw
    assert red("Unprintable: <exception str() failed>") in raw
    assert red("ValueError: invalid literal for int() with base 10: 'twelve'") in raw
    # An empty text is a key like any other, and the install refuses it.
    assert red("Format error: Quellfern key has no '.' separator: ") in raw
    assert requests.read_text() == "ada@example.com\n"


def test_callbacks_cannot_change_or_rerun_the_running_menu(spawn_menu) -> None:
    session = spawn_menu(
        """
        def meddle():
            menu.exit_label("Changed")
        def rerun():
            menu.run()

        menu = (
            qlm.LicenseMenu(config, header="Menu")
            .action("Meddle", meddle)
            .action("Run again", rerun)
        )
        """
    )
    session.choose()
    session.choose(DOWN)
    session.wait_for(SELECT_HELP)
    # Both were refused, and the menu is as it was built.
    assert session.raw().count(red("RuntimeError: Already borrowed")) == 2
    assert last_lines(session.screen(), 5) == textwrap.dedent(
        """\
        ? Menu ›
        ❯ Meddle
          Run again
          Cancel
        ↑↓ to move, enter to select, type to filter"""
    )
    session.send(ESCAPE)
    assert session.finish() == Finished("None", "restored")


# ---- the installed licence and removing it ---------------------------------------


def test_uninstall_is_greyed_out_and_cannot_be_chosen_without_a_license(spawn_menu) -> None:
    session = spawn_menu(MANAGE_MENU + "menu.show_installed().show_installed()\n")

    session.wait_for(SELECT_HELP)
    assert session.screen() == MANAGE_SCREEN_WITHOUT_LICENSE
    assert "\x1b[2mRemove the license (no license installed)\x1b[0m" in session.raw()
    assert "No license installed for \x1b[36mdemo-studio\x1b[39m.\r\n" in session.raw()
    # Choosing the greyed-out entry only asks again, from that entry.
    session.send(DOWN + ENTER)
    session.wait_for(ANSWERED)
    session.wait_for(SELECT_HELP)
    assert last_lines(session.screen(), 5) == textwrap.dedent(
        """\
        ? Manage your license ›
          Enter a license key
        ❯ Remove the license (no license installed)
          Cancel
        ↑↓ to move, enter to select, type to filter"""
    )
    session.send(ESCAPE)
    finished = session.finish()

    assert finished == Finished("None", "restored")
    assert "Uninstall license" not in session.raw()


def test_two_installed_licenses_ask_which_one_and_exit_ends_the_run(
    spawn_menu, quellfern_config: qlm.LicenseConfig
) -> None:
    qlm.install(quellfern_config, make_quellfern_key(license_id="lic-a"))
    qlm.install(quellfern_config, make_quellfern_key(license_id="lic-b"))
    first, second = (entry["license"]["license"]["id"] for entry in qlm.installed(quellfern_config))
    session = spawn_menu(MANAGE_MENU)

    session.wait_for(SELECT_HELP)
    # The licences in listing order, then the exit option.
    assert session.screen() == textwrap.dedent(
        f"""\

        ? Select a license ›
        ❯ {first}
          {second}
          Exit
        ↑↓ to move, enter to select, type to filter"""
    )
    session.send(UP + ENTER)  # up from the first option wraps to Exit
    finished = session.finish()

    assert finished == Finished("None", "restored")
    assert session.screen() == "\n? Select a license › Exit\nOUTCOME: None\nTERMINAL: restored"
    assert len(qlm.installed(quellfern_config)) == 2


def test_confirmation_wants_a_real_answer_and_yes_removes_the_license(
    spawn_menu, quellfern_config: qlm.LicenseConfig
) -> None:
    qlm.install(quellfern_config, make_quellfern_key(license_id="lic-only"))
    session = spawn_menu(MANAGE_MENU + "menu.show_installed()\n")

    session.wait_for(SELECT_HELP)
    screen = session.screen()
    # The installed licence's panel and this machine above the menu.
    assert screen.startswith(
        textwrap.dedent(
            """\
            ╭──────────────────────────────────────────────────────────────────────────────╮
            │ Product ID    demo-studio                                                    │
            │ Vendor        Quellfern Demo Labs (licensing@demo.quellfern.test)            │
            │ License ID    lic-only                                                       │
            │ Created       2024-06-01                                                     │
            │ Expiry        -                                                              │
            ╰──────────────────────────────────────────────────────────────────────────────╯
            Source: installed license at """
        )
    )
    assert f"\nThis machine: {qlm.utils.get_fingerprint()}\n\n\n? Manage your license ›\n" in screen
    session.send(DOWN + ENTER)
    session.wait_for(ANSWERED)
    session.answer("Uninstall license lic-only?", "nope")
    session.wait_for("Invalid answer, try typing 'y' for yes or 'n' for no")
    assert last_lines(session.screen(), 3) == textwrap.dedent(
        """\
        ? Manage your license › Remove the license
        ? Uninstall license lic-only? (y/n) ›
        Invalid answer, try typing 'y' for yes or 'n' for no"""
    )
    # The rejected answer is gone from the input.
    session.send("YES" + ENTER)
    session.wait_for(SELECT_HELP)
    # Removed; the menu comes back with nothing to remove.
    assert last_lines(session.screen(), 12) == (
        "? Manage your license › Remove the license\n"
        "? Uninstall license lic-only? (y/n) › Yes\n"
        "License removed.\n\n" + MANAGE_SCREEN_WITHOUT_LICENSE
    )
    session.send(ESCAPE)
    finished = session.finish()

    assert finished == Finished("None", "restored")
    assert qlm.installed(quellfern_config) == []


def test_declining_the_confirmation_keeps_the_license(spawn_menu, quellfern_config: qlm.LicenseConfig) -> None:
    qlm.install(quellfern_config, make_quellfern_key(license_id="lic-kept"))
    session = spawn_menu(MANAGE_MENU)

    session.choose(DOWN)
    session.answer("Uninstall license lic-kept?", "n")
    session.choose(DOWN)
    session.wait_for("Uninstall license lic-kept?")
    session.send(ESCAPE)
    finished = session.leave()

    assert finished == Finished("None", "restored")
    assert len(qlm.installed(quellfern_config)) == 1
    assert "License removed." not in session.raw()


def test_removal_with_seat_release_tells_the_licensespring_service(spawn_menu, standins) -> None:
    registry = json.loads((Path(__file__).resolve().parents[2] / "registry" / "demo.json").read_text())
    product = registry["licensespring"][0]["product_code"]
    key = "ABCD-EFGH-IJKL-MNOP"
    config = qlm.LicenseConfig.licensespring(product_code=product)
    standins.control("licensespring", "seed_license", {"key": key, "id": 424242, "active": True,
                                                       "hardware_id": qlm.utils.get_fingerprint()})
    qlm.install(config, standins.control("licensespring", "refresh_file", {"key": key})["json"])
    session = spawn_menu(
        """
        menu = (
            qlm.LicenseMenu(config, header="Manage your license")
            .uninstall("Remove the license")
            .uninstall_and_release_seat("Remove it and free this machine's seat")
        )
        """,
        product_code=product,
    )

    session.choose(DOWN)
    # LicenseSpring licences are named by their key.
    session.answer(f"Uninstall license {key} and release this machine's seat?", "y")
    session.wait_for("License removed.")
    finished = session.leave()

    assert finished == Finished("None", "restored")
    assert qlm.installed(config) == []
    assert standins.log("licensespring")[-1]["path"].endswith("/deactivate_license")
    assert standins.control("licensespring", "state")[key]["active"] is False


# ---- leaving --------------------------------------------------------------------


@pytest.mark.parametrize(("raised", "outcome"), [("KeyboardInterrupt()", "raised KeyboardInterrupt: "),
                                                 ("SystemExit(3)", "raised SystemExit: 3")])
def test_an_exception_beyond_exception_in_a_callback_ends_the_run_with_it(
    spawn_menu, raised: str, outcome: str
) -> None:
    session = spawn_menu(
        f"""
        def stop():
            raise {raised}

        menu = (
            qlm.LicenseMenu(config, header="Get a license")
            .action("Fails", lambda: 1 / 0)
            .action("Stops", stop)
        )
        """
    )
    # An Exception is the entry's failure and the menu goes on; the other kind ends run().
    session.choose()
    session.choose(DOWN)
    assert session.finish() == Finished(outcome, "restored")
    assert red("ZeroDivisionError: division by zero") in session.raw()
    assert session.raw().count(RED) == 1
    # Nothing is drawn after the entry that stopped the menu.
    assert SELECT_HELP not in session.raw().rpartition(ANSWERED + "Stops")[2]


def test_escape_leaves_and_control_c_raises_with_the_terminal_restored(spawn_menu) -> None:
    # What Python still holds for standard output comes out before the menu.
    escaped = spawn_menu('print("Checking licences...", end="")\n' + INSTALL_MENU)
    escaped.wait_for(SELECT_HELP)
    assert escaped.screen().startswith("Checking licences...\n? No license found for Demo Studio ›\n")
    escaped.send(ESCAPE)
    assert escaped.finish() == Finished("None", "restored")

    interrupted = spawn_menu(INSTALL_MENU)
    interrupted.wait_for(SELECT_HELP)
    interrupted.send(CONTROL_C)
    assert interrupted.finish() == Finished("raised LicenseError(cancelled): Operation was interrupted by the user",
                                            "restored")


def test_escape_and_control_c_in_a_text_prompt_go_back_to_the_menu(spawn_menu) -> None:
    session = spawn_menu(INSTALL_MENU)
    session.choose()
    session.wait_for("License key")
    session.send(ESCAPE)
    session.choose()
    session.wait_for("License key")
    session.send(CONTROL_C)
    finished = session.leave()

    assert finished == Finished("None", "restored")
    # Backing out is silent; an interrupted prompt is a failure of the entry.
    assert session.raw().count(RED) == 1
    assert red("Operation was interrupted by the user") in session.raw()


def test_control_c_while_an_install_waits_for_the_service_ends_the_menu(spawn_menu, standins) -> None:
    account_id = "5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11"
    standins.route("keygen", f"/v1/accounts/{account_id}/licenses/actions/validate-key",
                   {"status": 503, "delay": 60.0})
    # KeyboardInterrupt is no Exception: the script names it where it reaches run()'s caller.
    session = spawn_menu(
        """
        config = qlm.LicenseConfig.keygen(account="quellfern-demo", product="demo-studio")

        class Interrupted(Exception):
            pass

        class InterruptibleMenu:
            def __init__(self, menu):
                self.menu = menu

            def run(self):
                try:
                    return self.menu.run()
                except KeyboardInterrupt:
                    raise Interrupted("KeyboardInterrupt") from None

        menu = InterruptibleMenu(qlm.LicenseMenu(config, header="No license found for Demo Studio")
                                 .prompt_key("Enter a license key", "License key"))
        """
    )
    session.choose()
    session.answer("License key", "SLOW-KEY-V3")
    deadline = time.monotonic() + 10
    while not standins.log("keygen"):
        assert time.monotonic() < deadline, "the key never reached the service"
        time.sleep(0.02)
    # The prompt has given the terminal back: Control-C is the terminal's signal now.
    session.send(CONTROL_C)
    finished = session.finish()

    assert finished == Finished("raised Interrupted: KeyboardInterrupt", "restored")
    # The cut-short install was reported like any failed one, and the menu was not drawn again.
    assert red("the request was cancelled") in session.raw()
    assert session.raw().count(SELECT_HELP) == 1


# ---- in-process: construction, builders, garbage --------------------------------


def test_constructor_and_builders_check_their_arguments(quellfern_config: qlm.LicenseConfig) -> None:
    with pytest.raises(TypeError):
        qlm.LicenseMenu(quellfern_config)  # header is required
    with pytest.raises(TypeError, match="header"):
        qlm.LicenseMenu(quellfern_config, header=b"bytes")
    with pytest.raises(TypeError, match="config"):
        qlm.LicenseMenu("quellfern", header="h")
    with pytest.raises(TypeError):
        qlm.LicenseMenu(quellfern_config, "positional header")

    menu = qlm.LicenseMenu(quellfern_config, header="h")
    chained = (
        menu.prompt_key("a", "b")
        .prompt("a", "b", str.upper)
        .prompt_then_key(label="a", message="b", request=print, key_message="c")
        .action("a", print)
        .install_file("a", "b")
        .uninstall("a")
        .uninstall_and_release_seat("a")
        .exit_label("Quit")
        .exit_label("Later")
        .installed_hint("done")
        .show_installed()
        .show_installed()
    )
    assert chained is menu
    for call, parameter in [
        (lambda: menu.prompt_key(1, "b"), "label"),
        (lambda: menu.prompt("a", None, str.upper), "message"),
        (lambda: menu.prompt_then_key("a", "b", print, 3), "key_message"),
        (lambda: menu.installed_hint(text=b"x"), "text"),
        (lambda: menu.exit_label(label=None), "label"),
        (lambda: menu.prompt("a", "b", 42), "transform"),
        (lambda: menu.prompt_then_key("a", "b", "not callable", "c"), "request"),
        (lambda: menu.action("a", callback=None), "callback"),
    ]:
        with pytest.raises(TypeError, match=parameter):
            call()


def test_a_menu_referred_to_by_its_own_callback_is_collected(quellfern_config: qlm.LicenseConfig) -> None:
    menu = qlm.LicenseMenu(quellfern_config, header="h")

    def callback() -> None:
        menu.exit_label("x")

    menu.action("cycle", callback)
    watched = weakref.ref(callback)
    del menu, callback
    gc.collect()
    assert watched() is None


def test_run_without_a_terminal_raises(tmp_path: Path, home: Path) -> None:
    script = tmp_path / "no_tty.py"
    script.write_text(
        SCRIPT_PRELUDE.replace("before = termios.tcgetattr(0)\n", "")
        + 'menu = qlm.LicenseMenu(config, header="h").prompt_key("a", "b")\n'
        + "try:\n    menu.run()\nexcept RuntimeError as error:\n    print(error.kind, error)\n",
        encoding="utf-8",
    )
    data = json.dumps({"account": QUELLFERN_ACCOUNT_ALIAS, "product": QUELLFERN_PRODUCT_ID})
    ran = subprocess.run(
        [sys.executable, str(script), data], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30
    )
    # The blank line above the menu is written before the prompt finds no terminal.
    assert ran.stdout == "\nio The input device is not a TTY\n"
