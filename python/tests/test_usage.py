"""Usage counted by the services: ResolvedLicense.record_usage at Keygen (a licence's
uses against maxUses) and at LicenseSpring (consumptions of a licence or of a
consumption feature), against the stand-ins over HTTPS."""

from __future__ import annotations

import base64
import json
from pathlib import Path
from typing import Any

import pytest

import quellfern_license_manager as qlm
from keys import demo_signing, make_keygen_signed_key, make_quellfern_key

KEYGEN_PRODUCT = "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5"
KEYGEN_ACCOUNT = "5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11"
REGISTRY = json.loads((Path(__file__).resolve().parents[2] / "registry" / "demo.json").read_text())
LS_PRODUCT = REGISTRY["licensespring"][0]["product_code"]
LS_KEY = "USES-ABCD-EFGH-IJKL"

CONFLICT = {"status": 409, "errors": [{"title": "Conflict", "code": "CONFLICT",
                                       "detail": "failed to increment due to another conflicting update"}]}


def keygen_license(standins: Any, monkeypatch: pytest.MonkeyPatch, **settings: Any) -> tuple[dict, qlm.ResolvedLicense]:
    record = standins.control("keygen", "seed_license", {"product": KEYGEN_PRODUCT, **settings})
    monkeypatch.setenv("QLM_USAGE_KEY", record["key"])
    config = qlm.LicenseConfig.keygen(account="quellfern-demo", product="Demo Studio")
    found = qlm.LicenseFinder(config).check_env("QLM_USAGE_KEY").find()
    assert found is not None
    return record, found


def keygen_uses(standins: Any, record: dict) -> int:
    [license] = [entry for entry in standins.control("keygen", "state", {})["licenses"] if entry["id"] == record["id"]]
    return license["attributes"]["uses"]


def increments(standins: Any) -> list[dict]:
    return [json.loads(entry["body"]) for entry in standins.log("keygen")
            if entry["path"].endswith("/actions/increment-usage")]


def licensespring_license(standins: Any, monkeypatch: pytest.MonkeyPatch, **settings: Any) -> qlm.ResolvedLicense:
    standins.control("licensespring", "seed_license", {"key": LS_KEY, "id": 5151, **settings})
    monkeypatch.setenv("QLM_USAGE_LS", LS_KEY)
    found = qlm.LicenseFinder(qlm.LicenseConfig.licensespring(product_code=LS_PRODUCT)).check_env("QLM_USAGE_LS").find()
    assert found is not None
    return found


def consumption_requests(standins: Any) -> list[tuple[str, dict]]:
    return [(entry["path"].rsplit("/", 1)[-1], json.loads(entry["body"])) for entry in standins.log("licensespring")
            if "consumption" in entry["path"]]


METERED = {"code": "EXPORTS", "feature_type": "consumption", "max_consumption": 3, "total_consumptions": 1}


# ---- Keygen -------------------------------------------------------------------------------


def test_keygen_counts_move_and_the_limit_is_refused_in_the_services_words(standins, monkeypatch) -> None:
    record, found = keygen_license(standins, monkeypatch, maxUses=5)
    assert found.record_usage() == {"uses": 1, "max_uses": 5}
    assert found.record_usage(3) == {"uses": 4, "max_uses": 5}
    # Counted again, not answered from the response cache.
    assert increments(standins) == [{"meta": {"increment": 1}}, {"meta": {"increment": 3}}]

    with pytest.raises(qlm.LicenseError) as refused:
        found.record_usage(2)
    assert refused.value.kind == "service"
    assert "usage exceeds maximum allowed for license (5)" in str(refused.value)
    assert refused.value.code == "USES_LIMIT_EXCEEDED" and refused.value.status == 422
    assert keygen_uses(standins, record) == 4

    unlimited_record, unlimited = keygen_license(standins, monkeypatch)
    assert unlimited.record_usage(2**31 - 1) == {"uses": 2**31 - 1, "max_uses": None}


@pytest.mark.parametrize("conflicts, succeeds", [(1, True), (3, True), (4, False)])
def test_keygen_a_conflict_is_sent_again_at_most_three_times(standins, monkeypatch, conflicts, succeeds) -> None:
    record, found = keygen_license(standins, monkeypatch, maxUses=10)
    standins.control("keygen", "fail", {"path": "/increment-usage", "times": conflicts, **CONFLICT})
    if succeeds:
        assert found.record_usage() == {"uses": 1, "max_uses": 10}
    else:
        with pytest.raises(qlm.LicenseError) as failed:
            found.record_usage()
        assert failed.value.status == 409
        assert "failed to increment due to another conflicting update" in str(failed.value)
    assert len(increments(standins)) == min(conflicts + 1, 4)
    assert keygen_uses(standins, record) == (1 if succeeds else 0)


