"""Round trips for machines without network: the request an air-gapped machine
hands over, and the answer installed by itself (Keygen machine files checked out
by the stand-in acting as the vendor's portal)."""

from __future__ import annotations

import json
from pathlib import Path
from typing import Any
import pytest

import quellfern_license_manager as qlm
from keys import DEFAULT_LICENSE_ID, QUELLFERN_PRODUCT_ID, make_quellfern_key

MACHINE = "air-gapped-07"


# ---- Quellfern and Devolens: a note for the vendor -------------------------------------------------------------


@pytest.mark.parametrize("machine_id", [MACHINE, None])
def test_quellfern_activation_request_names_this_machine(machine_id: str | None) -> None:
    config = qlm.LicenseConfig.quellfern(account="quellfern-demo", product=QUELLFERN_PRODUCT_ID,
                                         machine_id=machine_id)
    note = json.loads(qlm.activation_request(config, "  ORDER-1234 \n"))
    assert note == {"format": "quellfern-machine-request/1", "request": "activation", "provider": "quellfern",
                    "product": note["product"], "machine": machine_id or qlm.utils.get_fingerprint(),
                    "license": "ORDER-1234"}


def test_devolens_activation_request_without_a_key_names_only_the_machine() -> None:
    config = qlm.LicenseConfig.devolens(product_id=31415, machine_id=MACHINE)
    note = json.loads(qlm.activation_request(config, ""))
    assert note["provider"] == "devolens" and note["machine"] == MACHINE and "license" not in note


def test_quellfern_deactivation_request_comes_only_after_the_removal(quellfern_store: Path) -> None:
    config = qlm.LicenseConfig.quellfern(account="quellfern-demo", product=QUELLFERN_PRODUCT_ID, machine_id=MACHINE)
    qlm.install(config, make_quellfern_key())
    with pytest.raises(qlm.LicenseNotFoundError):
        qlm.deactivation_request(config, "no-such-license")
    assert len(list(quellfern_store.iterdir())) == 1, "an unknown licence removes nothing"

    note = json.loads(qlm.deactivation_request(config, DEFAULT_LICENSE_ID))
    assert (note["request"], note["machine"], note["license"]) == ("deactivation", MACHINE, DEFAULT_LICENSE_ID)
    assert qlm.installed(config) == []
    with pytest.raises(qlm.LicenseNotFoundError):
        qlm.deactivation_request(config, DEFAULT_LICENSE_ID)


def test_request_functions_check_their_arguments(quellfern_config: qlm.LicenseConfig) -> None:
    with pytest.raises(TypeError, match="license_key"):
        qlm.activation_request(quellfern_config, 42)  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="id_or_key"):
        qlm.deactivation_request(quellfern_config, None)  # type: ignore[arg-type]


# ---- Keygen: the connected device checks out a machine file for this machine ---------------------------------

KEYGEN_PRODUCT = "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5"
NOT_THIS_MACHINE = "this machine file was checked out for another machine, not for this one"
DOES_NOT_DECRYPT = "Format error: the license key and this machine's fingerprint do not decrypt this machine file"


def keygen_config(machine_id: str | None = MACHINE) -> qlm.LicenseConfig:
    return qlm.LicenseConfig.keygen(account="quellfern-demo", product=KEYGEN_PRODUCT, machine_id=machine_id)


def keygen_control(standins: Any, command: str, **arguments: Any) -> Any:
    return standins.control("keygen", command, arguments)


def keygen_requests(standins: Any) -> int:
    return len(standins.log("keygen"))


def test_keygen_activation_request_names_the_account_product_machine_and_key(standins: Any) -> None:
    request = json.loads(qlm.activation_request(keygen_config(), " KEY-1234-V3\n"))
    assert list(request) == ["format", "account", "product", "fingerprint", "hostname", "platform", "cores",
                             "license_key"]
    assert request["format"] == "quellfern-keygen-activation/1"
    assert request["account"] == "5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11" and request["product"] == KEYGEN_PRODUCT
    assert (request["fingerprint"], request["license_key"]) == (MACHINE, "KEY-1234-V3")
    assert keygen_requests(standins) == 0, "a request is made without network"
    with pytest.raises(RuntimeError, match="needs the license key"):
        qlm.activation_request(keygen_config(), "  ")


