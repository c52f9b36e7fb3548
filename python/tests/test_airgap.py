"""Machines without network and machines the application names: encrypted Keygen
licence and machine files checked out from the Keygen stand-in, and `machine_id`
in place of the platform fingerprint, through every provider."""

from __future__ import annotations

import hashlib
import json
import os
import re
import stat
import sys
from pathlib import Path
from typing import Any

import pexpect
import pytest

import quellfern_license_manager as qlm
from keys import QUELLFERN_PRODUCT_ID, make_quellfern_key
from standins_fixture import KEYGEN_PRODUCT_ID, KeygenStandin, keygen_check_out

ACCOUNT_ID = "5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11"
PRODUCT_ID = KEYGEN_PRODUCT_ID
LICENSESPRING_KEY = "ABCD-EFGH-IJKL-MNOP"
MACHINE = "container-7f3a"
NEEDS_KEY = ("Format error: Unknown encoding aes-256-gcm. This license file is encrypted: pass its license key "
             "along with it (install's license_key, or the key_var of LicenseFinder.check_env).")
WRONG_KEY = "Format error: the license key does not decrypt this license file"


@pytest.fixture
def keygen_store(home: Path) -> Path:
    return home / ".local" / "share" / "dorv" / "keygen"


class Keygen(KeygenStandin):
    def paths(self) -> list[str]:
        return [entry["path"].rsplit("/", 1)[-1] for entry in self.standins.log("keygen")]

    def bodies(self, last: str) -> list[dict[str, Any]]:
        return [json.loads(entry["body"]) for entry in self.standins.log("keygen") if entry["path"].endswith(last)]

    def check_out(self, path: str, record: dict[str, Any]) -> str:
        """An encrypted check-out, made directly, as a connected device would for an air-gapped one."""
        # A machine file carries its licence and a window of an hour.
        query = "encrypt=1&include=license&ttl=3600" if path.startswith("machines") else "encrypt=1"
        return keygen_check_out(self.standins, record, path, query)


@pytest.fixture
def keygen(standins: Any) -> Keygen:
    return Keygen(standins)


def keygen_config(**settings: Any) -> qlm.LicenseConfig:
    return qlm.LicenseConfig.keygen(account="quellfern-demo", product=PRODUCT_ID, **settings)


def store_files(keygen_store: Path) -> list[Path]:
    return sorted(path for path in keygen_store.rglob("*") if path.is_file())


# ---- encrypted licence files ----------------------------------------------------------------------------------


def test_encrypted_license_file_installs_offline_with_its_key_and_lists(
    keygen: Keygen, keygen_store: Path, written_files
) -> None:
    record = keygen.seed(metadata={"userName": "Ada Lovelace"})
    text = keygen.check_out(f"licenses/{record['id']}", record)
    config = keygen_config()
    before = written_files()

    with pytest.raises(RuntimeError) as no_key:
        qlm.install(config, text)
    assert str(no_key.value) == NEEDS_KEY
    with pytest.raises(RuntimeError) as wrong_key:
        qlm.install(config, text, license_key=record["key"][:-1] + "X")
    assert str(wrong_key.value) == WRONG_KEY
    assert written_files() == before, "a refused file writes nothing"

    requests_before = len(keygen.paths())
    installed = qlm.install(config, text, record["key"])
    assert len(keygen.paths()) == requests_before, "an air-gapped install asks no service"
    assert installed.id == record["id"]
    assert installed.licensee_name == "Ada Lovelace"
    stored = keygen_store / PRODUCT_ID / f"{record['id']}.lic"
    key_file = stored.with_suffix(".lic-key")
    assert installed.source == {"kind": "installed", "path": str(stored)}
    assert stored.read_text() == text.strip()
    assert key_file.read_text() == record["key"]
    assert stat.S_IMODE(key_file.stat().st_mode) == 0o600

    [listed] = qlm.installed(config)
    assert listed["license"]["id"] == record["id"]
    # Without network the stored file still answers, decrypted with the stored key.
    keygen.control("fail", path="", action="reset")
    [status] = qlm.status(config)
    assert status.id == record["id"] and status.is_valid, status.problem
    assert qlm.LicenseFinder(config).check_installed().find() is not None

    qlm.uninstall(config, record["id"])
    assert not stored.exists() and not key_file.exists()


@pytest.mark.parametrize("damage", ["line end added", "swapped", "unreadable"])
def test_a_stored_key_that_does_not_open_its_file_still_uninstalls(keygen: Keygen, keygen_store: Path,
                                                                  damage: str) -> None:
    record = keygen.seed()
    config = keygen_config()
    qlm.install(config, keygen.check_out(f"licenses/{record['id']}", record), record["key"])
    stored = keygen_store / PRODUCT_ID / f"{record['id']}.lic"
    key_file = stored.with_suffix(".lic-key")
    key_file.unlink()
    if damage == "line end added":
        key_file.write_text(record["key"] + "\r\n")
    elif damage == "swapped":
        key_file.write_text(keygen.seed()["key"])
    else:
        os.mkfifo(key_file)

    listed = [entry["license"]["id"] for entry in qlm.installed(config)]
    # A key an editor saved with a line end still opens the file; one that does not is passed over.
    assert listed == ([record["id"]] if damage == "line end added" else [])
    qlm.uninstall(config, record["id"])
    assert not stored.exists() and not os.path.lexists(key_file)
    with pytest.raises(qlm.LicenseNotFoundError):
        qlm.uninstall(config, record["id"])


