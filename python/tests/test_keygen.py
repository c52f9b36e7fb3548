"""Keygen licences end to end through the module, against the Keygen stand-in:
online keys with activation and leases, licence files, signed keys, migration
from the predecessor account, and removal with seat release."""

from __future__ import annotations

import json
import stat
from datetime import datetime, timedelta, timezone
from pathlib import Path
from typing import Any

import pytest

import quellfern_license_manager as qlm
from keys import make_keygen_signed_key
from standins_fixture import KEYGEN_PRODUCT_ID, KeygenStandin, keygen_check_out

ACCOUNT_ID = "5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11"
PRODUCT_ID = KEYGEN_PRODUCT_ID
PREDECESSOR_ACCOUNT_ID = "7e6d5c4b-3a29-4180-9f8e-7d6c5b4a3921"
PREDECESSOR_PRODUCT_ID = "0a9b8c7d-6e5f-4a3b-9c2d-1e0f9a8b7c6d"
KEY_VARIABLE = "QLM_TEST_KEYGEN_KEY"
# How often the library registers this machine before it believes a service that
# keeps saying the machine is missing.
ACTIVATION_ROUNDS = 3


# ---- helpers -----------------------------------------------------------------------


@pytest.fixture
def config() -> qlm.LicenseConfig:
    # The product by its name, written loosely: it resolves to the registry's ID.
    return qlm.LicenseConfig.keygen(account="quellfern-demo", product="demo-STUDIO ")


@pytest.fixture
def keygen_store(home: Path) -> Path:
    return home / ".local" / "share" / "dorv" / "keygen"


class Keygen(KeygenStandin):
    def requests(self) -> list[tuple[str, str]]:
        """(method, path below the account) of every request so far."""
        calls = []
        for entry in self.standins.log("keygen"):
            path = entry["path"]
            _, _, rest = path.partition("/v1/accounts/")
            calls.append((entry["method"], "/" + rest.partition("/")[2]))
        return calls

    def bodies(self, method: str, path: str) -> list[dict[str, Any]]:
        return [json.loads(entry["body"]) for entry in self.standins.log("keygen")
                if entry["method"] == method and entry["path"].endswith(path)]

    def machines(self) -> list[dict[str, Any]]:
        return self.control("state")["machines"]

    def set_clock(self, instant: datetime) -> None:
        self.control("clock", set=instant.isoformat())

    def go_down(self) -> None:
        """Every request has its connection reset: the service is unreachable."""
        self.control("fail", path="", action="reset")

    def check_out(self, record: dict[str, Any]) -> str:
        """A licence file checked out directly, as a vendor would hand it over."""
        return keygen_check_out(self.standins, record, f"licenses/{record['id']}")


    def check_out_machine(self, record: dict[str, Any], machine_id: str, ttl: int) -> str:
        """A machine file checked out with the licence's own key, as its user could do by hand."""
        return keygen_check_out(self.standins, record, f"machines/{machine_id}", f"ttl={ttl}&include=license")


@pytest.fixture
def keygen(standins: Any) -> Keygen:
    return Keygen(standins)


def resolve_env(config: qlm.LicenseConfig, monkeypatch: pytest.MonkeyPatch, text: str) -> qlm.ResolvedLicense:
    monkeypatch.setenv(KEY_VARIABLE, text)
    candidates = list(qlm.LicenseFinder(config).check_env(KEY_VARIABLE).candidates())
    assert len(candidates) == 1
    return candidates[0]


def lease_files(keygen_store: Path) -> list[Path]:
    return sorted((keygen_store / "leases").glob("*.lease"))


def signed_key(dataset: dict[str, Any]) -> str:
    return make_keygen_signed_key(dataset)


def our_dataset(license_id: str = "sk-licence-1", **members: Any) -> dict[str, Any]:
    dataset = {"account": {"id": ACCOUNT_ID}, "product": {"id": PRODUCT_ID},
               "license": {"id": license_id, "created": "2024-06-01T12:00:00Z", "expiry": None},
               "metadata": {"userName": "Ada Lovelace"}}
    dataset.update(members)
    return dataset


def near(instant: datetime | None, expected: datetime, slack: timedelta = timedelta(minutes=2)) -> bool:
    return instant is not None and abs(instant - expected) < slack


# ---- online keys: activation and leases -------------------------------------------------------------------


