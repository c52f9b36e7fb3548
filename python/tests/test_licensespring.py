"""LicenseSpring end to end, against the stand-in service over HTTPS: bare keys
resolved (and activated) from the environment, the response cache, refresh files
installed in both forms, the service's answers by status, the single "active"
flag, removal with seat release, and the account's keys kept out of every file."""

from __future__ import annotations

import base64
import datetime
import email.utils
import hashlib
import hmac
import json
import platform
import socket
import ssl
import time
import urllib.error
import urllib.request
from pathlib import Path
from typing import Any

import pytest

import quellfern_license_manager as qlm
from keys import demo_signing
from quellfern_license_manager import utils

REGISTRY = json.loads((Path(__file__).resolve().parents[2] / "registry" / "demo.json").read_text())
ACCOUNT = REGISTRY["licensespring"][0]
PRODUCT = ACCOUNT["product_code"]
API_BASE = REGISTRY["licensespring_api_base"]

KEY = "ABCD-EFGH-IJKL-MNOP"
LICENSE_ID = 424242
HOUR = datetime.timedelta(hours=1)

NOT_FROM_SERVER = ("The answer didn't come from the license server (HTTP {}, not signed). "
                   "Is a network login page, a proxy or a firewall in the way?")


@pytest.fixture
def config() -> qlm.LicenseConfig:
    return qlm.LicenseConfig.licensespring(product_code=PRODUCT)


@pytest.fixture
def store(home: Path) -> Path:
    return home / ".local" / "share" / "dorv" / "licensespring" / PRODUCT


@pytest.fixture
def service(standins):
    """The LicenseSpring stand-in, with a helper to seed licences."""

    class Service:
        process = standins

        @staticmethod
        def seed(**settings: Any) -> dict[str, Any]:
            settings.setdefault("key", KEY)
            settings.setdefault("id", LICENSE_ID)
            return standins.control("licensespring", "seed_license", settings)

        @staticmethod
        def control(command: str, arguments: dict[str, Any] | None = None) -> Any:
            return standins.control("licensespring", command, arguments or {})

        @staticmethod
        def log() -> list[dict[str, Any]]:
            return standins.log("licensespring")

        @staticmethod
        def endpoints() -> list[str]:
            return [entry["path"].rsplit("/", 1)[-1] for entry in standins.log("licensespring")]

        @staticmethod
        def refresh_file(key: str = KEY) -> str:
            return standins.control("licensespring", "refresh_file", {"key": key})["json"]

    return Service


@pytest.fixture(autouse=True)
def account_keys_stay_out_of_files(home: Path):
    """After each test, no file under HOME (store and response cache included)
    holds the account's shared key or API key."""
    yield
    secrets = [ACCOUNT["shared_key"].encode(), ACCOUNT["api_key"].encode()]
    for path in home.rglob("*"):
        if not path.is_file():
            continue
        contents = [path.read_bytes()]
        if path.suffix == ".json" and path.parent.name == "dorv":
            # Cache entries hold bodies as arrays of byte values.
            contents.append(bytes(json.loads(contents[0])["body_bytes"]))
        for content in contents:
            for secret in secrets:
                assert secret not in content, f"{path} holds an account key"


def header(entry: dict[str, Any], name: str) -> str | None:
    return next((value for key, value in entry["headers"] if key.lower() == name.lower()), None)


def sign(shared_key: str, date: str) -> str:
    """The request signature, computed independently of the library."""
    mac = hmac.new(shared_key.encode(), f"licenseSpring\ndate: {date}".encode(), hashlib.sha256)
    return base64.b64encode(mac.digest()).decode("ascii")


def b64(text: str) -> str:
    return base64.b64encode(text.encode()).decode("ascii")


def finder(config: qlm.LicenseConfig, var: str, cache: qlm.CacheConfig | None = None) -> qlm.LicenseFinder:
    found = qlm.LicenseFinder(config, cache_config=cache)
    return found.check_env(var)


def first_candidate(config: qlm.LicenseConfig, var: str, cache: qlm.CacheConfig | None = None) -> qlm.ResolvedLicense:
    return next(iter(finder(config, var, cache).candidates()))


# ---- bare keys from the environment ------------------------------------------------


