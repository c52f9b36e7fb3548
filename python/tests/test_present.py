"""Licence panels, `licensed_to` and `pretty_print`.

Panels depend on the terminal: boxed to the width of the controlling terminal,
coloured when standard output is a terminal and NO_COLOR is unset. Each panel
is therefore rendered in a child process, either inside a pseudo-terminal of a
fixed size or in a session without any terminal, and compared with the panel
written out below.
"""

from __future__ import annotations

import io
import json
import os
import re
import subprocess
import sys
from datetime import datetime, timedelta, timezone
from pathlib import Path

import pexpect
import pytest

import quellfern_license_manager as qlm
from keys import QUELLFERN_ACCOUNT_ALIAS, QUELLFERN_PRODUCT_ID, make_devolens_file, make_quellfern_key

COLUMNS = 72
CYAN, BLUE, RED, YELLOW, RESET = "\x1b[36m", "\x1b[34m", "\x1b[31m", "\x1b[33m", "\x1b[39m"
TOP = "╭" + "─" * (COLUMNS - 2) + "╮"
BOTTOM = "╰" + "─" * (COLUMNS - 2) + "╯"
SOURCE = "Source: environment variable APP_LICENSE"
VENDOR = "Quellfern Demo Labs (licensing@demo.quellfern.test)"
DEVOLENS_PRODUCT_ID = 31415
CREATED = "2024-06-01T12:00:00Z"
CREATED_UNIX = 1717243200

# Renders the licence found in APP_LICENSE and writes the panel as JSON to
# PANEL_OUT. With PANEL_STDOUT_FILE set, standard output is a file meanwhile.
CHILD = """
import json, os
import quellfern_license_manager as qlm
if os.environ["PANEL_PROVIDER"] == "devolens":
    config = qlm.LicenseConfig.devolens(product_id=int(os.environ["PANEL_PRODUCT"]))
else:
    config = qlm.LicenseConfig.quellfern(account=os.environ["PANEL_ACCOUNT"], product=os.environ["PANEL_PRODUCT"])
licence = next(iter(qlm.LicenseFinder(config).check_env("APP_LICENSE").candidates()))
if os.environ.get("PANEL_STDOUT_FILE"):
    os.dup2(os.open(os.environ["PANEL_STDOUT_FILE"], os.O_WRONLY | os.O_CREAT), 1)
panel = licence.pretty_format(show_key=os.environ["PANEL_SHOW_KEY"] == "1")
with open(os.environ["PANEL_OUT"], "w", encoding="utf-8") as out:
    json.dump(panel, out)
"""


def this_machine() -> str | None:
    try:
        return qlm.utils.get_fingerprint()
    except RuntimeError:
        return None


# The machine the panels mark as this one; a stand-in of the same length when
# the fingerprint cannot be read here (then nothing is marked).
FINGERPRINT = this_machine()
SHOWN_FINGERPRINT = FINGERPRINT or "f" * 32
HIGHLIGHT, HIGHLIGHT_END = (BLUE, RESET) if FINGERPRINT else ("", "")


def date_of(instant: datetime) -> str:
    return instant.strftime("%Y-%m-%d")


def rfc3339(instant: datetime) -> str:
    return instant.strftime("%Y-%m-%dT%H:%M:%SZ")


def activation_file(document: dict) -> str:
    return make_devolens_file(document)


def without_colour(text: str) -> str:
    return re.sub("\x1b\\[[0-9;]*m", "", text)


class License:
    """A licence text, how to configure the child for it, and its panels."""

    def __init__(
        self, provider: str, text: str, boxed: list[str], unboxed: list[str], show_key: bool = False
    ) -> None:
        self.provider = provider
        self.text = text
        self.boxed = "\n".join([TOP, *boxed, BOTTOM, SOURCE]) + "\n"
        self.unboxed = "\n".join([*unboxed, SOURCE]) + "\n"
        self.show_key = show_key


# Offsets with room to spare, so the relative text cannot change while a test runs.
NOW = datetime.now(timezone.utc).replace(microsecond=0)
QUELLFERN_EXPIRY = NOW + timedelta(days=400)  # in 13 months, uncoloured
DEVOLENS_EXPIRY = NOW + timedelta(days=10, hours=1)  # in 10 days, yellow
DEVOLENS_EXPIRED = NOW - timedelta(days=3, hours=1)  # 3 days ago, red


