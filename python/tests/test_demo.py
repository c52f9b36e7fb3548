"""The demo, run the way `make demo` runs it: what it offers for the menu
installs, and in a real terminal, with no license anywhere, a demo key typed
into the license menu installs and shows its panel; run again, the app finds the
installed license at once."""

from __future__ import annotations

import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import pexpect
import pytest

import quellfern_license_manager as qlm

from keys import make_quellfern_key

ROOT = Path(__file__).resolve().parents[2]
APP = ROOT / "examples" / "licensed_app.py"
DEMO = ROOT / "examples" / "demo.py"


def load_example(path: Path) -> object:
    spec = importlib.util.spec_from_file_location(path.stem, path)
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module  # where dataclasses look the module up
    spec.loader.exec_module(module)
    return module


@pytest.mark.usefixtures("home")
def test_every_license_the_demo_offers_for_the_menu_installs(tmp_path: Path, standins: object) -> None:
    demo = load_example(DEMO)
    configs = load_example(APP).CONFIGS  # type: ignore[attr-defined]
    offered = demo.seed_services(standins, tmp_path)  # type: ignore[attr-defined]
    assert set(offered) == set(configs)
    installed = []
    for provider, entries in offered.items():
        for entry in entries:
            if not entry.for_menu:
                continue
            text = Path(entry.value).read_text() if entry.is_file else entry.value
            license = qlm.install(configs[provider], text, entry.license_key)
            assert license.is_valid, (provider, entry.label, license.problem)
            installed.append(f"{provider}: {entry.label}")
            if provider == "keygen" and "heartbeat" in entry.label:
                assert license.entitlements == frozenset({"PRO"}), "the demo's Keygen edition"

    assert "licensespring: refresh file" in installed
    assert any(entry.startswith("keygen: machine file") for entry in installed)
    assert any(entry.startswith("licensespring: offline activation response") for entry in installed)


def app_environment(home: Path) -> dict[str, str]:
    environment = {key: value for key, value in os.environ.items() if not key.startswith("XDG_")}
    environment.update({"HOME": str(home), "TERM": "xterm", "NO_COLOR": "1"})
    environment.pop("DEMO_STUDIO_LICENSE", None)
    return environment


def test_a_typed_demo_key_installs_and_shows_its_panel(tmp_path: Path) -> None:
    environment = app_environment(tmp_path)
    app = pexpect.spawn(sys.executable, [str(APP), "--provider", "quellfern"], env=environment,
                        dimensions=(30, 100), encoding="utf-8", timeout=30)
    app.expect("needs a license")
    app.expect("Enter a license key")
    app.send("\r")
    app.expect("License key:")
    app.send(make_quellfern_key(license_id="demo-typed") + "\r")
    app.expect("demo-typed")
    app.expect("License installed.")
    app.expect("Thanks, Demo Studio is now licensed.")
    app.expect(pexpect.EOF)
    app.close()
    assert app.exitstatus == 0

    again = subprocess.run([sys.executable, str(APP), "--provider", "quellfern"], env=environment,
                           capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
    assert again.returncode == 0
    assert "Demo Studio is licensed (installed)" in again.stdout
    assert "demo-typed" in again.stdout


def test_without_a_terminal_the_app_explains_how_to_run_it(tmp_path: Path) -> None:
    result = subprocess.run([sys.executable, str(APP), "--provider", "devolens"], env=app_environment(tmp_path),
                            capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
    assert result.returncode == 1
    assert "No devolens license found" in result.stdout
    assert "make demo" in result.stdout


def test_a_key_in_the_environment_is_used_without_a_menu(tmp_path: Path) -> None:
    environment = app_environment(tmp_path)
    environment["DEMO_STUDIO_LICENSE"] = make_quellfern_key(license_id="from-env")
    result = subprocess.run([sys.executable, str(APP), "--provider", "quellfern"], env=environment,
                            capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
    assert result.returncode == 0
    assert "Demo Studio is licensed (env)" in result.stdout
    assert "from-env" in result.stdout
    # A key without entitlements allows the base edition; each sold feature is refused.
    assert "This license allows: the base edition only" in result.stdout
    assert "Refused: the Pro tools (PRO) is not included in this license." in result.stdout

    environment["DEMO_STUDIO_LICENSE"] = make_quellfern_key(license_id="pro", metadata={"entitlements": ["PRO"]})
    pro = subprocess.run([sys.executable, str(APP), "--provider", "quellfern"], env=environment,
                         capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
    assert "This license allows: PRO" in pro.stdout
    assert "(PRO)" not in pro.stdout and "Refused: cloud sync (CLOUD)" in pro.stdout


def test_a_typed_keygen_demo_key_activates_against_the_service(tmp_path: Path, standins: object) -> None:
    seeded = standins.control("keygen", "seed_license", {"maxMachines": 2})  # type: ignore[attr-defined]
    app = pexpect.spawn(sys.executable, [str(APP), "--provider", "keygen"], env=app_environment(tmp_path),
                        dimensions=(40, 100), encoding="utf-8", timeout=60)
    app.expect("Enter a license key")
    app.send("\r")
    app.expect("License key:")
    app.send(seeded["key"] + "\r")
    app.expect(seeded["id"])
    app.expect("Thanks, Demo Studio is now licensed.")
    app.expect(pexpect.EOF)
    app.close()
    assert app.exitstatus == 0
    paths = [entry["path"] for entry in standins.log("keygen")]  # type: ignore[attr-defined]
    assert any(path.endswith("/machines") for path in paths)


def test_the_app_counts_one_export_at_the_service(tmp_path: Path, standins: object) -> None:
    standins.control("licensespring", "seed_license", {  # type: ignore[attr-defined]
        "key": "DEMO-METE-RED0-0001",
        "product_features": [{"code": "EXPORTS", "feature_type": "consumption", "max_consumption": 100,
                              "total_consumptions": 41}]})
    environment = app_environment(tmp_path)
    environment["DEMO_STUDIO_LICENSE"] = "DEMO-METE-RED0-0001"
    result = subprocess.run([sys.executable, str(APP), "--provider", "licensespring"], env=environment,
                            capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
    assert result.returncode == 0, result.stderr
    assert "Exports counted by the license service: 42 of 100" in result.stdout
    endpoints = [entry["path"] for entry in standins.log("licensespring")]  # type: ignore[attr-defined]
    assert sum(path.endswith("/add_feature_consumption") for path in endpoints) == 1