def test_bare_key_is_activated_then_checked_through_the_cache(config, service, monkeypatch) -> None:
    service.seed(active=False)
    monkeypatch.setenv("LS_KEY", f"  {KEY}\n")
    cache = qlm.CacheConfig(max_age=HOUR, stale_if_error=HOUR)

    resolved = first_candidate(config, "LS_KEY", cache)

    fingerprint = utils.get_fingerprint()
    assert resolved.source == {"kind": "env", "var": "LS_KEY"}
    assert resolved.id == KEY
    assert resolved.license["license_active"] is True
    assert resolved.license["hardware_id"] == fingerprint
    check, activation = service.log()
    assert check["method"] == "GET" and check["path"].endswith("/check_license")
    assert check["query"] == [["license_key", KEY], ["product", PRODUCT], ["hardware_id", fingerprint]]
    assert activation["method"] == "POST" and activation["path"].endswith("/activate_license")
    body = json.loads(activation["body"])
    assert list(body) == sorted(body)
    assert body == {"hardware_id": fingerprint, "hostname": socket.gethostname(), "license_key": KEY,
                    "os_ver": body["os_ver"], "product": PRODUCT,
                    "sdk_ver": f"quellfern-license-manager {qlm.__version__}"}
    assert body["os_ver"].endswith(f"({platform.machine()})")
    # Every request is signed over its own Date with the account's shared key.
    for entry in (check, activation):
        date = header(entry, "Date")
        assert email.utils.parsedate_to_datetime(date).tzinfo is not None
        assert header(entry, "Authorization") == (
            f'algorithm="hmac-sha256",headers="date",signature="{sign(ACCOUNT["shared_key"], date)}",'
            f'apiKey="{ACCOUNT["api_key"]}"')

    # The activation emptied the cache: the next walk asks the service, and its
    # answer is kept for the one after, sent with another Date.
    again = first_candidate(config, "LS_KEY", cache)
    assert again.license["license_active"] is True
    assert service.endpoints() == ["check_license", "activate_license", "check_license"]
    asked_at = header(service.log()[-1], "Date")
    while email.utils.format_datetime(datetime.datetime.now(datetime.timezone.utc), usegmt=True) == asked_at:
        time.sleep(0.05)
    cached = first_candidate(config, "LS_KEY", cache)
    assert cached.license == again.license
    assert service.endpoints() == ["check_license", "activate_license", "check_license"]


def test_without_a_cache_every_resolution_asks_the_service(config, service, monkeypatch) -> None:
    service.seed(active=True, hardware_id=utils.get_fingerprint())
    monkeypatch.setenv("LS_KEY", KEY)
    for _ in range(2):
        assert first_candidate(config, "LS_KEY").license["license_enabled"] is True
    assert service.endpoints() == ["check_license", "check_license"]
    assert not (Path.home() / ".cache" / "dorv").exists() or not any((Path.home() / ".cache" / "dorv").iterdir())


def test_the_single_active_flag_form_gives_a_dictionary_with_active_alone(config, service, monkeypatch) -> None:
    service.seed(active=True, hardware_id=utils.get_fingerprint(), validity_period="2031-01-02T03:04:05+00:00")
    service.control("status_form", {"form": "active"})
    monkeypatch.setenv("LS_KEY", KEY)

    resolved = first_candidate(config, "LS_KEY")
    record = resolved.license

    assert resolved.expiry == datetime.datetime(2031, 1, 2, 3, 4, 5, tzinfo=datetime.timezone.utc)
    assert list(record) == ["active", "id", "license_key", "is_expired", "product_details", "validity_period",
                             "hardware_id", "date"]
    assert record["active"] is True
    assert record["id"] == LICENSE_ID
    assert record["product_details"] == {"product_name": "Demo Studio", "short_code": PRODUCT}
    assert record["validity_period"] == "2031-01-02T03:04:05Z"
    assert record["date"].endswith("Z")


@pytest.mark.parametrize(
    ("failure", "expected"),
    [
        ({"kind": "error", "status": 400, "code": "license_not_enabled", "message": "license is not enabled"}, None),
        ({"kind": "html", "status": 403}, {"license_key": KEY, "product_code": PRODUCT}),
        ({"kind": "server", "status": 503}, {"license_key": KEY, "product_code": PRODUCT}),
    ],
)
def test_a_failed_check_is_never_taken_for_an_activation_request(config, service, monkeypatch, failure,
                                                                 expected) -> None:
    """The service's own refusal leaves the key without data; without an answer
    from the service the key is known as given."""
    service.seed(active=False)
    service.control("fail", {"endpoint": "check_license", **failure})
    monkeypatch.setenv("LS_KEY", KEY)

    resolved = first_candidate(config, "LS_KEY")

    assert resolved.license == expected
    assert service.endpoints() == ["check_license"]


