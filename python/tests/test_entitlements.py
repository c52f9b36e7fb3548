"""What a licence allows: ResolvedLicense.entitlements for Keygen licences (files,
leases, signed keys, the service's list) and LicenseFinder.require, against the
Keygen stand-in."""

from __future__ import annotations

import json
from pathlib import Path
from typing import Any

import pytest

import quellfern_license_manager as qlm
from keys import make_keygen_signed_key, make_quellfern_key
from standins_fixture import KEYGEN_PRODUCT_ID, KeygenStandin, keygen_check_out

ACCOUNT_ID = "5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11"
PRODUCT_ID = KEYGEN_PRODUCT_ID
KEY_VARIABLE = "QLM_TEST_KEYGEN_KEY"


@pytest.fixture
def config() -> qlm.LicenseConfig:
    return qlm.LicenseConfig.keygen(account="quellfern-demo", product="Demo Studio")


class Keygen(KeygenStandin):
    def targets(self) -> list[str]:
        """Method and target (below the account) of every request so far."""
        out = []
        for entry in self.standins.log("keygen"):
            rest = entry["target"].partition("/v1/accounts/")[2]
            out.append(f"{entry['method']} /{rest.partition('/')[2]}")
        return out

    def validations(self) -> list[dict[str, Any]]:
        return [json.loads(entry["body"]) for entry in self.standins.log("keygen")
                if entry["path"].endswith("/licenses/actions/validate-key")]

    def check_out_without_entitlements(self, record: dict[str, Any]) -> str:
        """A licence file as a vendor may hand it over: checked out without the include."""
        return keygen_check_out(self.standins, record, f"licenses/{record['id']}")


@pytest.fixture
def keygen(standins: Any) -> Keygen:
    return Keygen(standins)


def signed_key(license_id: str, **members: Any) -> str:
    dataset = {"account": {"id": ACCOUNT_ID}, "product": {"id": PRODUCT_ID},
               "license": {"id": license_id, "created": "2024-06-01T12:00:00Z", "expiry": None}}
    dataset.update(members)
    return make_keygen_signed_key(dataset)


def list_requests(keygen: Keygen, record: dict[str, Any]) -> list[str]:
    return [target for target in keygen.targets() if f"/licenses/{record['id']}/entitlements" in target]


# ---- what a licence grants ----------------------------------------------------------


def test_an_online_key_asks_the_service_once_and_again_after_a_failure(
    config: qlm.LicenseConfig, keygen: Keygen, monkeypatch: pytest.MonkeyPatch
) -> None:
    record = keygen.seed(entitlements=["PRO"], policyEntitlements=["BASE"])
    monkeypatch.setenv(KEY_VARIABLE, record["key"])
    found = qlm.LicenseFinder(config).check_env(KEY_VARIABLE).find()
    assert found is not None
    assert list_requests(keygen, record) == [], "asked only when read"

    keygen.control("fail", path="/entitlements", times=1)
    assert found.entitlements is None
    assert found.entitlements == frozenset({"PRO", "BASE"})
    assert isinstance(found.entitlements, frozenset)
    assert list_requests(keygen, record) == [
        f"GET /licenses/{record['id']}/entitlements?page[size]=100&page[number]=1"] * 2, "a success is kept"


def test_a_lease_and_a_stored_license_file_carry_the_services_codes(
    config: qlm.LicenseConfig, keygen: Keygen, monkeypatch: pytest.MonkeyPatch
) -> None:
    leased = keygen.seed(requireHeartbeat=True, entitlements=["PRO", "EXPORT"])
    monkeypatch.setenv(KEY_VARIABLE, leased["key"])
    finder = qlm.LicenseFinder(config).check_env(KEY_VARIABLE)
    assert finder.find() is not None
    assert any("include=license%2Clicense.entitlements" in target for target in keygen.targets())
    # The fresh lease answers the next time, without the service; its machine file carries the codes.
    again = finder.find()
    assert again is not None and again.entitlements == frozenset({"PRO", "EXPORT"})
    assert list_requests(keygen, leased) == []

    stored = keygen.seed(policyEntitlements=["BASE"])
    installed = qlm.install(config, stored["key"])
    assert f"POST /licenses/{stored['id']}/actions/check-out?include=entitlements" in keygen.targets()
    assert installed.entitlements == frozenset({"BASE"})
    # The stored file itself, read while the service cannot be reached.
    keygen.control("fail", path="", action="reset")
    [listed] = [entry for entry in qlm.LicenseFinder(config).check_installed().candidates()
                if entry.id == stored["id"]]
    assert listed.entitlements == frozenset({"BASE"})
    assert list_requests(keygen, stored) == []


