"""Round trips for machines without network: the request an air-gapped machine
hands over, and the answer installed by itself (Keygen machine files checked out
by the stand-in acting as the vendor's portal)."""

from __future__ import annotations

import json
from pathlib import Path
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