NOT_ACTIVE = {"kind": "error", "status": 400, "code": "license_not_active", "message": "license is not active"}
NOT_ACTIVE_PROBLEM = "licensespring::validate(): license_not_active (400): license is not active"


def test_a_refusal_of_the_service_is_never_undone_by_an_older_answer(config, service, monkeypatch) -> None:
    """Once the service refuses the licence here, neither a failed activation nor a
    later outage brings back the positive answer it gave before."""
    service.seed(active=True, hardware_id=utils.get_fingerprint())
    monkeypatch.setenv("LS_KEY", KEY)
    cache = qlm.CacheConfig(max_age=datetime.timedelta(0), stale_if_error=HOUR)
    assert first_candidate(config, "LS_KEY", cache).is_valid

    service.control("fail", {"endpoint": "check_license", **NOT_ACTIVE})
    service.control("fail", {"endpoint": "activate_license", "kind": "server", "status": 503})
    refused = first_candidate(config, "LS_KEY", cache)
    assert (refused.is_valid, refused.problem) == (False, NOT_ACTIVE_PROBLEM)

    service.control("fail", {"clear": True})
    service.control("fail", {"kind": "server", "status": 503})
    later = first_candidate(config, "LS_KEY", cache)
    assert not later.is_valid
    assert later.license == {"license_key": KEY, "product_code": PRODUCT}
    assert service.endpoints() == ["check_license", "check_license", "activate_license", "check_license"]


def test_a_refused_check_beats_the_stored_refresh_file_when_the_activation_gets_no_answer(config, service,
                                                                                         store) -> None:
    service.seed(active=True, hardware_id=utils.get_fingerprint())
    qlm.install(config, service.refresh_file())
    service.control("fail", {"endpoint": "check_license", **NOT_ACTIVE})
    service.control("fail", {"endpoint": "activate_license", "kind": "server", "status": 503})

    [resolved] = qlm.status(config)

    assert (resolved.is_valid, resolved.problem) == (False, NOT_ACTIVE_PROBLEM)
    assert service.endpoints() == ["check_license", "check_license", "activate_license"]


# ---- installing refresh files ------------------------------------------------------------


def test_plain_and_base64_refresh_files_install_the_same_base64_bytes(config, service, store) -> None:
    service.seed(active=True, hardware_id=utils.get_fingerprint())
    plain = service.refresh_file()
    path = store / f"{LICENSE_ID}.lic"

    installed = qlm.install(config, "\n" + plain + "\n")
    assert installed.source == {"kind": "installed", "path": str(path)}
    assert installed.id == KEY
    plain_bytes = path.read_bytes()
    assert plain_bytes == b64(plain).encode()

    path.unlink()
    again = qlm.install(config, b64(plain) + "\r\n")
    assert again.source == installed.source
    assert path.read_bytes() == plain_bytes
    # Installing only checks the licence; it never activates.
    assert service.endpoints() == ["check_license", "check_license"]

    [listed] = qlm.installed(config)
    assert listed["path"] == str(path)
    assert listed["license"]["license_key"] == KEY
    assert listed["license"]["license_active"] is True


def test_the_signature_covers_the_document_as_the_service_writes_it(config, service, store) -> None:
    # Non-ASCII text, escapes and numbers of every kind, signed over Python's
    # compact form: verifying needs the same bytes, member order and number text.
    service.seed(active=True, hardware_id=utils.get_fingerprint())
    document = json.loads(service.refresh_file())
    document.update({"product_note": "Zoë ✓ 中文 \u2028 \"quoted\" \\ \t\u0001", "price": 9.99, "ratio": 1e-7,
                     "big": 12345678901234567890, "scale": 1e16, "whole": 3.0, "nested": {"b": [1, 2.5], "a": None}})
    signed = demo_signing.sign_licensespring_document(document)
    text = json.dumps(signed, indent=1, ensure_ascii=True)   # escaped, spaced: not the signed form
    assert qlm.install(config, text).id == KEY

    tampered = dict(signed, price=0.99)
    (store / f"{LICENSE_ID}.lic").unlink()
    with pytest.raises(RuntimeError) as caught:
        qlm.install(config, json.dumps(tampered))
    assert str(caught.value) == ("Format error: signature does not verify: this license was changed or was not "
                                 "issued by Quellfern Demo Labs")
    assert not (store / f"{LICENSE_ID}.lic").exists()