def test_a_check_out_signed_far_ahead_of_the_clock_leaves_the_mark_and_other_licenses_alone(
    keygen: Keygen, home: Path, quellfern_config: qlm.LicenseConfig
) -> None:
    record = keygen.seed()
    # Signed by the vendor's key with its clock in 2999, as anyone holding the key can.
    keygen.control("clock", set="2999-01-01T00:00:00Z")
    text = keygen.check_out(f"licenses/{record['id']}", record)
    keygen.control("clock", reset=True)
    quellfern = qlm.install(quellfern_config, make_quellfern_key())

    installed = qlm.install(keygen_config(), text, record["key"])
    # The stand-in's clock runs on from the time it was set to.
    assert installed.problem is not None
    assert re.fullmatch(r"the system clock is behind the time this license was signed "
                        r"\(2999-01-01T00:00:0[0-9.]*Z\); set the clock right", installed.problem), installed.problem
    mark = home / ".local" / "share" / "dorv" / "trusted-time"
    assert not mark.exists() or not mark.read_text().startswith("2999")
    assert quellfern.is_valid, quellfern.problem
    assert [result.is_valid for result in qlm.status(quellfern_config)] == [True]


def test_check_env_decrypts_with_the_key_variable(keygen: Keygen, monkeypatch: pytest.MonkeyPatch) -> None:
    record = keygen.seed()
    monkeypatch.setenv("QLM_TEST_FILE", keygen.check_out(f"licenses/{record['id']}", record))
    monkeypatch.setenv("QLM_TEST_FILE_KEY", record["key"])

    [without_key] = qlm.LicenseFinder(keygen_config()).check_env("QLM_TEST_FILE").candidates()
    assert without_key.license is None and without_key.problem == NEEDS_KEY
    [with_key] = qlm.LicenseFinder(keygen_config()).check_env("QLM_TEST_FILE", key_var="QLM_TEST_FILE_KEY").candidates()
    assert with_key.id == record["id"] and with_key.is_valid, with_key.problem


def test_online_key_still_stores_an_unencrypted_check_out(keygen: Keygen, keygen_store: Path) -> None:
    record = keygen.seed()
    qlm.install(keygen_config(), record["key"])
    [stored] = (keygen_store / PRODUCT_ID).glob("*.lic")
    assert "aes-256-gcm" not in stored.read_text()
    assert not any(keygen_store.rglob("*.lic-key"))


# ---- machine_id ---------------------------------------------------------------------------------------------------


def lease_path(keygen_store: Path, key: str) -> Path:
    return keygen_store / "leases" / f"{hashlib.sha256(key.encode()).hexdigest()[:32]}.lease"


