"""What the module loads, and when: importing it and every offline call load
neither the network object (and with it libcurl and OpenSSL's TLS
library) nor datetime, and no call
before the first RSA signature check loads the crypto object (and with it
OpenSSL); the first exchange with a service opens the network object, the
first datetime the module hands out imports datetime; and a missing network or
crypto object, or one from another build, makes the calls that need it fail with an error, never the
process. Each case runs in a fresh interpreter,
since this one has long loaded everything."""

from __future__ import annotations

import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Any

import pytest

import quellfern_license_manager as qlm
from keys import (
    DEFAULT_CREATED,
    QUELLFERN_ACCOUNT_ALIAS,
    QUELLFERN_PRODUCT_ID,
    make_devolens_file,
    make_quellfern_key,
)

MODULE = Path(qlm.__file__)
# The module's own folder of companion objects, beside it.
COMPANIONS = MODULE.with_name("quellfern_license_manager.companions")
NETWORK_OBJECT = COMPANIONS / "network.so"
CRYPTO_OBJECT = COMPANIONS / "crypto.so"
DEVOLENS = "qlm.LicenseConfig.devolens(product_id=31415)"

# Runs the steps given as (name, statement) pairs and prints, after each, what the
# process has loaded by then.
PROBE = """
import json, sys

def loaded():
    with open("/proc/self/maps") as maps:
        mapped = maps.read()
    return {"network object": "quellfern_license_manager.companions/network" in mapped, "libssl": "libssl" in mapped,
            "crypto object": "quellfern_license_manager.companions/crypto" in mapped, "libcrypto": "libcrypto" in mapped,
            "datetime": "datetime" in sys.modules}

report = {}
for name, statement in json.loads(sys.argv[1]):
    exec(statement)
    report[name] = loaded()
print(json.dumps(report))
"""


def probe(steps: list[tuple[str, str]], env: dict[str, str] | None = None) -> dict[str, dict[str, bool]]:
    done = subprocess.run([sys.executable, "-c", PROBE, json.dumps(steps)], capture_output=True, text=True,
                          env=env, timeout=60)
    assert done.returncode == 0, done.stderr
    report: dict[str, dict[str, bool]] = json.loads(done.stdout)
    return report


def nothing(**but: bool) -> dict[str, bool]:
    return {"network object": False, "libssl": False, "crypto object": False, "libcrypto": False,
            "datetime": False} | {
        name.replace("_", " "): value for name, value in but.items()}


def test_network_and_crypto_objects_are_installed_in_the_modules_companion_folder() -> None:
    assert NETWORK_OBJECT.is_file()
    assert CRYPTO_OBJECT.is_file()