TINY = "0." + "0" * 330 + "1"   # below the smallest double: Python reads it as 0.0
SPELLINGS = {
    "a number that underflows": lambda text: text.replace('"tiny": 0.0', f'"tiny": {TINY}'),
    "an underflow with a positive exponent": lambda text: text.replace('"tiny": 0.0', f'"tiny": {TINY}e+5'),
    "the signature's name escaped": lambda text: text.replace('"license_signature_v2"', '"license\\u005fsignature_v2"'),
    "Base64 wrapped at 76 columns": lambda text: base64.encodebytes(text.encode()).decode("ascii"),
    "Base64 wrapped at 64 columns, CRLF": lambda text: "\r\n".join(
        b64(text)[i:i + 64] for i in range(0, len(b64(text)), 64)),
    "a byte-order mark": lambda text: "\ufeff" + text,
    "a byte-order mark before Base64": lambda text: "\ufeff" + b64(text),
}


@pytest.mark.parametrize("spell", SPELLINGS.values(), ids=SPELLINGS.keys())
def test_a_genuine_refresh_file_installs_however_it_is_written(config, service, store, monkeypatch, spell) -> None:
    service.seed(active=True, hardware_id=utils.get_fingerprint())
    document = dict(json.loads(service.refresh_file()), tiny=0.0)
    text = spell(json.dumps(demo_signing.sign_licensespring_document(document)))
    monkeypatch.setenv("QLM_TEST_REFRESH", text)
    assert first_candidate(config, "QLM_TEST_REFRESH").license is not None
    assert qlm.install(config, text).id == KEY


def test_an_installed_refresh_file_is_not_written_twice(config, service, store) -> None:
    service.seed(active=True, hardware_id=utils.get_fingerprint())
    qlm.install(config, service.refresh_file())
    path = store / f"{LICENSE_ID}.lic"
    before = path.stat()
    qlm.install(config, b64(service.refresh_file()))
    after = path.stat()
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)
    assert sorted(p.name for p in store.iterdir()) == [f"{LICENSE_ID}.lic"]


@pytest.mark.parametrize(
    ("failure", "message"),
    [
        ({"kind": "error", "status": 400, "code": "license_not_enabled", "message": "license is not enabled"},
         "licensespring::validate(): license_not_enabled (400): license is not enabled"),
        ({"kind": "error", "status": 400, "code": "unknown_product", "message": "provided product was not found"},
         "licensespring::validate(): unknown_product (400): provided product was not found"),
        ({"kind": "html", "status": 403}, NOT_FROM_SERVER.format(403)),
        ({"kind": "html", "status": 407}, NOT_FROM_SERVER.format(407)),
        ({"kind": "server", "status": 503}, "The license server is unavailable (HTTP 503)."),
    ],
)
def test_a_refused_check_fails_the_install_and_writes_nothing(config, service, written_files, failure,
                                                              message) -> None:
    service.seed(active=True, hardware_id=utils.get_fingerprint())
    refresh_file = service.refresh_file()
    service.control("fail", {"endpoint": "check_license", **failure})
    before = written_files()

    with pytest.raises(RuntimeError) as caught:
        qlm.install(config, refresh_file)

    assert str(caught.value) == message
    assert written_files() == before


def test_a_license_not_active_here_is_not_activated_by_install(config, service, written_files) -> None:
    service.seed(active=False)
    refresh_file = service.refresh_file()
    with pytest.raises(RuntimeError, match=r"^licensespring::validate\(\): license_not_active \(400\): "):
        qlm.install(config, refresh_file)
    assert service.endpoints() == ["check_license"]
    assert service.control("state")[KEY]["active"] is False
    assert not any(path.suffix == ".lic" for path in written_files())


def test_a_bare_key_cannot_be_installed(config, service, written_files) -> None:
    before = written_files()
    with pytest.raises(RuntimeError) as caught:
        qlm.install(config, f" {KEY} ")
    assert type(caught.value) is qlm.LicenseError
    assert caught.value.kind == "refused"
    assert str(caught.value) == "a bare LicenseSpring key can't be installed; install the license's refresh file"
    assert service.log() == []
    assert written_files() == before


NOT_ENABLED = {"kind": "error", "status": 400, "code": "license_not_enabled", "message": "license is not enabled"}