def test_machine_id_names_the_machine_for_activation_validation_and_leases(
    keygen: Keygen, keygen_store: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    record = keygen.seed(requireHeartbeat=True, metadata={"requireFingerprintScope": True})
    monkeypatch.setenv("QLM_TEST_KEY", record["key"])
    named = keygen_config(machine_id=MACHINE)

    [resolved] = qlm.LicenseFinder(named).check_env("QLM_TEST_KEY").candidates()
    assert resolved.is_valid, resolved.problem
    [activation] = keygen.bodies("/machines")
    assert activation["data"]["attributes"]["fingerprint"] == MACHINE
    assert [machine["attributes"]["fingerprint"] for machine in keygen.control("state")["machines"]] == [MACHINE]
    scopes = [body["meta"]["scope"].get("fingerprint") for body in keygen.bodies("validate-key")]
    assert MACHINE in scopes and qlm.utils.get_fingerprint() not in scopes
    assert qlm.utils.get_fingerprint() != MACHINE

    # The machine's own lease, checked out encrypted for it: it answers only for
    # the configuration that names this machine.
    lease = lease_path(keygen_store, record["key"])
    lease.write_text(keygen.check_out(f"machines/{MACHINE}", record))
    before = len(keygen.paths())
    [again] = qlm.LicenseFinder(named).check_env("QLM_TEST_KEY").candidates()
    assert len(keygen.paths()) == before, "the encrypted lease answered for the named machine"
    assert again.lease_expiry is not None

    lease.write_text(keygen.check_out(f"machines/{MACHINE}", record))
    [other] = qlm.LicenseFinder(keygen_config(machine_id="another-box")).check_env("QLM_TEST_KEY").candidates()
    assert len(keygen.paths()) > before + 1, "another machine cannot open the lease and asks the service"
    assert other.lease_expiry is None


def test_machine_id_is_licensespring_hardware_id(standins: Any, monkeypatch: pytest.MonkeyPatch) -> None:
    standins.control("licensespring", "seed_license", {"key": LICENSESPRING_KEY, "id": 4242, "active": False})
    monkeypatch.setenv("LS_KEY", LICENSESPRING_KEY)
    config = qlm.LicenseConfig.licensespring(product_code="demo-studio", machine_id=MACHINE)
    [resolved] = qlm.LicenseFinder(config).check_env("LS_KEY").candidates()
    assert resolved.license["hardware_id"] == MACHINE
    check, activation = standins.log("licensespring")
    assert ["hardware_id", MACHINE] in check["query"]
    assert json.loads(activation["body"])["hardware_id"] == MACHINE


def test_machine_id_decides_this_machine_for_bound_offline_keys(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("QLM_TEST_QUELLFERN", make_quellfern_key(machines=[{"fingerprint": MACHINE}]))
    on_machine = qlm.LicenseConfig.quellfern(account="quellfern-demo", product=QUELLFERN_PRODUCT_ID, machine_id=MACHINE)
    elsewhere = qlm.LicenseConfig.quellfern(account="quellfern-demo", product=QUELLFERN_PRODUCT_ID)
    [here] = qlm.LicenseFinder(on_machine).check_env("QLM_TEST_QUELLFERN").candidates()
    assert here.is_valid, here.problem
    [there] = qlm.LicenseFinder(elsewhere).check_env("QLM_TEST_QUELLFERN").candidates()
    assert there.problem == "issued for other machines, not for this one"


# Prints the panel of the Quellfern key in QLM_TEST_QUELLFERN, for a configuration
# naming the machine QLM_TEST_MACHINE_ID (when set), as a JSON string.
PANEL_CHILD = """
import json, os
import quellfern_license_manager as qlm
config = qlm.LicenseConfig.quellfern(account="quellfern-demo", product=os.environ["QLM_TEST_PRODUCT"],
                                     machine_id=os.environ.get("QLM_TEST_MACHINE_ID"))
[licence] = qlm.LicenseFinder(config).check_env("QLM_TEST_QUELLFERN").candidates()
print(json.dumps(licence.pretty_format()))
"""


@pytest.mark.parametrize("machine_id, marked", [(MACHINE, True), (None, False)])
def test_machine_id_decides_this_machine_in_the_panel(
    machine_id: str | None, marked: bool, monkeypatch: pytest.MonkeyPatch
) -> None:
    # In a terminal the panel colours the line of this machine.
    monkeypatch.delenv("NO_COLOR", raising=False)
    monkeypatch.setenv("QLM_TEST_QUELLFERN", make_quellfern_key(machines=[{"fingerprint": MACHINE}]))
    monkeypatch.setenv("QLM_TEST_PRODUCT", QUELLFERN_PRODUCT_ID)
    if machine_id is None:
        monkeypatch.delenv("QLM_TEST_MACHINE_ID", raising=False)
    else:
        monkeypatch.setenv("QLM_TEST_MACHINE_ID", machine_id)
    child = pexpect.spawn(sys.executable, ["-c", PANEL_CHILD], dimensions=(24, 100), encoding="utf-8", timeout=30)
    transcript = child.read()
    child.close()
    assert child.exitstatus == 0, transcript
    panel = json.loads(transcript.strip().splitlines()[-1])
    assert MACHINE in panel
    assert (f"\x1b[34m{MACHINE}" in panel) == marked, panel


@pytest.mark.parametrize("value", ["", "x" * 256, "tab\there", "new\nline", "del\x7f", "c1\x85", ".", ".."])
def test_bad_machine_ids_raise_value_error(value: str) -> None:
    constructors = [
        lambda: qlm.LicenseConfig.keygen(account="a", product="p", machine_id=value),
        lambda: qlm.LicenseConfig.quellfern(account="a", product="p", machine_id=value),
        lambda: qlm.LicenseConfig.licensespring(product_code="p", machine_id=value),
        lambda: qlm.LicenseConfig.devolens(product_id=1, machine_id=value),
    ]
    for construct in constructors:
        with pytest.raises(ValueError, match="machine_id must be 1 to 255 characters without control characters"):
            construct()


def test_machine_id_is_kept_exactly_and_shown_in_the_configuration() -> None:
    longest = "é" * 255
    config = qlm.LicenseConfig.devolens(product_id=7, machine_id=longest)
    assert repr(config) == f'LicenseConfig(Devolens {{ product_id: 7, machine_id: "{longest}" }})'
    assert config != qlm.LicenseConfig.devolens(product_id=7)
    assert repr(qlm.LicenseConfig.devolens(product_id=7)) == "LicenseConfig(Devolens { product_id: 7 })"
    with pytest.raises(TypeError):
        qlm.LicenseConfig.keygen(account="a", product="p", machine_id=5)
