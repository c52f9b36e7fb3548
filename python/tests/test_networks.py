"""Corporate networks end to end through the module, against the Keygen stand-in:
the trust-store variables Python users set, proxies that authenticate, refuse or
inspect TLS, and NO_PROXY."""

from __future__ import annotations

import json
import os
from pathlib import Path
from typing import Any

import pytest

import quellfern_license_manager as qlm

PRODUCT_ID = "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5"
KEYGEN_HOST = "127.77.0.1"
LICENSESPRING_PRODUCT = json.loads((Path(__file__).resolve().parents[2] / "registry" / "demo.json").read_text())[
    "licensespring"][0]["product_code"]
UNTRUSTED = (f"The license server {KEYGEN_HOST} presented a certificate this computer does not trust (a proxy that "
             "inspects TLS?): set SSL_CERT_FILE or REQUESTS_CA_BUNDLE to its CA bundle, or install the license "
             "offline")


@pytest.fixture
def config() -> qlm.LicenseConfig:
    return qlm.LicenseConfig.keygen(account="quellfern-demo", product="demo-studio")


def seed(standins: Any) -> dict[str, Any]:
    return standins.control("keygen", "seed_license", {"product": PRODUCT_ID})


def network_error(call: Any) -> qlm.LicenseError:
    with pytest.raises(qlm.LicenseError) as raised:
        call()
    assert raised.value.kind == "network", str(raised.value)
    return raised.value


# ---- trust stores ------------------------------------------------------------------------------------------


@pytest.mark.parametrize("variable", ["SSL_CERT_FILE", "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"])
def test_each_ca_bundle_variable_trusts_the_service(
    standins: Any, config: qlm.LicenseConfig, monkeypatch: pytest.MonkeyPatch, variable: str
) -> None:
    ca_bundle = os.environ["SSL_CERT_FILE"]
    monkeypatch.delenv("SSL_CERT_FILE")
    # An empty variable before it counts as unset.
    monkeypatch.setenv("SSL_CERT_FILE", "")
    monkeypatch.setenv(variable, ca_bundle)
    record = seed(standins)
    assert qlm.install(config, record["key"]).id == record["id"]