@pytest.mark.parametrize("failure, kind", [({"status": 503}, "service"), ({"status": 500}, "service"),
                                           ({"action": "reset"}, "network")])
def test_keygen_a_server_failure_or_a_lost_answer_is_not_sent_again(standins, monkeypatch, failure, kind) -> None:
    _, found = keygen_license(standins, monkeypatch, maxUses=10)
    standins.control("keygen", "fail", {"path": "/increment-usage", "times": 1, **failure})
    with pytest.raises(qlm.LicenseError) as failed:
        found.record_usage()
    assert failed.value.kind == kind
    if kind == "network":
        assert "may or may not have moved" in str(failed.value)
    assert len(increments(standins)) == 1


def test_keygen_an_unsigned_answer_is_refused(standins, monkeypatch) -> None:
    _, found = keygen_license(standins, monkeypatch)
    standins.control("keygen", "signing", {"mode": "unsigned"})
    with pytest.raises(qlm.LicenseError) as refused:
        found.record_usage()
    assert "not signed" in str(refused.value)


def test_keygen_counts_licenses_not_features(standins, monkeypatch) -> None:
    _, found = keygen_license(standins, monkeypatch)
    with pytest.raises(ValueError, match="feature"):
        found.record_usage(feature="EXPORTS")
    assert increments(standins) == []


@pytest.mark.parametrize("amount, error", [
    (True, TypeError), (1.0, TypeError), ("1", TypeError), (None, TypeError),
    (0, ValueError), (-1, ValueError), (2**31, ValueError), (2**64, ValueError),
])
def test_bad_amounts_raise_naming_amount_and_send_nothing(standins, monkeypatch, amount, error) -> None:
    _, found = keygen_license(standins, monkeypatch)
    with pytest.raises(error, match="amount"):
        found.record_usage(amount)
    assert increments(standins) == []


# ---- LicenseSpring ------------------------------------------------------------------------


def test_licensespring_license_and_feature_consumptions_move(standins, monkeypatch) -> None:
    found = licensespring_license(standins, monkeypatch, license_type="consumption", max_consumptions=10,
                                  total_consumptions=2, product_features=[METERED])
    assert found.record_usage(3) == {"uses": 5, "max_uses": 10}
    assert found.record_usage(feature="EXPORTS") == {"uses": 2, "max_uses": 3}
    requests = consumption_requests(standins)
    assert [endpoint for endpoint, _ in requests] == ["add_consumption", "add_feature_consumption"]
    assert requests[0][1]["consumptions"] == 3 and "feature" not in requests[0][1]
    assert requests[1][1]["feature"] == "EXPORTS" and requests[1][1]["license_key"] == LS_KEY
    assert all(body["product"] == LS_PRODUCT and body["hardware_id"] for _, body in requests)

    unlimited = licensespring_license(standins, monkeypatch, license_type="consumption",
                                      allow_unlimited_consumptions=True,
                                      product_features=[{**METERED, "allow_unlimited_consumptions": True}])
    assert unlimited.record_usage(100) == {"uses": 100, "max_uses": None}
    assert unlimited.record_usage(50, feature="EXPORTS") == {"uses": 51, "max_uses": None}


@pytest.mark.parametrize("feature, code, words", [
    (None, "license_not_enough_consumptions", "Not enough consumptions left on the license"),
    ("EXPORTS", "feature_not_enough_consumptions", "Not enough consumptions left on the feature"),
])
def test_licensespring_the_limit_is_refused_in_the_services_words(standins, monkeypatch, feature, code,
                                                                  words) -> None:
    found = licensespring_license(standins, monkeypatch, license_type="consumption", max_consumptions=2,
                                  product_features=[METERED])
    with pytest.raises(qlm.LicenseError) as refused:
        found.record_usage(3, feature=feature)
    assert refused.value.kind == "service" and refused.value.code == code
    assert words in str(refused.value)