@pytest.mark.parametrize(
    ("failure", "expected_key", "expected_problem"),
    [
        (None, KEY, None),
        # No answer from the service: the stored file speaks for the licence, judged offline.
        ({"kind": "server", "status": 502}, KEY, None),
        ({"kind": "html", "status": 401}, KEY, None),
        # The service's refusal leaves the licence without data; its answer is the problem.
        (NOT_ENABLED, None, "licensespring::validate(): license_not_enabled (400): license is not enabled"),
    ],
)
def test_status_checks_each_installed_refresh_file_again(config, service, store, failure, expected_key,
                                                         expected_problem) -> None:
    service.seed(active=True, hardware_id=utils.get_fingerprint())
    qlm.install(config, service.refresh_file())
    if failure is not None:
        service.control("fail", {"endpoint": "check_license", **failure})

    [resolved] = qlm.status(config)

    assert resolved.source == {"kind": "installed", "path": str(store / f"{LICENSE_ID}.lic")}
    assert resolved.id == expected_key
    assert resolved.problem == expected_problem
    assert resolved.is_valid is (expected_problem is None)
    assert service.endpoints() == ["check_license", "check_license"]


@pytest.mark.parametrize(
    ("seed", "problem"),
    [
        ({"active": True, "enabled": False}, "not enabled by the vendor"),
        ({"active": True, "hardware_id": "another-machine"}, "issued for other machines, not for this one"),
        ({"active": True, "validity_period": "2020-01-01T00:00:00Z"}, "expired"),
    ],
    ids=["not enabled", "other machine", "expired"],
)
def test_a_refresh_file_used_offline_is_judged_by_its_document(config, service, monkeypatch, seed, problem) -> None:
    service.seed(**seed)
    monkeypatch.setenv("QLM_TEST_REFRESH", service.refresh_file())
    service.control("fail", {"endpoint": "check_license", "kind": "server", "status": 503})
    [candidate] = qlm.LicenseFinder(config).check_env("QLM_TEST_REFRESH").candidates()
    assert candidate.license is not None
    assert candidate.problem is not None and candidate.problem.startswith(problem)
    assert not candidate.is_valid


# ---- removal ------------------------------------------------------------------------------


@pytest.mark.parametrize("deactivation_fails", [False, True])
def test_uninstall_releases_the_seat_and_removes_the_file(config, service, store, deactivation_fails) -> None:
    fingerprint = utils.get_fingerprint()
    service.seed(active=True, hardware_id=fingerprint)
    qlm.install(config, service.refresh_file())
    if deactivation_fails:
        service.control("fail", {"endpoint": "deactivate_license", "kind": "server", "status": 500})

    qlm.uninstall(config, KEY, release_seat=True)

    assert not (store / f"{LICENSE_ID}.lic").exists()
    assert qlm.installed(config) == []
    deactivation = service.log()[-1]
    assert deactivation["method"] == "POST" and deactivation["path"].endswith("/deactivate_license")
    assert deactivation["body"] == json.dumps(
        {"hardware_id": fingerprint, "license_key": KEY, "product": PRODUCT}, separators=(",", ":"))
    assert service.control("state")[KEY]["active"] is deactivation_fails


def test_uninstall_by_license_id_without_seat_release_stays_offline(config, service, store) -> None:
    service.seed(active=True, hardware_id=utils.get_fingerprint())
    qlm.install(config, service.refresh_file())
    requests_before = len(service.log())

    qlm.uninstall(config, str(LICENSE_ID))

    assert not (store / f"{LICENSE_ID}.lic").exists()
    assert len(service.log()) == requests_before
    with pytest.raises(qlm.LicenseNotFoundError) as caught:
        qlm.uninstall(config, KEY, release_seat=True)
    assert str(caught.value) == f"License not found: {KEY} is not installed for {PRODUCT}"
    assert len(service.log()) == requests_before


# ---- the stand-in checks what it is sent ------------------------------------------------


def test_the_service_refuses_a_request_signed_with_another_key(service) -> None:
    date = email.utils.format_datetime(datetime.datetime.now(datetime.timezone.utc), usegmt=True)
    forged = sign("not-the-shared-key", date)
    request = urllib.request.Request(
        service.process.direct_url(f"{API_BASE}/check_license?license_key={KEY}&product={PRODUCT}&hardware_id=x"),
        headers={"Date": date, "Authorization":
                 f'algorithm="hmac-sha256",headers="date",signature="{forged}",apiKey="{ACCOUNT["api_key"]}"'})
    context = ssl.create_default_context(cafile=str(service.process.ca_path))
    with pytest.raises(urllib.error.HTTPError) as caught:
        urllib.request.urlopen(request, context=context, timeout=30)
    assert caught.value.code == 401
    assert json.loads(caught.value.read()) == {"status": 401, "code": "signature_mismatch",
                                                "message": "signature mismatch"}