def test_a_certificate_the_trust_store_lacks_names_the_server_and_the_way_out(
    standins: Any, config: qlm.LicenseConfig, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.delenv("SSL_CERT_FILE")
    # requests skips verification for an empty CURL_CA_BUNDLE; this library never does.
    monkeypatch.setenv("CURL_CA_BUNDLE", "")
    record = seed(standins)
    assert str(network_error(lambda: qlm.install(config, record["key"]))) == UNTRUSTED
    assert standins.log("keygen") == []


def test_a_trust_store_variable_naming_a_missing_path_fails_every_online_call_and_keeps_the_licence(
    standins: Any, config: qlm.LicenseConfig, monkeypatch: pytest.MonkeyPatch, tmp_path: Path
) -> None:
    record = standins.control("keygen", "seed_license", {"product": PRODUCT_ID, "requireHeartbeat": True})
    qlm.install(config, record["key"])
    missing = tmp_path / "corporate-ca.pem"
    monkeypatch.setenv("REQUESTS_CA_BUNDLE", str(missing))
    monkeypatch.delenv("SSL_CERT_FILE")
    expected = (f"REQUESTS_CA_BUNDLE names {missing}, which does not exist: set it to a file or folder of CA "
                "certificates, or unset it")
    standins.reset("keygen")

    # A key that needs its service, and an installed licence whose lease still answers offline.
    monkeypatch.setenv("QLM_TEST_KEYGEN_KEY", seed(standins)["key"])
    from_env, from_store = qlm.LicenseFinder(config).check_env("QLM_TEST_KEYGEN_KEY").check_installed().candidates()
    assert from_env.problem == expected
    assert from_store.id == record["id"]
    for call in (lambda: qlm.install(config, record["key"]), lambda: qlm.status(config),
                 lambda: qlm.uninstall(config, record["id"], release_seat=True)):
        assert str(network_error(call)) == expected
    assert [entry["license"]["id"] for entry in qlm.installed(config)] == [record["id"]]
    assert [entry["method"] for entry in standins.log("keygen")] == []


def test_a_missing_trust_store_keeps_a_licensespring_licence_and_its_seat(
    standins: Any, monkeypatch: pytest.MonkeyPatch, tmp_path: Path
) -> None:
    config = qlm.LicenseConfig.licensespring(product_code=LICENSESPRING_PRODUCT)
    key = "ABCD-EFGH-IJKL-MNOP"
    standins.control("licensespring", "seed_license",
                     {"key": key, "id": 424242, "active": True, "hardware_id": qlm.utils.get_fingerprint()})
    qlm.install(config, standins.control("licensespring", "refresh_file", {"key": key})["json"])
    missing = tmp_path / "corporate-ca"
    monkeypatch.setenv("SSL_CERT_DIR", str(missing))
    expected = (f"SSL_CERT_DIR names {missing}, which does not exist: set it to a file or folder of CA "
                "certificates, or unset it")
    standins.reset("licensespring")

    for call in (lambda: qlm.status(config), lambda: qlm.uninstall(config, key, release_seat=True)):
        assert str(network_error(call)) == expected
    assert len(qlm.installed(config)) == 1
    assert standins.log("licensespring") == []


# ---- proxies -----------------------------------------------------------------------------------------------


def proxy_address(standins: Any) -> str:
    return standins.urls["proxy"].removeprefix("http://")


@pytest.mark.parametrize("credentials", [None, "ada:s3cret"])
def test_requests_go_through_the_proxy_with_or_without_its_authentication(
    standins: Any, config: qlm.LicenseConfig, monkeypatch: pytest.MonkeyPatch, credentials: str | None
) -> None:
    standins.control("proxy", "settings", {"credentials": credentials})
    monkeypatch.setenv("HTTPS_PROXY", f"http://{credentials + '@' if credentials else ''}{proxy_address(standins)}")
    record = seed(standins)
    assert qlm.install(config, record["key"]).id == record["id"]
    tunnels = standins.log("proxy")
    assert tunnels and {entry["method"] for entry in tunnels} == {"CONNECT"}
    assert standins.log("keygen")


def test_a_proxy_that_refuses_says_why_without_the_credentials_it_was_given(
    standins: Any, config: qlm.LicenseConfig, monkeypatch: pytest.MonkeyPatch
) -> None:
    proxy = proxy_address(standins)
    needs_credentials = (f"The proxy {proxy} needs a user name and password: put them in HTTPS_PROXY "
                         "(http://user:password@host:port)")
    cases = [
        ({"credentials": "ada:s3cret"}, "ada:wrong-password@", needs_credentials),
        ({"credentials": "ada:s3cret"}, "", needs_credentials),
        ({"refuse": 403}, "ada:wrong-password@",
         f"The proxy {proxy} refused the connection to the license server {KEYGEN_HOST} (HTTP 403)"),
    ]
    record = seed(standins)
    for settings, userinfo, expected in cases:
        standins.control("proxy", "settings", settings)
        monkeypatch.setenv("HTTPS_PROXY", f"http://{userinfo}{proxy}")
        message = str(network_error(lambda: qlm.install(config, record["key"])))
        assert message == expected
        assert "wrong-password" not in message and "ada" not in message
    assert standins.log("keygen") == []


@pytest.mark.parametrize("no_proxy", [KEYGEN_HOST, "127.77.0.0/16", "*", ".example.com, 127.77.0.1"])
def test_no_proxy_goes_straight_to_the_service(
    standins: Any, config: qlm.LicenseConfig, monkeypatch: pytest.MonkeyPatch, no_proxy: str
) -> None:
    monkeypatch.setenv("HTTPS_PROXY", standins.urls["proxy"])
    monkeypatch.setenv("NO_PROXY", no_proxy)
    record = seed(standins)
    assert qlm.install(config, record["key"]).id == record["id"]
    # The machine's IP lookup, on another host, may still use the proxy.
    assert [entry for entry in standins.log("proxy") if entry["target"].startswith(KEYGEN_HOST + ":")] == []


def test_an_intercepting_proxy_is_refused_until_its_ca_is_trusted(
    standins: Any, config: qlm.LicenseConfig, monkeypatch: pytest.MonkeyPatch
) -> None:
    proxy_ca = standins.control("proxy", "settings", {"intercept": True, "hosts": [KEYGEN_HOST]})["ca"]
    monkeypatch.setenv("HTTPS_PROXY", standins.urls["proxy"])
    record = seed(standins)
    assert str(network_error(lambda: qlm.install(config, record["key"]))) == UNTRUSTED
    assert standins.log("keygen") == []

    monkeypatch.delenv("SSL_CERT_FILE")
    monkeypatch.setenv("REQUESTS_CA_BUNDLE", proxy_ca)
    assert qlm.install(config, record["key"]).id == record["id"]
    assert {entry["method"] for entry in standins.log("proxy")} == {"CONNECT"}
    assert standins.log("keygen")