def quellfern_full() -> License:
    key = make_quellfern_key(
        license_id="lic-full",
        product={"id": QUELLFERN_PRODUCT_ID, "name": "Demo Studio"},
        user={"id": "u-1", "name": "Ada Lovelace", "email": "ada@example.com"},
        machines=[{"name": "Workstation", "fingerprint": SHOWN_FINGERPRINT}, {"fingerprint": "other-machine"}],
        license={"id": "lic-full", "created": CREATED, "expiry": rfc3339(QUELLFERN_EXPIRY)},
        metadata={"tier": "pro"},
    )
    return License(
        "quellfern",
        key,
        [
            f"│ Product       {CYAN}Demo Studio{RESET}{' ' * 44}│",
            f"│ Vendor        {VENDOR}{' ' * 4}│",
            f"│ Name          Ada Lovelace{' ' * 43}│",
            f"│ Email         ada@example.com{' ' * 40}│",
            f"│ License ID    lic-full{' ' * 47}│",
            f"│ Created       2024-06-01{' ' * 45}│",
            f"│ Expiry        {date_of(QUELLFERN_EXPIRY)} (in 13 months){' ' * 30}│",
            f"│ Machines      2{' ' * 54}│",
            f"│               {HIGHLIGHT}Workstation ({SHOWN_FINGERPRINT}){HIGHLIGHT_END}{' ' * 9}│",
            f"│               other-machine{' ' * 42}│",
        ],
        [
            "Product       Demo Studio",
            f"Vendor        {VENDOR}",
            "Name          Ada Lovelace",
            "Email         ada@example.com",
            "License ID    lic-full",
            "Created       2024-06-01",
            f"Expiry        {date_of(QUELLFERN_EXPIRY)} (in 13 months)",
            "Machines      2",
            f"              Workstation ({SHOWN_FINGERPRINT})",
            "              other-machine",
        ],
    )


def quellfern_minimal() -> License:
    key = make_quellfern_key(license_id="lic-min", license={"id": "lic-min", "created": CREATED, "expiry": None})
    return License(
        "quellfern",
        key,
        [
            f"│ Product ID    demo-studio{' ' * 44}│",
            f"│ Vendor        {VENDOR}{' ' * 4}│",
            f"│ License ID    lic-min{' ' * 48}│",
            f"│ Created       2024-06-01{' ' * 45}│",
            f"│ Expiry        -{' ' * 54}│",
        ],
        [
            "Product ID    demo-studio",
            f"Vendor        {VENDOR}",
            "License ID    lic-min",
            "Created       2024-06-01",
            "Expiry        -",
        ],
    )


def devolens_full() -> License:
    document = {
        "ProductId": DEVOLENS_PRODUCT_ID,
        "ID": 12,
        "Key": "ABCDE-FGHIJ-KLMNO",
        "Created": CREATED_UNIX,
        "Expires": int(DEVOLENS_EXPIRY.timestamp()),
        "Notes": "Site licence for the studio",
        "Block": False,
        "GlobalId": 987654321,
        "MaxNoOfMachines": 5,
        "SignDate": CREATED_UNIX,
        "Customer": {"Name": "Acme GmbH", "Email": "it@acme.test"},
        "ActivatedMachines": [{"Mid": "other-mid"}, {"Mid": SHOWN_FINGERPRINT}],
    }
    return License(
        "devolens",
        activation_file(document),
        [
            f"│ Product ID    31415{' ' * 50}│",
            f"│ Vendor        {VENDOR}{' ' * 4}│",
            f"│ Customer      Acme GmbH (it@acme.test){' ' * 31}│",
            f"│ License ID    987654321{' ' * 46}│",
            f"│ Key           ABCDE-FGHIJ-KLMNO{' ' * 38}│",
            f"│ Created       2024-06-01{' ' * 45}│",
            f"│ Expiry        {YELLOW}{date_of(DEVOLENS_EXPIRY)} (in 10 days){RESET}{' ' * 32}│",
            f"│ Seats used    2/5{' ' * 52}│",
            f"│               other-mid{' ' * 46}│",
            f"│               {HIGHLIGHT}{SHOWN_FINGERPRINT}{HIGHLIGHT_END}{' ' * 23}│",
            f"│ Notes         Site licence for the studio{' ' * 28}│",
        ],
        [
            "Product ID    31415",
            f"Vendor        {VENDOR}",
            "Customer      Acme GmbH (it@acme.test)",
            "License ID    987654321",
            "Key           ABCDE-FGHIJ-KLMNO",
            "Created       2024-06-01",
            f"Expiry        {date_of(DEVOLENS_EXPIRY)} (in 10 days)",
            "Seats used    2/5",
            "              other-mid",
            f"              {SHOWN_FINGERPRINT}",
            "Notes         Site licence for the studio",
        ],
        show_key=True,
    )


