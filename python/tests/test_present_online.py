"""Panels of licences that come from the online services: a LicenseSpring key
and a Keygen licence record with its seats, rendered against the stand-ins.

Each panel is rendered in a child process in a session without a terminal, so
it comes out as plain rows (no box, no colour) whatever runs the tests.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path
from typing import Any

import quellfern_license_manager as qlm

ACCOUNT_ID = "5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11"
PRODUCT_ID = "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5"
VENDOR = "Quellfern Demo Labs (licensing@demo.quellfern.test)"
LICENSESPRING_KEY = "AAAA-BBBB-CCCC-DDDD"

# Resolves the licence in APP_LICENSE and writes its panel, as JSON, to PANEL_OUT.
CHILD = """
import json, os
import quellfern_license_manager as qlm
if os.environ["PANEL_PROVIDER"] == "keygen":
    config = qlm.LicenseConfig.keygen(account="quellfern-demo", product=os.environ["PANEL_PRODUCT"])
else:
    config = qlm.LicenseConfig.licensespring(product_code=os.environ["PANEL_PRODUCT"])
licence = next(iter(qlm.LicenseFinder(config).check_env("APP_LICENSE").candidates()))
with open(os.environ["PANEL_OUT"], "w", encoding="utf-8") as out:
    json.dump(licence.pretty_format(show_key=True), out)
"""


def render(provider: str, product: str, key: str, tmp_path: Path) -> str:
    out = tmp_path / "panel.json"
    environment = dict(os.environ, APP_LICENSE=key, PANEL_PROVIDER=provider, PANEL_PRODUCT=product,
                       PANEL_OUT=str(out))
    environment.pop("NO_COLOR", None)
    subprocess.run([sys.executable, "-c", CHILD], env=environment, check=True, start_new_session=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=120)
    return json.loads(out.read_text(encoding="utf-8"))


def row(label: str, value: str) -> str:
    return f"{label:<14}{value}\n"


# ---- LicenseSpring -------------------------------------------------------------------------


def test_licensespring_license_from_the_environment_shows_its_document(standins: Any, tmp_path: Path) -> None:
    standins.control("licensespring", "seed_license", {
        "key": LICENSESPRING_KEY, "id": 5150, "product_name": "Demo Studio", "validity_period": None})

    panel = render("licensespring", "demo-studio", LICENSESPRING_KEY, tmp_path)

    fingerprint = qlm.utils.get_fingerprint()
    assert panel == (row("Product", "Demo Studio") + row("Vendor", VENDOR) + row("License ID", "5150")
                     + row("Key", LICENSESPRING_KEY) + row("Expiry", "-") + row("Hardware ID", fingerprint)
                     + "Source: environment variable APP_LICENSE\n")


# ---- Keygen --------------------------------------------------------------------------------


def seed_keygen_license(standins: Any) -> dict[str, Any]:
    """A licence for four machines with an activation token, two machines on it
    (one of them this machine)."""
    license = standins.control("keygen", "seed_license", {
        "product": PRODUCT_ID, "maxMachines": 4, "expiry": None,
        "metadata": {"userName": "Ada Lovelace", "tier": "team_gold"}, "entitlements": ["PRO", "EXPORT"],
        "token": {"maxActivations": 5, "activations": 3, "maxDeactivations": 2, "deactivations": 1}})
    standins.control("keygen", "seed_machine", {"license": license["id"], "fingerprint": "fp-elsewhere-01",
                                                "hostname": "render-node"})
    standins.control("keygen", "seed_machine", {"license": license["id"],
                                                "fingerprint": qlm.utils.get_fingerprint()})
    return license


def rendering_requests(standins: Any, before: int) -> list[tuple[str, str]]:
    """The requests made since the first `before`, validations left out (they
    belong to resolving the licence, not to its panel)."""
    calls = []
    for entry in standins.log("keygen")[before:]:
        below_account = "/" + entry["path"].partition("/v1/accounts/")[2].partition("/")[2]
        if not below_account.endswith("/validate-key"):
            calls.append((entry["method"], below_account))
    return calls


def test_keygen_record_shows_seats_with_the_machines_of_the_service(standins: Any, tmp_path: Path) -> None:
    license = seed_keygen_license(standins)
    before = len(standins.log("keygen"))

    panel = render("keygen", PRODUCT_ID, license["key"], tmp_path)

    fingerprint = qlm.utils.get_fingerprint()
    width = max(len(fingerprint), len("fp-elsewhere-01"))
    lines = sorted([f"{'fp-elsewhere-01':<{width}}  render-node  permanent seat",
                    f"{fingerprint:<{width}}  {'':<11}  permanent seat"])
    rows = panel.splitlines(keepends=True)
    assert row("Seats used", "2/4") in rows, panel
    seats = rows.index(row("Seats used", "2/4"))
    assert sorted(line[14:].rstrip("\n") for line in rows[seats + 1:seats + 3]) == lines
    assert all(line.startswith(" " * 14) for line in rows[seats + 1:seats + 3])
    assert rows[:seats] == [
        row("Product", "Demo Studio"), row("Tier", "Team Gold"), row("Vendor", VENDOR),
        row("Name", "Ada Lovelace"), row("License ID", license["id"]), row("Key", license["key"]),
        rows[seats - 3],  # Created: the stand-in's clock
        row("Expiry", "-"), row("Entitlements", "EXPORT, PRO"),
    ]
    assert rows[seats - 3].startswith("Created       20")
    assert rows[seats + 3:] == [row("Activations", "3/5"), row("Deactivations", "1/2"),
                                "Source: environment variable APP_LICENSE\n"]
    # The service's list of entitlements is asked before the panel is drawn.
    assert sorted(rendering_requests(standins, before)) == [
        ("GET", f"/licenses/{license['id']}/entitlements"), ("GET", f"/licenses/{license['id']}/machines"),
        ("GET", "/me")]


def test_keygen_record_falls_back_to_the_maximum_when_the_service_fails(standins: Any, tmp_path: Path) -> None:
    license = seed_keygen_license(standins)
    before = len(standins.log("keygen"))
    standins.control("keygen", "fail", {"path": "/machines", "method": "GET", "status": 503})
    standins.control("keygen", "fail", {"path": "/me", "method": "GET", "status": 503})
    standins.control("keygen", "fail", {"path": "/entitlements", "method": "GET", "status": 503})

    panel = render("keygen", PRODUCT_ID, license["key"], tmp_path)

    assert row("Seats", "4") + "Source: environment variable APP_LICENSE\n" in panel
    assert "Seats used" not in panel and "Activations" not in panel and "Entitlements" not in panel
    requests = rendering_requests(standins, before)
    assert len(requests) <= 3
    assert ("GET", f"/licenses/{license['id']}/machines") in requests