def test_a_file_checked_out_without_them_cannot_tell_and_says_check_it_out_again(
    config: qlm.LicenseConfig, keygen: Keygen, monkeypatch: pytest.MonkeyPatch
) -> None:
    record = keygen.seed(entitlements=["PRO"])
    handed_over = keygen.check_out_without_entitlements(record)
    keygen.control("fail", path="", action="reset")
    monkeypatch.setenv(KEY_VARIABLE, handed_over)
    [offline] = qlm.LicenseFinder(config).check_env(KEY_VARIABLE).candidates()
    assert offline.is_valid and offline.entitlements is None

    [required] = qlm.LicenseFinder(config).check_env(KEY_VARIABLE).require("PRO").candidates()
    assert not required.is_valid
    assert required.problem == "the license file was checked out without its entitlements: check it out again"


def test_signed_keys_grant_the_codes_of_their_dataset(config: qlm.LicenseConfig,
                                                      monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("QLM_WITH", signed_key("sk-1", entitlements=["PRO", "pro"]))
    monkeypatch.setenv("QLM_WITHOUT", signed_key("sk-2"))
    with_codes, without = qlm.LicenseFinder(config).check_env("QLM_WITH").check_env("QLM_WITHOUT").candidates()
    assert with_codes.entitlements == frozenset({"PRO", "pro"})
    assert without.entitlements is None
    assert without.is_valid


# ---- requiring them ---------------------------------------------------------------------


def test_require_passes_over_a_valid_license_without_the_code_for_a_later_one(
    config: qlm.LicenseConfig, keygen: Keygen, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setenv("QLM_BASIC", signed_key("sk-basic", entitlements=["BASIC"]))
    monkeypatch.setenv("QLM_PRO", signed_key("sk-pro", entitlements=["BASIC", "PRO", "EXPORT"]))
    finder = qlm.LicenseFinder(config).check_env("QLM_BASIC").check_env("QLM_PRO")
    assert finder.find().id == "sk-basic", "without require the first valid one"

    finder.require("PRO").require("EXPORT", "PRO")
    basic, pro = finder.candidates()
    assert (basic.is_valid, basic.problem) == (False, "does not include the entitlements PRO, EXPORT")
    assert (pro.is_valid, pro.problem) == (True, None)
    found = finder.find()
    assert found is not None and found.id == "sk-pro"
    assert keygen.targets() == [], "offline formats ask nothing"
    # What the finder requires does not touch the other calls.
    assert basic.entitlements == frozenset({"BASIC"})


def test_keygen_validations_scope_the_required_codes_and_show_the_refusal(
    config: qlm.LicenseConfig, keygen: Keygen, monkeypatch: pytest.MonkeyPatch
) -> None:
    lacking = keygen.seed(entitlements=["PRO"])
    granting = keygen.seed(entitlements=["PRO"], policyEntitlements=["EXPORT"])
    monkeypatch.setenv("QLM_LACKING", lacking["key"])
    monkeypatch.setenv("QLM_GRANTING", granting["key"])
    finder = qlm.LicenseFinder(config).check_env("QLM_LACKING").check_env("QLM_GRANTING").require("PRO", "EXPORT")
    refused, accepted = finder.candidates()
    assert not refused.is_valid
    assert refused.problem == "License is missing one or more required entitlements"
    assert accepted.is_valid and accepted.id == granting["id"]
    scopes = [body["meta"]["scope"] for body in keygen.validations()]
    assert scopes and all(scope["entitlements"] == ["PRO", "EXPORT"] for scope in scopes)

    before = len(keygen.validations())
    qlm.LicenseFinder(config).check_env("QLM_GRANTING").find()
    assert all("entitlements" not in body["meta"]["scope"] for body in keygen.validations()[before:]), (
        "never an empty array")


def test_offline_providers_find_with_require_without_a_request(
    quellfern_config: qlm.LicenseConfig, standins: Any, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setenv("QLM_QUELLFERN", make_quellfern_key())
    devolens = qlm.LicenseConfig.devolens(product_id=31415)
    for finder in (qlm.LicenseFinder(quellfern_config), qlm.LicenseFinder(devolens)):
        finder.check_env("QLM_QUELLFERN").check_installed().require("PRO").find()
    assert all(standins.log(name) == [] for name in ("keygen", "licensespring"))


def test_require_checks_its_codes(config: qlm.LicenseConfig) -> None:
    finder = qlm.LicenseFinder(config)
    with pytest.raises(TypeError, match="codes"):
        finder.require()
    with pytest.raises(TypeError, match="codes"):
        finder.require("PRO", 3)
    with pytest.raises(TypeError, match="codes"):
        finder.require(b"PRO")
    with pytest.raises(ValueError, match="codes"):
        finder.require("PRO", "")
    assert "require" not in repr(finder), "a refused call adds nothing"
    assert finder.require("PRO").require("EXPORT", "PRO") is finder
    assert "require('PRO', 'EXPORT')" in repr(finder)


def test_entitlements_never_raise_for_a_license_without_data(config: qlm.LicenseConfig,
                                                               monkeypatch: pytest.MonkeyPatch, home: Path) -> None:
    monkeypatch.setenv(KEY_VARIABLE, "key/not-a-key")
    [unreadable] = qlm.LicenseFinder(config).check_env(KEY_VARIABLE).require("PRO").candidates()
    assert unreadable.entitlements is None
    assert not unreadable.is_valid


# ---- time ---------------------------------------------------------------------------------


def test_a_feature_past_its_end_by_the_trusted_time_mark_is_not_granted(standins: Any,
                                                                       monkeypatch: pytest.MonkeyPatch) -> None:
    """A refresh file signed ten minutes ahead of the clock (within the tolerance)
    moves the trusted-time mark there: a feature ending five minutes from now has
    ended by the mark, whatever the clock says; one ending in an hour holds."""
    import email.utils
    from datetime import datetime, timedelta, timezone

    from keys import demo_signing

    now = datetime.now(timezone.utc)

    def instant(offset: timedelta) -> str:
        return (now + offset).strftime("%Y-%m-%dT%H:%M:%S.000Z")

    standins.control("licensespring", "seed_license", {
        "key": "ENTI-TLEM-ENTS-0001", "active": True, "hardware_id": qlm.utils.get_fingerprint(),
        "product_features": [{"code": "SOON", "expiry_date": instant(timedelta(minutes=5))},
                             {"code": "LATER", "expiry_date": instant(timedelta(hours=1))}]})
    document = json.loads(standins.control("licensespring", "refresh_file", {"key": "ENTI-TLEM-ENTS-0001"})["json"])
    document.pop("license_signature_v2", None)
    document["date"] = email.utils.format_datetime(now + timedelta(minutes=10), usegmt=True)
    monkeypatch.setenv("QLM_REFRESH", json.dumps(demo_signing.sign_licensespring_document(document)))
    standins.control("licensespring", "fail", {"endpoint": "check_license", "kind": "server", "status": 503})

    config = qlm.LicenseConfig.licensespring(product_code="demo-studio")
    [license] = qlm.LicenseFinder(config).check_env("QLM_REFRESH").candidates()
    assert license.is_valid, license.problem
    assert license.entitlements == frozenset({"LATER"})
    [required] = qlm.LicenseFinder(config).check_env("QLM_REFRESH").require("SOON").candidates()
    assert required.problem == "does not include the entitlements SOON"