def test_fresh_key_activates_this_machine_with_its_payload(
    config: qlm.LicenseConfig, keygen: Keygen, keygen_store: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    record = keygen.seed(metadata={"userName": "Ada Lovelace"})
    result = resolve_env(config, monkeypatch, f"  {record['key']}\n")

    assert result.id == record["id"]
    assert result.source == {"kind": "env", "var": KEY_VARIABLE}
    assert result.licensee_name == "Ada Lovelace"
    assert result.license["attributes"]["key"] == record["key"]
    assert keygen.requests() == [("POST", "/licenses/actions/validate-key"), ("POST", "/machines"),
                                 ("POST", "/licenses/actions/validate-key")]
    first_validation = keygen.bodies("POST", "/licenses/actions/validate-key")[0]
    assert isinstance(first_validation["meta"].pop("nonce"), int)
    assert first_validation == {"meta": {"key": record["key"], "scope": {"product": PRODUCT_ID}}}

    payload = qlm.utils.get_machine_payload()
    [activation] = keygen.bodies("POST", "/machines")
    attributes = activation["data"]["attributes"]
    assert attributes["fingerprint"] == payload["fingerprint"] == qlm.utils.get_fingerprint()
    assert (attributes["hostname"], attributes["cores"], attributes["platform"], attributes["ip"]) == (
        payload["hostname"], payload["cores"], payload["platform"], payload["ip"])
    assert attributes["metadata"]["client"] == f"quellfern-license-manager {qlm.__version__}"
    assert activation["data"]["relationships"]["license"]["data"] == {"type": "licenses", "id": record["id"]}
    assert [machine["attributes"]["fingerprint"] for machine in keygen.machines()] == [payload["fingerprint"]]
    # No heartbeat required: no lease.
    assert lease_files(keygen_store) == []
    assert result.lease_expiry is None


def test_heartbeat_license_stores_a_private_lease_and_reuses_it_until_its_midpoint(
    config: qlm.LicenseConfig, keygen: Keygen, keygen_store: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    record = keygen.seed(requireHeartbeat=True)
    result = resolve_env(config, monkeypatch, record["key"])

    assert result.id == record["id"]
    calls = keygen.requests()
    assert calls[:2] == [("POST", "/licenses/actions/validate-key"), ("POST", "/machines")]
    assert [method_path[1].rsplit("/", 1)[-1] for method_path in calls[2:4]] == ["ping", "check-out"]
    [lease] = lease_files(keygen_store)
    assert stat.S_IMODE(lease.stat().st_mode) == 0o600
    assert stat.S_IMODE(lease.parent.stat().st_mode) == 0o700
    assert lease.read_text().startswith("-----BEGIN MACHINE FILE-----")
    # The service's default heartbeat of ten minutes still gives a lease of an hour.
    now = datetime.now(timezone.utc)
    assert near(result.lease_expiry, now + timedelta(hours=1))

    before = len(keygen.requests())
    again = resolve_env(config, monkeypatch, record["key"])
    assert len(keygen.requests()) == before, "a fresh lease answers without asking the service"
    assert again.id == record["id"]
    assert again.license == result.license | {"attributes": again.license["attributes"]}
    assert again.lease_expiry == result.lease_expiry


def test_lease_past_its_midpoint_is_renewed(
    config: qlm.LicenseConfig, keygen: Keygen, keygen_store: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    # A day-long lease checked out thirteen hours ago is past its midpoint now.
    record = keygen.seed(requireHeartbeat=True, heartbeatDuration=86400)
    now = datetime.now(timezone.utc)
    keygen.set_clock(now - timedelta(hours=13))
    first = resolve_env(config, monkeypatch, record["key"])
    assert near(first.lease_expiry, now + timedelta(hours=11))
    keygen.control("clock", reset=True)

    before = len(keygen.requests())
    renewed = resolve_env(config, monkeypatch, record["key"])
    assert [path.rsplit("/", 1)[-1] for _, path in keygen.requests()[before:]] == [
        "validate-key", "ping", "check-out"]
    assert renewed.id == record["id"]
    assert near(renewed.lease_expiry, now + timedelta(hours=24))
    # A ResolvedLicense reads the lease when asked: the older record sees the renewal too.
    assert first.lease_expiry == renewed.lease_expiry
    assert len(lease_files(keygen_store)) == 1


def test_open_lease_answers_while_the_service_is_unreachable(
    config: qlm.LicenseConfig, keygen: Keygen, monkeypatch: pytest.MonkeyPatch
) -> None:
    record = keygen.seed(requireHeartbeat=True, heartbeatDuration=86400)
    keygen.set_clock(datetime.now(timezone.utc) - timedelta(hours=13))
    first = resolve_env(config, monkeypatch, record["key"])
    keygen.control("clock", reset=True)
    keygen.go_down()

    before = len(keygen.requests())
    result = resolve_env(config, monkeypatch, record["key"])
    assert len(keygen.requests()) > before, "past the midpoint the service is asked"
    assert result.id == record["id"]
    assert result.license == first.license
    assert result.lease_expiry == first.lease_expiry


@pytest.mark.parametrize("online", [True, False], ids=["online", "offline"])
def test_a_year_long_lease_checked_out_by_hand_counts_no_longer_than_a_heartbeat_lease(
    config: qlm.LicenseConfig, keygen: Keygen, keygen_store: Path, monkeypatch: pytest.MonkeyPatch, online: bool
) -> None:
    record = keygen.seed(requireHeartbeat=True)
    resolve_env(config, monkeypatch, record["key"])
    [machine] = keygen.machines()
    # Two hours ago the user checked out a year-long machine file with his own key and put it in the lease's place.
    keygen.set_clock(datetime.now(timezone.utc) - timedelta(hours=2))
    year_long = keygen.check_out_machine(record, machine["id"], ttl=31556952)
    keygen.control("clock", reset=True)
    [lease] = lease_files(keygen_store)
    lease.write_text(year_long)
    keygen.control("update_license", license=record["id"], suspended=True)
    if not online:
        keygen.go_down()

    before = len(keygen.requests())
    result = resolve_env(config, monkeypatch, record["key"])
    assert len(keygen.requests()) > before, "the lease's heartbeat window has passed: the service is asked"
    assert not result.is_valid
    if online:
        assert result.problem is not None and "suspended" in result.problem
    # Offline, the file counts for an hour from its issue, like a lease of a ten-minute heartbeat.
    assert near(result.lease_expiry, datetime.now(timezone.utc) - timedelta(hours=1))


def test_unreachable_service_without_lease_gives_the_record_known_so_far(
    config: qlm.LicenseConfig, keygen: Keygen, monkeypatch: pytest.MonkeyPatch
) -> None:
    record = keygen.seed(metadata={"userEmail": "ada@example.test"})
    license_file = keygen.check_out(record)
    keygen.go_down()

    bare_key = resolve_env(config, monkeypatch, record["key"])
    assert (bare_key.license, bare_key.id, bare_key.lease_expiry) == (None, None, None)
    assert bare_key.source == {"kind": "env", "var": KEY_VARIABLE}

    from_file = resolve_env(config, monkeypatch, license_file)
    assert from_file.id == record["id"]
    assert from_file.licensee_email == "ada@example.test"
    assert len(keygen.requests()) >= 2


def test_dead_heartbeat_in_the_validation_leads_to_a_new_activation(
    config: qlm.LicenseConfig, keygen: Keygen, keygen_store: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    # The licence wants the fingerprint in every validation; this machine's old
    # registration stopped sending heartbeats two hours ago.
    record = keygen.seed(requireHeartbeat=True, metadata={"requireFingerprintScope": True})
    fingerprint = qlm.utils.get_fingerprint()
    two_hours_ago = (datetime.now(timezone.utc) - timedelta(hours=2)).isoformat()
    old = keygen.control("seed_machine", license=record["id"], fingerprint=fingerprint,
                         created=two_hours_ago, lastHeartbeat=two_hours_ago)

    result = resolve_env(config, monkeypatch, record["key"])

    assert result.id == record["id"]
    calls = [(method, path.rsplit("/", 1)[-1]) for method, path in keygen.requests()]
    assert calls == [
        ("POST", "validate-key"),  # FINGERPRINT_SCOPE_REQUIRED
        ("POST", "validate-key"),  # HEARTBEAT_DEAD
        ("POST", "machines"),  # FINGERPRINT_TAKEN: the dead registration is still there
        ("DELETE", fingerprint),
        ("POST", "machines"),
        ("POST", "ping"),
        ("POST", "check-out"),
        ("POST", "validate-key"),
    ]
    [machine] = keygen.machines()
    assert machine["id"] != old["id"] and machine["attributes"]["fingerprint"] == fingerprint
    assert len(lease_files(keygen_store)) == 1
    assert result.lease_expiry is not None


def test_renewal_refused_as_dead_leads_to_a_new_activation(
    config: qlm.LicenseConfig, keygen: Keygen, monkeypatch: pytest.MonkeyPatch
) -> None:
    record = keygen.seed(requireHeartbeat=True)
    fingerprint = qlm.utils.get_fingerprint()
    two_hours_ago = (datetime.now(timezone.utc) - timedelta(hours=2)).isoformat()
    keygen.control("seed_machine", license=record["id"], fingerprint=fingerprint,
                   created=two_hours_ago, lastHeartbeat=two_hours_ago)

    result = resolve_env(config, monkeypatch, record["key"])

    calls = [(method, path.rsplit("/", 1)[-1]) for method, path in keygen.requests()]
    assert calls == [
        ("POST", "validate-key"),  # valid: the licence has its machine
        ("POST", "ping"),  # MACHINE_HEARTBEAT_DEAD
        ("POST", "machines"),
        ("DELETE", fingerprint),
        ("POST", "machines"),
        ("POST", "ping"),
        ("POST", "check-out"),
        ("POST", "validate-key"),
    ]
    assert result.id == record["id"]
    assert result.lease_expiry is not None


def test_service_that_keeps_reporting_no_machine_is_given_up_on(
    config: qlm.LicenseConfig, keygen: Keygen, monkeypatch: pytest.MonkeyPatch
) -> None:
    record = keygen.seed()
    answer = {"meta": {"valid": False, "detail": "must have exactly 1 associated machine", "code": "NO_MACHINE",
                       "scope": {"product": PRODUCT_ID}},
              "data": record["license"]}
    keygen.control("fail", path="/licenses/actions/validate-key", method="POST", status=200, json=answer)

    result = resolve_env(config, monkeypatch, record["key"])

    calls = keygen.requests()
    assert calls.count(("POST", "/licenses/actions/validate-key")) == 1 + ACTIVATION_ROUNDS
    assert calls.count(("POST", "/machines")) == 1 + 2 * (ACTIVATION_ROUNDS - 1)
    # The last answer's licence, with no lease.
    assert result.id == record["id"]
    assert result.lease_expiry is None


# ---- install, installed, signed keys ----------------------------------------------------------------------


def test_install_stores_the_checked_out_license_file(
    config: qlm.LicenseConfig, keygen: Keygen, keygen_store: Path
) -> None:
    by_key = keygen.seed()
    result = qlm.install(config, f"\n {by_key['key']} \n")

    path = keygen_store / PRODUCT_ID / f"{by_key['id']}.lic"
    assert result.source == {"kind": "installed", "path": str(path)}
    assert result.id == by_key["id"]
    assert path.read_text().startswith("-----BEGIN LICENSE FILE-----")
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    assert ("POST", f"/licenses/{by_key['id']}/actions/check-out") in keygen.requests()
    assert len(keygen.machines()) == 1

    # A licence file is validated by its key and replaced by a fresh check-out.
    by_file = keygen.seed()
    handed_over = keygen.check_out(by_file)
    installed = qlm.install(config, "fp/" + handed_over)
    stored = keygen_store / PRODUCT_ID / f"{by_file['id']}.lic"
    assert installed.source["path"] == str(stored)
    assert stored.read_text().startswith("-----BEGIN LICENSE FILE-----")
    assert keygen.bodies("POST", "/licenses/actions/validate-key")[-1]["meta"]["key"] == by_file["key"]


def test_install_of_a_refused_key_stores_nothing(
    config: qlm.LicenseConfig, keygen: Keygen, keygen_store: Path
) -> None:
    record = keygen.seed(suspended=True)
    with pytest.raises(RuntimeError, match=r"^License is suspended$"):
        qlm.install(config, record["key"])
    with pytest.raises(RuntimeError, match=r"^License does not exist$"):
        qlm.install(config, "UNKNOWN-KEY-V3")
    assert not keygen_store.exists() or not list(keygen_store.rglob("*.lic"))


@pytest.mark.parametrize(
    ("text", "quoted"),
    [("abcdefgh", "abcdefgh"), ("abcdefghi", "abcdefgh\u2026"), ("  fp/ünïcödé-keys ", "ünïcödé-\u2026")],
)
def test_unrecognised_text_is_quoted_by_its_first_eight_characters(
    config: qlm.LicenseConfig, text: str, quoted: str
) -> None:
    with pytest.raises(RuntimeError) as raised:
        qlm.install(config, text)
    assert str(raised.value) == f"Format error: Unrecognized license key format: {quoted}"


def test_signed_keys_resolve_offline(
    config: qlm.LicenseConfig, keygen: Keygen, monkeypatch: pytest.MonkeyPatch
) -> None:
    ours = resolve_env(config, monkeypatch, "fp/" + signed_key(our_dataset()))
    assert ours.id == "sk-licence-1"
    assert ours.licensee_name == "Ada Lovelace"
    assert ours.license == {"account": {"id": ACCOUNT_ID}, "license": {
        "id": "sk-licence-1", "created": "2024-06-01T12:00:00Z", "expiry": None},
        "product": {"id": PRODUCT_ID}, "metadata": {"userName": "Ada Lovelace"}}
    assert ours.lease_expiry is None

    # Keygen's default dataset: policy and user beside the licence, no metadata.
    default = {"account": {"id": ACCOUNT_ID}, "product": {"id": PRODUCT_ID}, "policy": {"id": "pol-1"},
               "user": {"id": "user-1", "email": "ada@example.test"},
               "license": {"id": "sk-default", "created": "2024-06-01T12:00:00Z",
                           "expiry": "2030-01-01T00:00:00Z"}}
    plain = resolve_env(config, monkeypatch, signed_key(default))
    assert plain.id == "sk-default"
    assert plain.expiry == datetime(2030, 1, 1, tzinfo=timezone.utc)
    assert "metadata" not in plain.license
    assert keygen.requests() == []


def test_installed_lists_signed_keys_then_license_files_then_migrated_account_files(
    config: qlm.LicenseConfig, keygen: Keygen, keygen_store: Path
) -> None:
    legacy = keygen.seed(account=PREDECESSOR_ACCOUNT_ID, product=PREDECESSOR_PRODUCT_ID)
    legacy_path = keygen_store / PREDECESSOR_PRODUCT_ID / f"{legacy['id']}.lic"
    legacy_path.parent.mkdir(parents=True)
    legacy_path.write_text(keygen.check_out(legacy))
    online = keygen.seed()
    qlm.install(config, online["key"])
    qlm.install(config, signed_key(our_dataset("sk-listed")))
    # Belonging elsewhere or unreadable: skipped.
    foreign = keygen.seed(product="1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9")
    (keygen_store / foreign["product"]).mkdir()
    (keygen_store / foreign["product"] / f"{foreign['id']}.lic").write_text(keygen.check_out(foreign))
    (keygen_store / PRODUCT_ID / "broken.lic").write_text("-----BEGIN LICENSE FILE-----\nAAAA\n")

    listed = qlm.installed(config)
    assert [entry["path"] for entry in listed] == [
        str(keygen_store / PRODUCT_ID / "sk-listed.key"),
        str(keygen_store / PRODUCT_ID / f"{online['id']}.lic"),
        str(legacy_path),
    ]
    assert listed[0]["license"]["license"]["id"] == "sk-listed"
    assert listed[2]["license"]["relationships"]["account"]["data"]["id"] == PREDECESSOR_ACCOUNT_ID


def test_signed_key_of_another_product_is_refused(config: qlm.LicenseConfig, keygen_store: Path) -> None:
    other = our_dataset(product={"id": "1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9"})
    with pytest.raises(RuntimeError,
                       match="^Format error: issued for another product Demo Render Farm, not for Demo Studio$"):
        qlm.install(config, signed_key(other))
    assert not keygen_store.exists()


# ---- another account's or product's licence ---------------------------------------------------------------------

RENDER_FARM_PRODUCT_ID = "1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9"
TOOLS_ACCOUNT_ID = "c4d5e6f7-0819-4a2b-8c3d-4e5f60718293"
NOT_OURS = "issued for another product Demo Render Farm, not for Demo Studio"


def test_another_products_license_file_is_passed_over_and_never_shown_to_the_service(
    config: qlm.LicenseConfig, keygen: Keygen, monkeypatch: pytest.MonkeyPatch
) -> None:
    foreign = keygen.seed(product=RENDER_FARM_PRODUCT_ID)
    foreign_file = keygen.check_out(foreign)
    own = keygen.seed()
    monkeypatch.setenv("QLM_TEST_OWN_KEY", own["key"])
    asked_before = len(keygen.requests())

    # The service up: the other product's file is skipped without a request, and
    # no seat of it is taken; the finder goes on to this product's key.
    monkeypatch.setenv(KEY_VARIABLE, foreign_file)
    found = qlm.LicenseFinder(config).check_env(KEY_VARIABLE).check_env("QLM_TEST_OWN_KEY").find()
    assert found.id == own["id"]
    validated = [body["meta"]["key"] for body in keygen.bodies("POST", "/licenses/actions/validate-key")]
    assert foreign["key"] not in validated
    assert len(keygen.requests()) > asked_before
    assert all(machine["relationships"]["license"]["data"]["id"] == own["id"] for machine in keygen.machines())

    # Out of reach, it is still another product's licence, not a usable one.
    keygen.go_down()
    offline = resolve_env(config, monkeypatch, foreign_file)
    assert offline.id == foreign["id"]
    assert (offline.is_valid, offline.problem) == (False, NOT_OURS)


@pytest.mark.parametrize("kind", ["licence file", "signed key of another account"])
def test_install_of_another_products_license_is_refused_and_writes_nothing(
    config: qlm.LicenseConfig, keygen: Keygen, keygen_store: Path, kind: str
) -> None:
    if kind == "licence file":
        text = keygen.check_out(keygen.seed(product=RENDER_FARM_PRODUCT_ID))
        message = NOT_OURS
    else:
        text = signed_key(our_dataset(account={"id": TOOLS_ACCOUNT_ID}))
        message = "issued for another account Quellfern Demo Tools, not for Quellfern Demo Labs"
    asked_before = len(keygen.requests())
    with pytest.raises(RuntimeError) as raised:
        qlm.install(config, text)
    assert str(raised.value) == f"Format error: {message}"
    assert len(keygen.requests()) == asked_before
    assert not keygen_store.exists()


# ---- node-locking on request ----------------------------------------------------------------------------------


@pytest.fixture
def locked_config() -> qlm.LicenseConfig:
    return qlm.LicenseConfig.keygen(account="quellfern-demo", product="Demo Studio", require_machine=True)


def test_require_machine_counts_a_key_only_on_machines_activated_for_it(
    config: qlm.LicenseConfig, locked_config: qlm.LicenseConfig, keygen: Keygen, monkeypatch: pytest.MonkeyPatch
) -> None:
    # One seat, taken by another machine.
    record = keygen.seed(maxMachines=1)
    keygen.control("seed_machine", license=record["id"], fingerprint="another-machine")

    # Asked about the licence alone, the service calls it valid.
    assert resolve_env(config, monkeypatch, record["key"]).is_valid

    locked = resolve_env(locked_config, monkeypatch, record["key"])
    assert not locked.is_valid
    assert locked.problem == "machine count has exceeded maximum allowed for license (1)"
    with pytest.raises(RuntimeError, match=r"^machine count has exceeded maximum allowed for license \(1\)$"):
        qlm.install(locked_config, record["key"])
    fingerprint = qlm.utils.get_fingerprint()
    locked_validations = keygen.bodies("POST", "/licenses/actions/validate-key")[1:]
    assert locked_validations
    assert all(body["meta"]["scope"].get("fingerprint") == fingerprint for body in locked_validations)
    assert [machine["attributes"]["fingerprint"] for machine in keygen.machines()] == ["another-machine"]


def test_require_machine_install_activates_this_machine(
    config: qlm.LicenseConfig, locked_config: qlm.LicenseConfig, keygen: Keygen
) -> None:
    # A licence that validates without any machine: only node-locking registers one.
    loose = keygen.seed(strict=False, maxMachines=2)
    qlm.install(config, loose["key"])
    assert keygen.machines() == []

    locked = keygen.seed(strict=False, maxMachines=2)
    installed = qlm.install(locked_config, locked["key"])
    assert installed.is_valid
    assert [(machine["relationships"]["license"]["data"]["id"], machine["attributes"]["fingerprint"])
            for machine in keygen.machines()] == [(locked["id"], qlm.utils.get_fingerprint())]
    assert repr(locked_config) == ('LicenseConfig(Keygen { account: "quellfern-demo", product: "Demo Studio", '
                                   'require_machine: true })')
    assert locked_config != qlm.LicenseConfig.keygen(account="quellfern-demo", product="Demo Studio")


# ---- migration from the predecessor account ------------------------------------------------------------------


def store_legacy_file(keygen: Keygen, keygen_store: Path, **settings: Any) -> tuple[dict[str, Any], Path]:
    legacy = keygen.seed(account=PREDECESSOR_ACCOUNT_ID, product=PREDECESSOR_PRODUCT_ID, **settings)
    path = keygen_store / PREDECESSOR_PRODUCT_ID / f"{legacy['id']}.lic"
    path.parent.mkdir(parents=True)
    path.write_text(keygen.check_out(legacy))
    return legacy, path


def test_predecessor_license_file_is_migrated(
    config: qlm.LicenseConfig, keygen: Keygen, keygen_store: Path
) -> None:
    legacy, legacy_path = store_legacy_file(keygen, keygen_store)
    current = keygen.seed(key=legacy["key"])

    [result] = qlm.status(config)

    new_path = keygen_store / PRODUCT_ID / f"{current['id']}.lic"
    assert result.source == {"kind": "installed", "path": str(new_path)}
    assert result.id == current["id"]
    assert result.license["relationships"]["account"]["data"]["id"] == ACCOUNT_ID
    assert new_path.read_text().startswith("-----BEGIN LICENSE FILE-----")
    assert not legacy_path.exists() and not legacy_path.parent.exists()
    assert [entry["path"] for entry in qlm.installed(config)] == [str(new_path)]


def test_predecessor_license_unknown_to_the_new_server_stays(
    config: qlm.LicenseConfig, keygen: Keygen, keygen_store: Path
) -> None:
    legacy, legacy_path = store_legacy_file(keygen, keygen_store)
    before = len(keygen.requests())

    [result] = qlm.status(config)

    # The old record, where it was; nothing was checked out or stored.
    assert result.source == {"kind": "installed", "path": str(legacy_path)}
    assert result.id == legacy["id"]
    assert legacy_path.exists()
    assert not (keygen_store / PRODUCT_ID).exists()
    assert [path for _, path in keygen.requests()[before:]] == ["/licenses/actions/validate-key"]


# ---- uninstall ---------------------------------------------------------------------------------------------


def test_uninstall_releases_the_seat_and_removes_file_and_lease(
    config: qlm.LicenseConfig, keygen: Keygen, keygen_store: Path
) -> None:
    record = keygen.seed(requireHeartbeat=True)
    installed = qlm.install(config, record["key"])
    assert len(lease_files(keygen_store)) == 1 and len(keygen.machines()) == 1

    qlm.uninstall(config, record["key"], release_seat=True)

    assert ("DELETE", f"/machines/{qlm.utils.get_fingerprint()}") in keygen.requests()
    assert keygen.machines() == []
    assert not Path(installed.source["path"]).exists()
    assert lease_files(keygen_store) == []
    with pytest.raises(qlm.LicenseNotFoundError, match=f"^License not found: {record['id']} is not installed for "
                                                       "Demo Studio$"):
        qlm.uninstall(config, record["id"])


def test_uninstall_with_the_service_down_still_removes_file_and_lease(
    config: qlm.LicenseConfig, keygen: Keygen, keygen_store: Path
) -> None:
    record = keygen.seed(requireHeartbeat=True)
    installed = qlm.install(config, record["key"])
    keygen.go_down()

    qlm.uninstall(config, record["id"], release_seat=True)

    assert not Path(installed.source["path"]).exists()
    assert lease_files(keygen_store) == []
    assert len(keygen.machines()) == 1


def test_uninstall_without_seat_release_keeps_the_lease_and_sends_nothing(
    config: qlm.LicenseConfig, keygen: Keygen, keygen_store: Path
) -> None:
    record = keygen.seed(requireHeartbeat=True)
    installed = qlm.install(config, record["key"])
    before = len(keygen.requests())

    qlm.uninstall(config, record["id"])

    assert len(keygen.requests()) == before
    assert not Path(installed.source["path"]).exists()
    assert len(lease_files(keygen_store)) == 1


# ---- the verdict ---------------------------------------------------------------------------------------------------


def test_the_service_verdict_speaks_for_online_keys(config: qlm.LicenseConfig, keygen: Keygen,
                                                    monkeypatch: pytest.MonkeyPatch) -> None:
    valid = resolve_env(config, monkeypatch, keygen.seed()["key"])
    assert valid.problem is None and valid.is_valid

    suspended = resolve_env(config, monkeypatch, keygen.seed(suspended=True)["key"])
    assert suspended.license is not None  # the service's data is kept
    assert suspended.problem == "License is suspended"
    assert not suspended.is_valid

    keygen.go_down()
    unreachable = resolve_env(config, monkeypatch, keygen.seed()["key"])
    assert unreachable.license is None
    assert unreachable.problem and not unreachable.is_valid


def test_a_refusal_replaces_the_cached_answer_so_an_outage_never_brings_it_back(
        config: qlm.LicenseConfig, keygen: Keygen, monkeypatch: pytest.MonkeyPatch) -> None:
    # Every resolution asks the service; an answer may stand in for three days of outage.
    cache = qlm.CacheConfig(max_age=timedelta(0), stale_if_error=timedelta(days=3))

    def resolve(key: str) -> qlm.ResolvedLicense:
        monkeypatch.setenv(KEY_VARIABLE, key)
        [candidate] = qlm.LicenseFinder(config, cache_config=cache).check_env(KEY_VARIABLE).candidates()
        return candidate

    # Activating a machine empties the cache, so the licence that keeps its answer
    # is resolved last.
    kept, refused = keygen.seed(), keygen.seed()
    assert resolve(refused["key"]).is_valid and resolve(kept["key"]).is_valid
    keygen.control("update_license", license=refused["id"], suspended=True)
    assert resolve(refused["key"]).problem == "License is suspended"

    keygen.go_down()
    assert resolve(kept["key"]).is_valid, "the latest answer stands in while the service is down"
    later = resolve(refused["key"])
    assert not later.is_valid and later.problem, "the older valid answer came back"


def test_an_expired_key_stays_expired_under_a_fresh_or_standing_in_answer(
        config: qlm.LicenseConfig, keygen: Keygen, monkeypatch: pytest.MonkeyPatch) -> None:
    # The service's clock runs five minutes behind: it still calls the licence
    # valid, which expired two seconds ago.
    now = datetime.now(timezone.utc)
    keygen.set_clock(now - timedelta(minutes=5))
    record = keygen.seed(expiry=(now - timedelta(seconds=2)).strftime("%Y-%m-%dT%H:%M:%S.%fZ"))
    monkeypatch.setenv(KEY_VARIABLE, record["key"])

    def resolve(cache: qlm.CacheConfig) -> qlm.ResolvedLicense:
        [candidate] = qlm.LicenseFinder(config, cache_config=cache).check_env(KEY_VARIABLE).candidates()
        return candidate

    hour, days = timedelta(hours=1), timedelta(days=3)
    answered = resolve(qlm.CacheConfig(max_age=hour, stale_if_error=days))
    requests = len(keygen.requests())
    cached = resolve(qlm.CacheConfig(max_age=hour, stale_if_error=days))
    assert len(keygen.requests()) == requests, "the second resolution is answered from the cache"
    keygen.go_down()
    standing_in = resolve(qlm.CacheConfig(max_age=timedelta(0), stale_if_error=days))
    for candidate in (answered, cached, standing_in):
        assert not candidate.is_valid
        assert candidate.problem is not None and candidate.problem.startswith("expired "), candidate.problem


def test_find_stops_before_asking_the_service_for_a_later_key(config: qlm.LicenseConfig, keygen: Keygen,
                                                              monkeypatch: pytest.MonkeyPatch) -> None:
    online = keygen.seed()
    requests_before = len(keygen.requests())
    monkeypatch.setenv("QLM_FIRST", signed_key(our_dataset()))
    monkeypatch.setenv("QLM_SECOND", online["key"])
    found = qlm.LicenseFinder(config).check_env("QLM_FIRST").check_env("QLM_SECOND").find()
    assert found is not None and found.id == "sk-licence-1"
    assert len(keygen.requests()) == requests_before
