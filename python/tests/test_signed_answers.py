"""Service answers count only when the service signed them for this request:
answers from the Keygen and LicenseSpring stand-ins, and the response cache
that keeps them, edited, copied or replayed."""

from __future__ import annotations

import json
import shutil
import time
from datetime import timedelta
from pathlib import Path
from typing import Any, Callable

import pytest

import quellfern_license_manager as qlm
from quellfern_license_manager import utils
from standins_fixture import KEYGEN_PRODUCT_ID, KeygenStandin

KEYGEN_PRODUCT = KEYGEN_PRODUCT_ID
LICENSESPRING_PRODUCT = "demo-studio"
KEY_VARIABLE = "QLM_TEST_SIGNED_KEY"
HOUR = timedelta(hours=1)

NOT_SIGNED = "the answer of Quellfern Demo Labs' license server is not signed with its key"
NOT_CURRENT = "the answer of Quellfern Demo Labs' license server is not current: it was signed "


# ---- helpers -------------------------------------------------------------------------


def cache_entries(home: Path) -> list[Path]:
    return sorted((home / ".cache" / "dorv").glob("*.json"))


def edit_entry(path: Path, change: Callable[[dict[str, Any]], None]) -> None:
    """Rewrites a cache file with `change` applied to its object, the body given
    to it as parsed JSON under "body"."""
    entry = json.loads(path.read_text())
    entry["body"] = json.loads(bytes(entry.pop("body_bytes")))
    change(entry)
    entry["body_bytes"] = list(json.dumps(entry.pop("body")).encode())
    path.write_text(json.dumps(entry))


def resolve(config: qlm.LicenseConfig, key: str, monkeypatch: pytest.MonkeyPatch,
            cache: qlm.CacheConfig | None = None) -> qlm.ResolvedLicense:
    monkeypatch.setenv(KEY_VARIABLE, key)
    [candidate] = qlm.LicenseFinder(config, cache_config=cache).check_env(KEY_VARIABLE).candidates()
    return candidate


class Keygen(KeygenStandin):
    def seed(self, **settings: Any) -> dict[str, Any]:
        # Not strict: valid without a machine, so a resolution is one validation.
        return super().seed(strict=False, **settings)

    def validations(self) -> int:
        return sum(entry["path"].endswith("/licenses/actions/validate-key") for entry in self.standins.log("keygen"))


@pytest.fixture
def keygen(standins: Any) -> Keygen:
    return Keygen(standins)


@pytest.fixture
def keygen_config() -> qlm.LicenseConfig:
    return qlm.LicenseConfig.keygen(account="quellfern-demo", product=KEYGEN_PRODUCT)


@pytest.fixture
def licensespring(standins: Any) -> Any:
    class Service:
        @staticmethod
        def control(command: str, arguments: dict[str, Any] | None = None) -> Any:
            return standins.control("licensespring", command, arguments or {})

        @staticmethod
        def seed(key: str, license_id: int) -> None:
            standins.control("licensespring", "seed_license", {"key": key, "id": license_id, "active": True,
                                                               "hardware_id": utils.get_fingerprint()})

        @staticmethod
        def checks() -> int:
            return sum(entry["path"].endswith("/check_license") for entry in standins.log("licensespring"))

    return Service


@pytest.fixture
def licensespring_config() -> qlm.LicenseConfig:
    return qlm.LicenseConfig.licensespring(product_code=LICENSESPRING_PRODUCT)


# ---- Keygen --------------------------------------------------------------------------


def change_expiry(entry: dict[str, Any]) -> None:
    entry["body"]["data"]["attributes"]["expiry"] = "2099-01-01T00:00:00Z"


def claim_fresh(entry: dict[str, Any]) -> None:
    entry["timestamp"] = int(time.time()) + 86400


@pytest.mark.parametrize("edit", ["body", "timestamp", "copied from another key"])
def test_a_cached_validation_changed_on_disk_is_refused_and_the_service_asked_again(
    keygen_config: qlm.LicenseConfig, keygen: Keygen, home: Path, monkeypatch: pytest.MonkeyPatch, edit: str
) -> None:
    cache = qlm.CacheConfig(max_age=timedelta(minutes=5), stale_if_error=timedelta(0))
    record = keygen.seed()
    if edit == "timestamp":
        # Ten minutes old when it arrives: current, but older than max_age by its own Date.
        keygen.control("signing", mode="replay", age=600)
    assert resolve(keygen_config, record["key"], monkeypatch, cache).id == record["id"]
    [entry] = cache_entries(home)

    if edit == "body":
        edit_entry(entry, change_expiry)
    elif edit == "timestamp":
        edit_entry(entry, claim_fresh)
    else:
        other = keygen.seed()
        resolve(keygen_config, other["key"], monkeypatch, cache)
        [other_entry] = [path for path in cache_entries(home) if path != entry]
        shutil.copyfile(other_entry, entry)
    asked = keygen.validations()

    again = resolve(keygen_config, record["key"], monkeypatch, cache)

    assert keygen.validations() == asked + 1
    assert again.id == record["id"]
    assert again.license is not None and again.expiry is None