def test_licensespring_a_conflict_is_sent_again_a_server_failure_is_not(standins, monkeypatch) -> None:
    found = licensespring_license(standins, monkeypatch, product_features=[METERED])
    standins.control("licensespring", "fail", {"endpoint": "add_feature_consumption", "kind": "error",
                                               "status": 409, "code": "conflict", "times": 2,
                                               "message": "conflicting update"})
    assert found.record_usage(feature="EXPORTS") == {"uses": 2, "max_uses": 3}
    assert len(consumption_requests(standins)) == 3

    standins.control("licensespring", "fail", {"endpoint": "add_feature_consumption", "kind": "server",
                                               "times": 1})
    with pytest.raises(qlm.LicenseError):
        found.record_usage(feature="EXPORTS")
    assert len(consumption_requests(standins)) == 4, "one request for the failure"
    assert found.record_usage(feature="EXPORTS") == {"uses": 3, "max_uses": 3}


@pytest.mark.parametrize("answer, count", [
    ({"total_consumptions": 4, "max_consumptions": 9}, {"uses": 4, "max_uses": 9}),
    ({"total_consumptions": 4, "max_consumption": 8}, {"uses": 4, "max_uses": 8}),
    ({"total_consumptions": 4, "max_consumptions": 9, "allow_unlimited_consumptions": True},
     {"uses": 4, "max_uses": None}),
    ({"total_consumptions": 4, "max_consumptions": None}, {"uses": 4, "max_uses": None}),
])
def test_licensespring_reads_either_name_of_the_limit(standins, monkeypatch, answer, count) -> None:
    found = licensespring_license(standins, monkeypatch, product_features=[METERED])
    body = json.dumps(answer).encode()
    signature = base64.b64encode(demo_signing.sign_rsa_pkcs1(demo_signing.LICENSESPRING, body)).decode()
    standins.route("licensespring", "/api/v4/add_feature_consumption",
                   {"status": 200, "headers": {"LicenseSignature": signature}, "body": body.decode()})
    assert found.record_usage(feature="EXPORTS") == count


def test_licensespring_an_unsigned_answer_is_refused(standins, monkeypatch) -> None:
    found = licensespring_license(standins, monkeypatch, product_features=[METERED])
    standins.control("licensespring", "signing", {"mode": "unsigned"})
    with pytest.raises(qlm.LicenseError) as refused:
        found.record_usage(feature="EXPORTS")
    assert "not signed" in str(refused.value)


# ---- licences no service counts -------------------------------------------------------------


def test_offline_licenses_and_licenses_without_data_are_refused(standins, monkeypatch, quellfern_config) -> None:
    signed = make_keygen_signed_key({"account": {"id": KEYGEN_ACCOUNT}, "product": {"id": KEYGEN_PRODUCT},
                                     "license": {"id": "sk-1", "created": "2024-06-01T12:00:00Z", "expiry": None}})
    monkeypatch.setenv("QLM_SIGNED", signed)
    monkeypatch.setenv("QLM_QUELLFERN", make_quellfern_key(license_id="lic-usage"))
    monkeypatch.setenv("QLM_GARBLED", "not a key at all")
    keygen = qlm.LicenseConfig.keygen(account="quellfern-demo", product="Demo Studio")
    licenses = [*qlm.LicenseFinder(keygen).check_env("QLM_SIGNED").check_env("QLM_GARBLED").candidates(),
                *qlm.LicenseFinder(quellfern_config).check_env("QLM_QUELLFERN").candidates()]
    assert len(licenses) == 3
    for license in licenses:
        with pytest.raises(qlm.LicenseError) as refused:
            license.record_usage()
        assert refused.value.kind == "refused"
        assert str(refused.value) == "the usage of this license is not counted by a service"
    assert increments(standins) == []


# ---- panels ---------------------------------------------------------------------------------


def panel_row(panel: str, label: str) -> str | None:
    for line in panel.splitlines():
        words = line.strip(" │|").split(None, 1)
        if words and words[0] == label and len(words) == 2:
            return words[1].strip(" │|")
    return None


def test_panels_show_the_counted_uses(standins, monkeypatch) -> None:
    _, limited = keygen_license(standins, monkeypatch, uses=2, maxUses=5)
    assert panel_row(limited.pretty_format(), "Uses") == "2/5"
    _, unlimited = keygen_license(standins, monkeypatch, uses=2)
    assert panel_row(unlimited.pretty_format(), "Uses") is None

    consumption = licensespring_license(
        standins, monkeypatch, license_type="consumption", max_consumptions=10, total_consumptions=4,
        product_features=[METERED, {"code": "PAGES", "feature_type": "consumption", "total_consumptions": 7,
                                    "allow_unlimited_consumptions": True}, {"code": "PRO"}])
    panel = consumption.pretty_format()
    assert panel_row(panel, "Uses") == "4/10"
    assert "EXPORTS 1/3, PAGES 7 (unlimited)" in panel
    assert "PRO " not in panel.split("Feature uses", 1)[1].splitlines()[0]
