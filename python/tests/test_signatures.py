"""Licences that were changed or not issued by the vendor: refused at install and
from the environment, left out of installed(), shown without data by status()
and the finder, and still removable. The registry generator refuses rows
without their public keys."""

from __future__ import annotations

import base64
import json
import subprocess
import sys
from pathlib import Path
from typing import Any, Callable

import pytest

import quellfern_license_manager as qlm
from keys import (
    QUELLFERN_ACCOUNT_ALIAS,
    QUELLFERN_PRODUCT_ID,
    demo_signing,
    encode_quellfern_key,
    make_devolens_file,
    make_keygen_signed_key,
    quellfern_payload,
)

ROOT = Path(__file__).resolve().parents[2]
REFUSED = "Format error: signature does not verify: this license was changed or was not issued by {}"
KEYGEN_ACCOUNT = "5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11"
KEYGEN_PRODUCT = "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5"
LATER = "2099-12-31T00:00:00Z"


def quellfern_licenses() -> tuple[str, str]:
    genuine = quellfern_payload(license={"id": "lic-1", "created": "2024-06-01T12:00:00Z", "expiry": "2025-01-01T00:00:00Z"})
    extended = dict(genuine, license=dict(genuine["license"], expiry=LATER))
    signature = base64.urlsafe_b64decode(encode_quellfern_key(genuine).split(".")[1])
    return encode_quellfern_key(genuine), encode_quellfern_key(extended, signature=signature)


def keygen_licenses() -> tuple[str, str]:
    dataset: dict[str, Any] = {"account": {"id": KEYGEN_ACCOUNT}, "product": {"id": KEYGEN_PRODUCT},
                               "license": {"id": "sk-1", "created": "2024-06-01T12:00:00Z", "expiry": "2025-01-01T00:00:00Z"}}
    genuine = make_keygen_signed_key(dataset)
    extended = dict(dataset, license=dict(dataset["license"], expiry=LATER))
    signature = base64.urlsafe_b64decode(genuine.split(".")[1])
    return genuine, make_keygen_signed_key(extended, signature=signature)


def devolens_licenses() -> tuple[str, str]:
    record = {"ProductId": 31415, "Created": 1717243200, "Expires": 1735689600, "Block": False, "GlobalId": 9,
               "SignDate": 1717243200}
    genuine = make_devolens_file(record)
    signature = base64.b64decode(json.loads(genuine)["signature"])
    return genuine, make_devolens_file(dict(record, Expires=4102358400), signature=signature)


def licensespring_licenses() -> tuple[str, str]:
    document = {"id": 5, "license_key": "ABCD-EFGH-IJKL-MNOP", "is_expired": False, "license_active": True,
                "license_enabled": True, "product_details": {"product_name": "Demo Studio", "short_code": "demo-studio"},
                "validity_period": "2025-01-01T00:00:00+00:00"}
    signed = demo_signing.sign_licensespring_document(document)
    return json.dumps(signed), json.dumps(dict(signed, validity_period="2099-01-01T00:00:00+00:00"))


PROVIDERS: list[tuple[str, Callable[[], qlm.LicenseConfig], Callable[[], tuple[str, str]]]] = [
    ("quellfern", lambda: qlm.LicenseConfig.quellfern(account=QUELLFERN_ACCOUNT_ALIAS, product=QUELLFERN_PRODUCT_ID),
     quellfern_licenses),
    ("keygen signed key", lambda: qlm.LicenseConfig.keygen(account=KEYGEN_ACCOUNT, product=KEYGEN_PRODUCT),
     keygen_licenses),
    ("devolens", lambda: qlm.LicenseConfig.devolens(product_id=31415), devolens_licenses),
    ("licensespring refresh file", lambda: qlm.LicenseConfig.licensespring(product_code="demo-studio"),
     licensespring_licenses),
]


def files_under(directory: Path) -> list[Path]:
    return sorted(p for p in directory.rglob("*") if p.is_file())