def test_keygen_round_trip_installs_the_encrypted_machine_file_by_itself(
    standins: Any, written_files: Any, monkeypatch: pytest.MonkeyPatch
) -> None:
    record = keygen_control(standins, "seed_license", product=KEYGEN_PRODUCT, metadata={"userName": "Ada Lovelace"})
    config = keygen_config()
    portal = keygen_control(standins, "portal_activate", request=qlm.activation_request(config, record["key"]),
                            ttl=86400)
    text = portal["machine_file"]
    before = written_files()

    with pytest.raises(RuntimeError, match="Unknown encoding aes-256-gcm"):
        qlm.install(config, text)
    for other in ("another-box", None):
        with pytest.raises(RuntimeError) as refused:
            qlm.install(keygen_config(other), text, record["key"])
        assert str(refused.value) == DOES_NOT_DECRYPT
    tampered = text.replace(text[40], "A" if text[40] != "A" else "B", 1)
    with pytest.raises(RuntimeError):
        qlm.install(config, tampered, record["key"])
    assert written_files() == before, "a refused machine file writes nothing"

    asked = keygen_requests(standins)
    installed = qlm.install(config, text, record["key"])
    assert installed.is_valid, installed.problem
    assert (installed.id, installed.licensee_name) == (record["id"], "Ada Lovelace")
    assert installed.source["path"].endswith(f"{KEYGEN_PRODUCT}/{record['id']}.machine")
    [listed] = qlm.installed(config)
    assert listed["license"]["id"] == record["id"]
    [status] = qlm.status(config)
    assert status.is_valid, status.problem
    assert qlm.LicenseFinder(config).check_installed().find() is not None
    assert keygen_requests(standins) == asked, "the machine file answers without the service"
    assert qlm.installed(keygen_config("another-box")) == []

    monkeypatch.setenv("QLM_TEST_MACHINE_FILE", text)
    monkeypatch.setenv("QLM_TEST_MACHINE_KEY", record["key"])
    [from_env] = qlm.LicenseFinder(config).check_env("QLM_TEST_MACHINE_FILE", key_var="QLM_TEST_MACHINE_KEY").candidates()
    assert from_env.id == record["id"] and from_env.is_valid, from_env.problem

    # Giving it back: the local licence goes first, then the device deactivates the machine.
    deactivation = json.loads(qlm.deactivation_request(config, record["id"]))
    assert deactivation == {"format": "quellfern-keygen-deactivation/1", "account": record["account"],
                            "product": KEYGEN_PRODUCT, "license": record["id"], "machine": portal["machine"],
                            "fingerprint": MACHINE}
    assert qlm.installed(config) == []
    assert [path for path in written_files() if path.name != "trusted-time"] == before
    assert keygen_control(standins, "portal_deactivate", request=json.dumps(deactivation)) == {
        "machine": portal["machine"]}
    assert keygen_control(standins, "state")["machines"] == []
    with pytest.raises(qlm.LicenseNotFoundError):
        qlm.deactivation_request(config, record["id"])


def test_keygen_plain_machine_file_is_only_for_the_machine_it_names(standins: Any, written_files: Any) -> None:
    record = keygen_control(standins, "seed_license", product=KEYGEN_PRODUCT)
    text = keygen_control(standins, "portal_activate", request=qlm.activation_request(keygen_config(), record["key"]),
                          encrypt=False)["machine_file"]
    before = written_files()
    with pytest.raises(RuntimeError) as refused:
        qlm.install(keygen_config("another-box"), text)
    assert str(refused.value) == NOT_THIS_MACHINE
    assert written_files() == before
    installed = qlm.install(keygen_config(), text)
    assert installed.is_valid, installed.problem
    assert not any(path.name.endswith(".machine-key") for path in written_files())