def devolens_minimal() -> License:
    document = {
        "ProductId": DEVOLENS_PRODUCT_ID,
        "ID": None,
        "Key": None,
        "Created": CREATED_UNIX,
        "Expires": int(DEVOLENS_EXPIRED.timestamp()),
        "Notes": None,
        "Block": False,
        "GlobalId": 987654322,
        "MaxNoOfMachines": None,
        "SignDate": CREATED_UNIX,
        "Customer": None,
        "ActivatedMachines": None,
    }
    return License(
        "devolens",
        activation_file(document),
        [
            f"│ Product ID    31415{' ' * 50}│",
            f"│ Vendor        {VENDOR}{' ' * 4}│",
            f"│ License ID    987654322{' ' * 46}│",
            f"│ Created       2024-06-01{' ' * 45}│",
            f"│ Expiry        {RED}{date_of(DEVOLENS_EXPIRED)} (3 days ago){RESET}{' ' * 32}│",
            # The verdict follows the other rows.
            f"│ Problem       {RED}expired 3 days ago ({date_of(DEVOLENS_EXPIRED)}){RESET}{' ' * 24}│",
        ],
        [
            "Product ID    31415",
            f"Vendor        {VENDOR}",
            "License ID    987654322",
            "Created       2024-06-01",
            f"Expiry        {date_of(DEVOLENS_EXPIRED)} (3 days ago)",
            f"Problem       expired 3 days ago ({date_of(DEVOLENS_EXPIRED)})",
        ],
        show_key=True,
    )


LICENSES = {
    "quellfern-full": quellfern_full,
    "quellfern-minimal": quellfern_minimal,
    "devolens-full": devolens_full,
    "devolens-minimal": devolens_minimal,
}


def child_environment(record: License, out: Path, **extra: str) -> dict[str, str]:
    env = dict(os.environ)
    env.pop("NO_COLOR", None)
    env.update(
        APP_LICENSE=record.text,
        PANEL_PROVIDER=record.provider,
        PANEL_ACCOUNT=QUELLFERN_ACCOUNT_ALIAS,
        PANEL_PRODUCT=str(DEVOLENS_PRODUCT_ID) if record.provider == "devolens" else QUELLFERN_PRODUCT_ID,
        PANEL_SHOW_KEY="1" if record.show_key else "0",
        PANEL_OUT=str(out),
        **extra,
    )
    return env


def render_in_terminal(record: License, tmp_path: Path, **extra: str) -> str:
    """The panel as rendered with a pseudo-terminal of COLUMNS columns as both
    the controlling terminal and standard output."""
    out = tmp_path / "panel.json"
    child = pexpect.spawn(
        sys.executable,
        ["-c", CHILD],
        env=child_environment(record, out, **extra),
        dimensions=(24, COLUMNS),
        encoding="utf-8",
        timeout=30,
    )
    transcript = child.read()
    child.close()
    assert child.exitstatus == 0, transcript
    return json.loads(out.read_text(encoding="utf-8"))


def render_without_terminal(record: License, tmp_path: Path) -> str:
    """The panel as rendered in a new session, which has no controlling
    terminal, with standard output on a pipe."""
    out = tmp_path / "panel.json"
    subprocess.run(
        [sys.executable, "-c", CHILD],
        env=child_environment(record, out),
        start_new_session=True,
        stdin=subprocess.DEVNULL,
        capture_output=True,
        check=True,
    )
    return json.loads(out.read_text(encoding="utf-8"))


# ---- panels ---------------------------------------------------------------------


@pytest.mark.parametrize("name", LICENSES)
def test_panel_in_a_terminal_is_boxed_and_coloured(name: str, tmp_path: Path) -> None:
    record = LICENSES[name]()
    assert render_in_terminal(record, tmp_path) == record.boxed


@pytest.mark.parametrize("name", LICENSES)
def test_panel_without_a_terminal_is_plain_rows(name: str, tmp_path: Path) -> None:
    record = LICENSES[name]()
    assert render_without_terminal(record, tmp_path) == record.unboxed