def test_offline_work_loads_neither_the_network_nor_datetime_until_it_is_needed(
        standins: Any, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("QLM_TEST_KEY", make_quellfern_key(
        license={"id": "lic-1", "created": DEFAULT_CREATED, "expiry": "2031-02-03T04:05:06.25Z"}))
    monkeypatch.setenv("QLM_TEST_DEVOLENS", DEVOLENS_FILE)
    keygen = "qlm.LicenseConfig.keygen(account='quellfern-demo', product='demo-studio')"
    quellfern = f"qlm.LicenseConfig.quellfern(account={QUELLFERN_ACCOUNT_ALIAS!r}, product={QUELLFERN_PRODUCT_ID!r})"
    report = probe([
        ("import", "import quellfern_license_manager as qlm"),
        # The online provider is made (and with it its HTTP agent), but has nothing to ask.
        ("offline calls", f"assert qlm.installed({keygen}) == [] and qlm.status({keygen}) == []; "
                          f"found = qlm.LicenseFinder({quellfern}).check_env('QLM_TEST_KEY').find()"),
        ("first datetime", "expiry = found.expiry; assert expiry.isoformat() == '2031-02-03T04:05:06.250000+00:00'"),
        ("first RSA check", f"assert qlm.LicenseFinder({DEVOLENS}).check_env('QLM_TEST_DEVOLENS').find()"),
        ("first exchange", "assert qlm.utils.get_machine_payload()['ip'] is not None"),
    ])
    assert report == {
        "import": nothing(),
        "offline calls": nothing(),
        "first datetime": nothing(datetime=True),
        "first RSA check": nothing(datetime=True, crypto_object=True, libcrypto=True),
        "first exchange": {"network object": True, "libssl": True, "crypto object": True, "libcrypto": True,
                           "datetime": True},
    }
    assert len(standins.log("ip-primary")) == 1


# A Devolens activation file, signed with RSA, of the demo product.
DEVOLENS_FILE = make_devolens_file({
    "ProductId": 31415, "ID": 1, "Key": "ABCDE-FGHIJ-KLMNO", "Created": 1717243200, "Expires": 1906545600,
    "Notes": None, "Block": False, "GlobalId": 42, "MaxNoOfMachines": 0, "SignDate": 1717243200,
    "Customer": None, "ActivatedMachines": None,
})


@pytest.fixture
def module_without_network_object(tmp_path: Path) -> Path:
    """A folder with a copy of the module alone (and the wheel's bundled libraries,
    when the module came from the wheel), first on the path of the interpreters
    the test starts."""
    folder = tmp_path / "module"
    folder.mkdir()
    shutil.copy2(MODULE, folder / MODULE.name)
    bundled = MODULE.with_name("quellfern_license_manager.libs")
    if bundled.is_dir():
        (folder / bundled.name).symlink_to(bundled)
    return folder


def test_requests_fail_with_an_error_when_the_network_object_is_missing(
        module_without_network_object: Path, home: Path) -> None:
    env = dict(os.environ, PYTHONPATH=str(module_without_network_object))
    keygen = "qlm.LicenseConfig.keygen(account='quellfern-demo', product='demo-studio')"
    attempt = f"""
try:
    qlm.install({keygen}, 'ABCDEF-123456-7890AB-CDEF01-234567-V3')
except RuntimeError as error:
    message, kind = str(error), error.kind
assert kind == 'installation', kind
assert message.startswith('could not load the network support: '), message
assert message.endswith('quellfern_license_manager.companions/network.so is missing; reinstall the wheel'), message
assert qlm.installed({keygen}) == []
"""
    report = probe([
        ("import", f"import quellfern_license_manager as qlm; assert qlm.__file__.startswith("
                   f"{str(module_without_network_object)!r})"),
        ("failed request", attempt),
        ("failed again", attempt),
    ], env=env)
    assert report["failed again"] == nothing()
    assert list((home / ".local" / "share").glob("**/*.*")) == []


def test_rsa_checks_fail_with_an_error_when_the_crypto_object_is_missing(
        module_without_network_object: Path, home: Path) -> None:
    env = dict(os.environ, PYTHONPATH=str(module_without_network_object), QLM_TEST_DEVOLENS=DEVOLENS_FILE)
    attempt = f"""
try:
    qlm.install({DEVOLENS}, {DEVOLENS_FILE!r})
except RuntimeError as error:
    message, kind = str(error), error.kind
assert kind == 'installation', kind
assert message.startswith('could not load the RSA signature support: '), message
assert message.endswith('quellfern_license_manager.companions/crypto.so is missing; reinstall the wheel'), message
"""
    report = probe([
        ("import", "import quellfern_license_manager as qlm"),
        ("failed check", attempt),
        ("failed again", attempt),
        # Ed25519 checks need no OpenSSL.
        ("Ed25519 check", f"assert qlm.LicenseFinder(qlm.LicenseConfig.quellfern(account={QUELLFERN_ACCOUNT_ALIAS!r}, "
                          f"product={QUELLFERN_PRODUCT_ID!r})).check_env('QLM_TEST_KEY').find()"),
    ], env=env | {"QLM_TEST_KEY": make_quellfern_key()})
    assert report["Ed25519 check"] == nothing()
    assert list((home / ".local" / "share").glob("**/*.*")) == []


def test_a_missing_network_object_is_never_answered_from_the_cache(
        module_without_network_object: Path, home: Path, standins: Any, monkeypatch: pytest.MonkeyPatch) -> None:
    """A broken installation is no outage: a cached answer does not stand in for it."""
    key = "ABCD-EFGH-IJKL-MNOP"
    standins.control("licensespring", "seed_license",
                     {"key": key, "id": 424242, "active": True, "hardware_id": qlm.utils.get_fingerprint()})
    monkeypatch.setenv("QLM_TEST_LS_KEY", key)
    cache = "qlm.CacheConfig(max_age=datetime.timedelta(0), stale_if_error=datetime.timedelta(hours=1))"
    checked = ("import datetime; found = next(iter(qlm.LicenseFinder(qlm.LicenseConfig.licensespring("
               f"product_code='demo-studio'), cache_config={cache}).check_env('QLM_TEST_LS_KEY').candidates()))")
    report = probe([("import", "import quellfern_license_manager as qlm"),
                    ("resolved", checked + "; assert found.is_valid, found.problem")])
    assert report["resolved"]["network object"], "the service's answer is in the cache"

    env = dict(os.environ, PYTHONPATH=str(module_without_network_object))
    report = probe([
        ("import", "import quellfern_license_manager as qlm"),
        ("resolved", checked + "; assert not found.is_valid, found.problem; "
                               "assert found.problem.startswith('could not load the network support: '), found.problem"),
    ], env=env)
    assert report["resolved"]["network object"] is False


# The build ID each object carries (core/build_id.cmake).
BUILD_ID = re.compile(rb"qlm-build-\d{8}T\d{6}Z-([0-9a-f]{24})")


def from_another_build(source: Path, into: Path) -> None:
    """A copy of the companion `source` whose build ID differs from the module's."""
    data = source.read_bytes()
    ids = {match.group(1) for match in BUILD_ID.finditer(data)}
    assert len(ids) == 1, ids
    (own,) = ids
    other = bytes(b"0123456789abcdef"[(b"0123456789abcdef".index(c) + 1) % 16] for c in own)
    into.write_bytes(data.replace(own, other))
    into.chmod(source.stat().st_mode)


@pytest.mark.parametrize(("companion", "attempt", "support"), [
    (NETWORK_OBJECT, "qlm.install(qlm.LicenseConfig.keygen(account='quellfern-demo', product='demo-studio'), "
                     "'ABCDEF-123456-7890AB-CDEF01-234567-V3')", "network support"),
    (CRYPTO_OBJECT, f"qlm.install({DEVOLENS}, {DEVOLENS_FILE!r})", "RSA signature support"),
], ids=["network object", "crypto object"])
def test_a_companion_from_another_build_is_refused_with_the_fix(
        module_without_network_object: Path, home: Path, companion: Path, attempt: str, support: str) -> None:
    copy = module_without_network_object / COMPANIONS.name / companion.name
    copy.parent.mkdir()
    from_another_build(companion, copy)
    expected = f"could not load the {support}: {copy} is from another build of the module; reinstall the wheel"
    statement = f"""
try:
    {attempt}
    raise AssertionError('no error')
except RuntimeError as error:
    message, kind = str(error), error.kind
assert kind == 'installation', kind
assert message == {expected!r}, message
"""
    probe([("import", "import quellfern_license_manager as qlm"), ("refused", statement), ("again", statement)],
          env=dict(os.environ, PYTHONPATH=str(module_without_network_object)))
    assert list((home / ".local" / "share").glob("**/*.*")) == []