@pytest.mark.parametrize("edited", [False, True])
def test_with_the_service_down_only_a_genuine_entry_stands_in(
    keygen_config: qlm.LicenseConfig, keygen: Keygen, home: Path, monkeypatch: pytest.MonkeyPatch, edited: bool
) -> None:
    cache = qlm.CacheConfig(max_age=timedelta(0), stale_if_error=HOUR)
    record = keygen.seed()
    resolve(keygen_config, record["key"], monkeypatch, cache)
    if edited:
        edit_entry(cache_entries(home)[0], change_expiry)
    keygen.control("fail", path="", action="reset")

    down = resolve(keygen_config, record["key"], monkeypatch, cache)

    if edited:
        assert down.license is None
    else:
        assert down.id == record["id"]
        assert down.license is not None and down.expiry is None


@pytest.mark.parametrize(
    ("signing", "message"),
    [
        ({"mode": "unsigned"}, NOT_SIGNED),
        ({"mode": "wrong-key"}, NOT_SIGNED),
        ({"mode": "replay", "age": 1200}, NOT_CURRENT),
    ],
)
def test_an_answer_the_account_did_not_sign_just_now_is_refused(
    keygen_config: qlm.LicenseConfig, keygen: Keygen, home: Path, monkeypatch: pytest.MonkeyPatch,
    written_files: Callable[[], list[Path]], signing: dict[str, Any], message: str
) -> None:
    record = keygen.seed()
    cache = qlm.CacheConfig(max_age=timedelta(0), stale_if_error=HOUR)
    resolve(keygen_config, record["key"], monkeypatch, cache)
    [entry] = cache_entries(home)
    stored = entry.read_bytes()
    keygen.control("signing", **signing)

    # A refused answer is a failed exchange: the genuine entry stands in, untouched...
    assert resolve(keygen_config, record["key"], monkeypatch, cache).id == record["id"]
    assert entry.read_bytes() == stored
    # ...and without one the refusal is the error.
    before = written_files()
    with pytest.raises(RuntimeError) as caught:
        qlm.install(keygen_config, record["key"])
    assert type(caught.value) is qlm.LicenseError
    assert caught.value.kind == "service"
    assert str(caught.value).startswith(message), str(caught.value)
    assert written_files() == before
    assert keygen.validations() == 3


# ---- LicenseSpring -------------------------------------------------------------------


@pytest.mark.parametrize("edit", ["body", "copied from another key"])
def test_a_cached_check_changed_on_disk_is_refused_and_the_service_asked_again(
    licensespring_config: qlm.LicenseConfig, licensespring: Any, home: Path, monkeypatch: pytest.MonkeyPatch,
    edit: str
) -> None:
    cache = qlm.CacheConfig(max_age=HOUR, stale_if_error=HOUR)
    licensespring.seed("ABCD-EFGH-IJKL-MNOP", 4001)
    resolve(licensespring_config, "ABCD-EFGH-IJKL-MNOP", monkeypatch, cache)
    [entry] = cache_entries(home)
    if edit == "body":
        edit_entry(entry, lambda changed: changed["body"].update(validity_period="2099-01-01T00:00:00+00:00"))
    else:
        licensespring.seed("QRST-UVWX-YZ01-2345", 4002)
        resolve(licensespring_config, "QRST-UVWX-YZ01-2345", monkeypatch, cache)
        [other_entry] = [path for path in cache_entries(home) if path != entry]
        shutil.copyfile(other_entry, entry)
    asked = licensespring.checks()

    again = resolve(licensespring_config, "ABCD-EFGH-IJKL-MNOP", monkeypatch, cache)

    assert licensespring.checks() == asked + 1
    assert again.id == "ABCD-EFGH-IJKL-MNOP"
    assert again.license is not None
    assert again.license["id"] == 4001 and again.license["validity_period"] is None


@pytest.mark.parametrize("mode", ["unsigned", "wrong-key"])
def test_a_licensespring_answer_not_signed_by_the_service_is_refused(
    licensespring_config: qlm.LicenseConfig, licensespring: Any, home: Path, monkeypatch: pytest.MonkeyPatch,
    written_files: Callable[[], list[Path]], mode: str
) -> None:
    licensespring.seed("ABCD-EFGH-IJKL-MNOP", 4001)
    refresh_file = licensespring.control("refresh_file", {"key": "ABCD-EFGH-IJKL-MNOP"})["json"]
    licensespring.control("signing", {"mode": mode})
    before = written_files()

    with pytest.raises(RuntimeError) as caught:
        qlm.install(licensespring_config, refresh_file)

    assert str(caught.value) == NOT_SIGNED
    assert written_files() == before
    # Like a failed exchange, the key is known only as given, and nothing is cached.
    resolved = resolve(licensespring_config, "ABCD-EFGH-IJKL-MNOP", monkeypatch, qlm.CacheConfig(HOUR, HOUR))
    assert resolved.license == {"license_key": "ABCD-EFGH-IJKL-MNOP", "product_code": LICENSESPRING_PRODUCT}
    assert cache_entries(home) == []