@pytest.mark.parametrize("setting", ["no_color", "stdout_to_file"])
def test_box_stays_but_colour_goes(setting: str, tmp_path: Path) -> None:
    record = devolens_full()
    extra = {"NO_COLOR": "1"} if setting == "no_color" else {"PANEL_STDOUT_FILE": str(tmp_path / "stdout")}
    assert render_in_terminal(record, tmp_path, **extra) == without_colour(record.boxed)


def test_key_row_only_on_request(tmp_path: Path) -> None:
    record = devolens_full()
    record.show_key = False
    expected = record.unboxed.replace("Key           ABCDE-FGHIJ-KLMNO\n", "")
    assert render_without_terminal(record, tmp_path) == expected


# ---- in-process members ------------------------------------------------------------


def resolved_from_env(monkeypatch: pytest.MonkeyPatch, config: qlm.LicenseConfig, text: str) -> qlm.ResolvedLicense:
    monkeypatch.setenv("APP_LICENSE", text)
    return next(iter(qlm.LicenseFinder(config).check_env("APP_LICENSE").candidates()))


def test_pretty_print_writes_to_file_descriptor_one(
    quellfern_config: qlm.LicenseConfig, monkeypatch: pytest.MonkeyPatch, capfd: pytest.CaptureFixture[str]
) -> None:
    record = resolved_from_env(monkeypatch, quellfern_config, quellfern_full().text)
    replacement = io.StringIO()
    monkeypatch.setattr(sys, "stdout", replacement)
    assert record.pretty_print() is None
    assert replacement.getvalue() == ""
    assert capfd.readouterr().out == record.pretty_format() + "\n"


def test_license_without_data_shows_only_its_source(
    quellfern_config: qlm.LicenseConfig, monkeypatch: pytest.MonkeyPatch
) -> None:
    record = resolved_from_env(monkeypatch, quellfern_config, "not a key")
    assert record.pretty_format() == f"{SOURCE}\n"


def test_show_key_must_be_a_bool(quellfern_config: qlm.LicenseConfig, monkeypatch: pytest.MonkeyPatch) -> None:
    record = resolved_from_env(monkeypatch, quellfern_config, quellfern_minimal().text)
    for call in (
        lambda: record.pretty_format(1),
        lambda: record.pretty_format(show_key="yes"),
        lambda: record.pretty_print(show_key=None),
        lambda: record.pretty_format(True, True),
        lambda: record.pretty_format(key=True),
    ):
        with pytest.raises(TypeError):
            call()
    assert record.pretty_format(True) == record.pretty_format(show_key=False)


@pytest.mark.parametrize(
    ("user", "expected"),
    [
        ({"id": "u", "name": "Ada Lovelace", "email": "ada@example.com"}, "Ada Lovelace (a…@example.com)"),
        ({"id": "u", "name": "Ada Lovelace"}, "Ada Lovelace"),
        ({"id": "u", "email": "ada@example.com"}, "a…@example.com"),
        ({"id": "u", "email": "@"}, "…"),
        ({"id": "u"}, None),
        (None, None),
        # A name that tries to clear the screen and retitle the window.
        ({"id": "u", "name": "Ada\x1b[2J\x1b]0;owned\x07"}, "Ada[2J]0;owned"),
    ],
)
def test_licensed_to(
    user: dict | None, expected: str | None, quellfern_config: qlm.LicenseConfig, monkeypatch: pytest.MonkeyPatch
) -> None:
    record = resolved_from_env(monkeypatch, quellfern_config, make_quellfern_key(user=user))
    assert record.licensed_to == expected


def test_escape_sequences_in_a_licensee_name_never_reach_the_panel(
    quellfern_config: qlm.LicenseConfig, monkeypatch: pytest.MonkeyPatch
) -> None:
    key = make_quellfern_key(user={"id": "u", "name": "Ada\x1b[2J\x1b[31mLovelace\u009b1m"})
    record = resolved_from_env(monkeypatch, quellfern_config, key)
    monkeypatch.setenv("NO_COLOR", "1")
    panel = record.pretty_format()
    assert "\x1b" not in panel and "\u009b" not in panel
    assert "Ada[2J[31mLovelace1m" in panel


def test_devolens_license_has_no_licensee(monkeypatch: pytest.MonkeyPatch) -> None:
    config = qlm.LicenseConfig.devolens(product_id=DEVOLENS_PRODUCT_ID)
    assert resolved_from_env(monkeypatch, config, devolens_full().text).licensed_to is None