@pytest.mark.parametrize(("name", "make_config", "licenses"), PROVIDERS, ids=[p[0] for p in PROVIDERS])
def test_a_changed_license_is_refused_and_nothing_is_written(
    name: str, make_config: Callable[[], qlm.LicenseConfig], licenses: Callable[[], tuple[str, str]],
    home: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    config = make_config()
    genuine, changed = licenses()
    with pytest.raises(RuntimeError) as caught:
        qlm.install(config, changed)
    assert str(caught.value) == REFUSED.format("Quellfern Demo Labs")
    assert files_under(home) == []

    monkeypatch.setenv("QLM_TEST_SIGNED", changed)
    [candidate] = qlm.LicenseFinder(config).check_env("QLM_TEST_SIGNED").candidates()
    assert candidate.license is None
    if name != "licensespring refresh file":  # the genuine one asks the service, tested with the stand-in
        monkeypatch.setenv("QLM_TEST_SIGNED", genuine)
        [candidate] = qlm.LicenseFinder(config).check_env("QLM_TEST_SIGNED").candidates()
        assert candidate.license is not None


OFFLINE = [p for p in PROVIDERS if p[0] != "licensespring refresh file"]  # that one asks the service


@pytest.mark.parametrize(("name", "make_config", "licenses"), OFFLINE, ids=[p[0] for p in OFFLINE])
def test_a_license_saved_with_a_byte_order_mark_reads_as_the_text_after_it(
    name: str, make_config: Callable[[], qlm.LicenseConfig], licenses: Callable[[], tuple[str, str]],
    home: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    # Windows editors start UTF-8 files with U+FEFF.
    config = make_config()
    genuine, _ = licenses()
    monkeypatch.setenv("QLM_TEST_SIGNED", "\ufeff" + genuine)
    [candidate] = qlm.LicenseFinder(config).check_env("QLM_TEST_SIGNED").candidates()
    assert candidate.license is not None

    installed = qlm.install(config, "\ufeff" + genuine)
    assert installed.license is not None
    [stored] = files_under(home)
    assert not stored.read_bytes().startswith(b"\xef\xbb\xbf")


def test_a_key_changed_in_the_store_is_no_license_but_can_be_removed(
    quellfern_config: qlm.LicenseConfig, quellfern_store: Path
) -> None:
    genuine, changed = quellfern_licenses()
    qlm.install(quellfern_config, genuine)
    path = quellfern_store / "lic-1.key"
    path.write_text(changed)

    assert qlm.installed(quellfern_config) == []
    [status] = qlm.status(quellfern_config)
    assert status.license is None and status.source == {"kind": "installed", "path": str(path)}
    [candidate] = qlm.LicenseFinder(quellfern_config).check_installed().candidates()
    assert candidate.license is None

    qlm.uninstall(quellfern_config, "lic-1")
    assert not path.exists()


# ---- the registry generator -----------------------------------------------------------------------

def run_generator(registry: dict[str, Any], tmp_path: Path, *flags: str) -> subprocess.CompletedProcess[str]:
    source = tmp_path / "registry.json"
    source.write_text(json.dumps(registry))
    return subprocess.run([sys.executable, str(ROOT / "registry" / "generate.py"), *flags, str(source),
                           str(tmp_path / "out.cpp")], capture_output=True, text=True, check=False)


def demo_registry() -> dict[str, Any]:
    return json.loads((ROOT / "registry" / "demo.json").read_text())


def without(row: dict[str, Any], member: str) -> dict[str, Any]:
    return {key: value for key, value in row.items() if key != member}


@pytest.mark.parametrize(
    ("change", "message"),
    [
        (lambda r: r["quellfern"].__setitem__(0, without(r["quellfern"][0], "public_key")),
         "quellfern row 0: missing column `public_key` (the vendor's public key)"),
        (lambda r: r["keygen"][1].__setitem__("public_key", "ab" * 31),
         "keygen row 1 `public_key`: an Ed25519 key must be 64 hexadecimal characters"),
        (lambda r: r["devolens"][0].__setitem__("public_key", r["licensespring_public_key"]),
         "devolens row 0 `public_key`: a Devolens key must be <RSAKeyValue>"),
        (lambda r: r["keygen"][2].__setitem__("rsa_scheme", None),
         "keygen row 2: `rsa_scheme` must be one of RSA_2048_PKCS1_SIGN_V2, RSA_2048_PKCS1_PSS_SIGN_V2"),
        (lambda r: r.__setitem__("licensespring_public_key", []),
         "registry: `licensespring_public_key` must hold at least one key"),
        # A predecessor that has no row of its own must carry its key.
        (lambda r: r["keygen"].pop(1), "keygen row 0 predecessor: missing column `public_key`"),
    ],
    ids=["missing key", "short Ed25519 key", "PEM for Devolens", "RSA key without scheme", "empty key list",
         "predecessor without row or key"],
)
def test_a_row_without_a_usable_key_stops_the_build(change: Callable[[dict[str, Any]], Any], message: str,
                                                     tmp_path: Path) -> None:
    registry = demo_registry()
    assert run_generator(registry, tmp_path).returncode == 0
    change(registry)
    result = run_generator(registry, tmp_path)
    assert result.returncode == 1
    assert message in result.stderr


def small_rsa_pem(bits: int = 1024) -> str:
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import rsa

    key = rsa.generate_private_key(public_exponent=65537, key_size=bits).public_key()
    return key.public_bytes(serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo).decode()


def small_rsa_xml(bits: int = 1024) -> str:
    from cryptography.hazmat.primitives.asymmetric import rsa

    numbers = rsa.generate_private_key(public_exponent=65537, key_size=bits).public_key().public_numbers()
    modulus = base64.b64encode(numbers.n.to_bytes(bits // 8, "big")).decode()
    return f"<RSAKeyValue><Modulus>{modulus}</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>"


# An RSA AlgorithmIdentifier and nothing else: PEM and the rsaEncryption OID, but no key.
UNLOADABLE_PEM = "-----BEGIN PUBLIC KEY-----\nMA0GCSqGSIb3DQEBAQUA\n-----END PUBLIC KEY-----\n"


def nested(depth: int) -> Any:
    value: Any = "x"
    for _ in range(depth):
        value = [value]
    return value


@pytest.mark.parametrize(
    ("change", "message"),
    [
        # Members of the wrong JSON type.
        (lambda r: r["keygen"][0].__setitem__("account_id", [1]), "keygen row 0: column `account_id` must be a string"),
        (lambda r: r.__setitem__("keygen", 5), "section `keygen` must be a list of rows"),
        (lambda r: r["keygen"][2].__setitem__("rsa_scheme", ["RSA_2048_PKCS1_PSS_SIGN_V2"]),
         "keygen row 2: `rsa_scheme` must be one of"),
        # Text that UTF-8 cannot carry, and nesting no row needs.
        (lambda r: r["keygen"][1].__setitem__("name", "Legacy \ud800"),
         "keygen row 1: text that is not valid Unicode in `name`"),
        (lambda r: r["quellfern"][0].__setitem__("aliases", nested(8)), "quellfern row 0: nested deeper than"),
        # Services reached over anything but HTTPS.
        (lambda r: r["keygen"][0].__setitem__("api_base", "http://127.77.0.1:8443"),
         'keygen row 0: `api_base` must be an https:// URL, got "http://127.77.0.1:8443"'),
        (lambda r: r.__setitem__("licensespring_api_base", "http://127.77.0.2:8443/api/v4"),
         "registry: `licensespring_api_base` must be an https:// URL"),
        (lambda r: r["ip_lookup_urls"].__setitem__(1, "ftp://127.77.0.4/"),
         "registry: `ip_lookup_urls` must be an https:// URL"),
        (lambda r: r["keygen"][0].__setitem__("api_base", "https://"), "keygen row 0: `api_base` must be an https://"),
        # Keys the libraries cannot use.
        (lambda r: r["keygen"][2].__setitem__("rsa_public_key", UNLOADABLE_PEM),
         "keygen row 2 `rsa_public_key`: OpenSSL cannot load the key"),
        (lambda r: r["keygen"][2].__setitem__("rsa_public_key", small_rsa_pem()),
         "keygen row 2 `rsa_public_key`: the RSA key has 1024 bits, fewer than 2048"),
        (lambda r: r["devolens"][0].__setitem__("public_key", small_rsa_xml()),
         "devolens row 0 `public_key`: the RSA key must have a modulus of at least 2048 bits"),
        (lambda r: r.__setitem__("licensespring_public_key", small_rsa_pem()),
         "registry `licensespring_public_key`: the RSA key has 1024 bits"),
        (lambda r: r["quellfern"][0]["public_key"].__setitem__(1, "01" + "00" * 31),
         "quellfern row 0 `public_key`: the Ed25519 key is not a valid curve point"),
        # Names that would select two rows, and products given twice.
        (lambda r: r["keygen"][2].__setitem__("account_id", r["keygen"][0]["account_id"]),
         'keygen row 2: the account or alias "5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11" is already in keygen row 0'),
        (lambda r: r["keygen"][2]["aliases"].append("quellfern-legacy"),
         'keygen row 2: the account or alias "quellfern-legacy" is already in keygen row 1'),
        (lambda r: r["keygen"][0]["products"].append(["9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5", "Studio Again"]),
         'keygen row 0: the product "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5" is already in keygen row 0'),
        (lambda r: r["licensespring"][0]["aliases"].append("demo-studio"),
         'licensespring row 0: the product code or alias "demo-studio" is already in licensespring row 0'),
        (lambda r: r["devolens"].insert(1, dict(r["devolens"][0])),
         "devolens row 1: the product ID 31415 is already in devolens row 0"),
        # Names of the Devolens flags: F1 to F8 only, each a name, no two flags with one code.
        (lambda r: r["devolens"][0].__setitem__("features", ["pro"]),
         "devolens row 0: `features` must be an object naming flags F1 to F8"),
        (lambda r: r["devolens"][0].__setitem__("features", {"F9": "pro"}),
         'devolens row 0: `features` names "F9"; the flags are F1 to F8'),
        (lambda r: r["devolens"][0].__setitem__("features", {"F2": 2}),
         "devolens row 0: `features` F2 must be a non-empty name"),
        (lambda r: r["devolens"][0].__setitem__("features", {"F2": " pro"}),
         "devolens row 0: `features` F2 must be a non-empty name"),
        (lambda r: r["devolens"][0].__setitem__("features", {"F1": "pro", "F4": "pro"}),
         'devolens row 0 `features` F4: the feature code "pro" is already in devolens row 0 `features` F1'),
        (lambda r: r["devolens"][0].__setitem__("features", {"F1": "F2"}),
         'devolens row 0 `features` F2: the feature code "F2" is already in devolens row 0 `features` F1'),
    ],
    ids=["account id as a list", "section as a number", "scheme as a list", "lone surrogate", "deep nesting",
         "http service base", "http LicenseSpring base", "ftp lookup URL", "URL without host", "PEM OpenSSL cannot load",
         "1024-bit PEM", "1024-bit XML", "1024-bit LicenseSpring key", "Ed25519 point of small order",
         "duplicate account", "duplicate alias", "duplicate product", "alias equal to the product code",
         "duplicate Devolens product", "features as a list", "flag F9", "flag named by a number",
         "flag name with a space", "two flags named alike", "flag named as another flag"],
)
def test_a_registry_is_checked_whole_and_refused_naming_the_row(change: Callable[[dict[str, Any]], Any], message: str,
                                                                 tmp_path: Path) -> None:
    registry = demo_registry()
    change(registry)
    result = run_generator(registry, tmp_path)
    assert result.returncode == 1, result.stdout
    assert message in result.stderr
    assert "Traceback" not in result.stderr


@pytest.mark.parametrize(
    ("text", "message"),
    [
        (b'{"keygen": [{"name": "Demo \xff"}]}', "the registry is not valid UTF-8"),
        (b"[" * 100000 + b"]" * 100000, "the registry nests too deeply"),
        (b'{"keygen": [], "keygen": []}', 'the member "keygen" is given twice'),
    ],
    ids=["invalid UTF-8", "nesting past the parser", "duplicate member"],
)
def test_a_registry_file_that_is_no_clean_json_is_refused(text: bytes, message: str, tmp_path: Path) -> None:
    source = tmp_path / "registry.json"
    source.write_bytes(text)
    result = subprocess.run([sys.executable, str(ROOT / "registry" / "generate.py"), str(source),
                             str(tmp_path / "out.cpp")], capture_output=True, text=True, check=False)
    assert result.returncode == 1
    assert message in result.stderr
    assert "Traceback" not in result.stderr


@pytest.mark.parametrize(
    ("change", "where"),
    [
        (lambda r: r["keygen"][2].__setitem__("api_base", "https://api.keygen.sh"), "keygen row 2 `api_base`"),
        (lambda r: r.__setitem__("licensespring_api_base", "https://api.licensespring.com/api/v4"),
         "`licensespring_api_base`"),
        (lambda r: r["ip_lookup_urls"].__setitem__(1, "https://localhost:8443/"), "`ip_lookup_urls` 1"),
        # urlsplit finds 127.77.0.1 as the host; a WHATWG parser finds api.keygen.sh.
        (lambda r: r["keygen"][0].__setitem__("api_base", "https://api.keygen.sh\\@127.77.0.1:8443"),
         "keygen row 0 `api_base`"),
    ],
    ids=["keygen", "licensespring", "ip lookup by name", "backslash before the host"],
)
def test_only_a_registry_of_loopback_services_builds_with_standin_addresses(
        change: Callable[[dict[str, Any]], Any], where: str, tmp_path: Path) -> None:
    registry = demo_registry()
    assert run_generator(registry, tmp_path, "--standin-addresses").returncode == 0
    change(registry)
    assert run_generator(registry, tmp_path).returncode == 0
    (tmp_path / "out.cpp").unlink()
    result = run_generator(registry, tmp_path, "--standin-addresses")
    assert result.returncode == 1
    assert f"{where}: " in result.stderr and "is not on loopback (127.0.0.0/8)" in result.stderr
    assert not (tmp_path / "out.cpp").exists()
