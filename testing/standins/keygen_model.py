"""The state of the Keygen stand-in: accounts, products, policies, licences,
machines and activation tokens, and the rules Keygen applies to them (licence
validation, machine heartbeats).

Everything here is plain data plus decisions; keygen_documents.py renders it as
JSON:API and keygen.py speaks HTTP. All instants are timezone-aware UTC and come
from a Clock that tests can move.
"""

from __future__ import annotations

import datetime
import secrets
import threading
import uuid
from dataclasses import dataclass, field
from typing import Any

UTC = datetime.timezone.utc

# Keygen's heartbeat window when a policy names none: ten minutes.
DEFAULT_HEARTBEAT_DURATION = 600
# Keygen takes no window under 60 s; the stand-in goes down to one second, so
# that tests can hold a seat over several windows in a few seconds.
MIN_HEARTBEAT_DURATION = 1
# What happens to a machine whose heartbeat died: Keygen deletes it
# ("DEACTIVATE_DEAD") or keeps it as DEAD ("KEEP_DEAD"). The stand-in keeps dead
# machines unless a licence asks for culling.
CULL_STRATEGIES = ("KEEP_DEAD", "DEACTIVATE_DEAD")


def parse_instant(text: str | None) -> datetime.datetime | None:
    """An RFC 3339 text (a "Z" suffix or an offset), or None for None."""
    if text is None:
        return None
    parsed = datetime.datetime.fromisoformat(str(text).replace("Z", "+00:00").replace("z", "+00:00"))
    if parsed.tzinfo is None:
        raise ValueError(f"instant without a time zone: {text!r}")
    return parsed.astimezone(UTC)


def format_instant(instant: datetime.datetime | None) -> str | None:
    """Keygen's form: milliseconds and a "Z" suffix."""
    if instant is None:
        return None
    instant = instant.astimezone(UTC)
    return instant.strftime("%Y-%m-%dT%H:%M:%S.") + f"{instant.microsecond // 1000:03d}Z"


class Clock:
    """The service's idea of now: the wall clock plus an offset that tests shift."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._offset = datetime.timedelta()

    def now(self) -> datetime.datetime:
        with self._lock:
            return datetime.datetime.now(UTC) + self._offset

    def advance(self, seconds: float) -> datetime.datetime:
        with self._lock:
            self._offset += datetime.timedelta(seconds=seconds)
        return self.now()

    def set(self, instant: datetime.datetime) -> datetime.datetime:
        with self._lock:
            self._offset = instant - datetime.datetime.now(UTC)
        return self.now()

    def reset(self) -> None:
        with self._lock:
            self._offset = datetime.timedelta()


def new_id() -> str:
    return str(uuid.uuid4())


def new_license_key() -> str:
    """A key in the shape of Keygen's default V3 keys: six groups of hex digits and "V3"."""
    return "-".join([secrets.token_hex(3).upper() for _ in range(5)] + ["V3"])


def new_token_value() -> str:
    """An activation token in Keygen's shape ("activ-" prefix, "v3" suffix)."""
    return f"activ-{secrets.token_hex(32)}v3"


@dataclass
class Product:
    id: str
    name: str
    account_id: str


@dataclass
class Policy:
    id: str
    account_id: str
    product_id: str
    name: str = "Stand-in policy"
    max_machines: int | None = 1
    # Strict licences must have machines to validate (NO_MACHINE / NO_MACHINES otherwise).
    strict: bool = True
    floating: bool = False
    require_heartbeat: bool = False
    heartbeat_duration: int | None = None
    # Whether a ping may bring a dead machine back (RESURRECTED) instead of failing.
    heartbeat_resurrection: bool = False
    heartbeat_cull_strategy: str = "KEEP_DEAD"
    require_fingerprint_scope: bool = False
    # Entitlement codes every licence of the policy grants.
    entitlements: list[str] = field(default_factory=list)

    @property
    def effective_heartbeat_duration(self) -> int:
        return self.heartbeat_duration or DEFAULT_HEARTBEAT_DURATION


@dataclass
class License:
    id: str
    key: str
    account_id: str
    product_id: str
    policy: Policy
    created: datetime.datetime
    updated: datetime.datetime
    expiry: datetime.datetime | None = None
    name: str | None = None
    metadata: dict[str, Any] = field(default_factory=dict)
    suspended: bool = False
    last_validated: datetime.datetime | None = None
    last_check_out: datetime.datetime | None = None
    # The licence's own entitlement codes, beside its policy's.
    entitlements: list[str] = field(default_factory=list)
    # The uses counted so far and their limit (None: no limit).
    uses: int = 0
    max_uses: int | None = None

    @property
    def max_machines(self) -> int | None:
        return self.policy.max_machines

    @property
    def all_entitlements(self) -> list[str]:
        """The policy's codes, then the licence's own, each once."""
        return list(dict.fromkeys([*self.policy.entitlements, *self.entitlements]))


@dataclass
class Machine:
    id: str
    account_id: str
    license_id: str
    fingerprint: str
    created: datetime.datetime
    updated: datetime.datetime
    platform: str | None = None
    hostname: str | None = None
    cores: int | None = None
    ip: str | None = None
    name: str | None = None
    metadata: dict[str, Any] = field(default_factory=dict)
    last_heartbeat: datetime.datetime | None = None
    last_check_out: datetime.datetime | None = None
    resurrected: bool = False


@dataclass
class Token:
    id: str
    token: str
    account_id: str
    license_id: str
    created: datetime.datetime
    expiry: datetime.datetime | None = None
    max_activations: int | None = None
    activations: int = 0
    max_deactivations: int | None = None
    deactivations: int = 0


def heartbeat_status(machine: Machine, policy: Policy, now: datetime.datetime) -> str:
    """NOT_STARTED until the first ping (DEAD once a required first ping is a whole
    window late), then ALIVE (or RESURRECTED) while pings keep coming within the
    window, DEAD after."""
    window = datetime.timedelta(seconds=policy.effective_heartbeat_duration)
    if machine.last_heartbeat is None:
        if policy.require_heartbeat and now > machine.created + window:
            return "DEAD"
        return "NOT_STARTED"
    if now > machine.last_heartbeat + window:
        return "DEAD"
    return "RESURRECTED" if machine.resurrected else "ALIVE"


def next_heartbeat(machine: Machine, policy: Policy) -> datetime.datetime | None:
    if machine.last_heartbeat is None:
        return None
    return machine.last_heartbeat + datetime.timedelta(seconds=policy.effective_heartbeat_duration)


@dataclass
class Validation:
    valid: bool
    detail: str
    code: str


class KeygenState:
    """Every account's records, guarded by one lock (the service answers from several threads)."""

    def __init__(self, clock: Clock) -> None:
        self.clock = clock
        self.lock = threading.RLock()
        self.accounts: set[str] = set()
        self.products: dict[str, Product] = {}
        self.policies: dict[str, Policy] = {}
        self.licenses: dict[str, License] = {}
        self.machines: dict[str, Machine] = {}
        self.tokens: dict[str, Token] = {}

    def clear(self) -> None:
        with self.lock:
            self.policies.clear()
            self.licenses.clear()
            self.machines.clear()
            self.tokens.clear()

    # --- look-ups ------------------------------------------------------------------------

    def license_by_key(self, account_id: str, key: str) -> License | None:
        return next((license for license in self.licenses.values()
                     if license.account_id == account_id and license.key == key), None)

    def license_by_id_or_key(self, account_id: str, id_or_key: str) -> License | None:
        license = self.licenses.get(id_or_key)
        if license is not None and license.account_id == account_id:
            return license
        return self.license_by_key(account_id, id_or_key)

    def machines_of(self, license_id: str) -> list[Machine]:
        machines = [machine for machine in self.machines.values() if machine.license_id == license_id]
        return sorted(machines, key=lambda machine: machine.created)

    def machine_by_id_or_fingerprint(self, account_id: str, id_or_fingerprint: str,
                                     prefer_license: str | None = None) -> Machine | None:
        """By ID, else by fingerprint (the bearer's licence first: fingerprints are
        unique per licence, not per account)."""
        machine = self.machines.get(id_or_fingerprint)
        if machine is not None and machine.account_id == account_id:
            return machine
        candidates = [machine for machine in self.machines.values()
                      if machine.account_id == account_id and machine.fingerprint == id_or_fingerprint]
        candidates.sort(key=lambda machine: (machine.license_id != prefer_license, machine.created))
        return candidates[0] if candidates else None

    def token_by_value(self, account_id: str, value: str) -> Token | None:
        return next((token for token in self.tokens.values()
                     if token.account_id == account_id and token.token == value), None)

    def tokens_of(self, license_id: str) -> list[Token]:
        return [token for token in self.tokens.values() if token.license_id == license_id]

    def product(self, product_id: str) -> Product | None:
        return self.products.get(product_id)

    # --- rules ---------------------------------------------------------------------------

    def cull_dead_machines(self) -> list[str]:
        """Deletes the machines whose heartbeat died on a licence that culls them,
        as Keygen does; the IDs deleted."""
        now = self.clock.now()
        culled = []
        for machine in list(self.machines.values()):
            license = self.licenses.get(machine.license_id)
            if license is None or license.policy.heartbeat_cull_strategy != "DEACTIVATE_DEAD":
                continue
            if heartbeat_status(machine, license.policy, now) == "DEAD":
                del self.machines[machine.id]
                culled.append(machine.id)
        return culled

    def validate(self, license: License | None, scope: dict[str, Any]) -> Validation:
        """Keygen's decision, checks in the order the service makes them."""
        if license is None:
            return Validation(False, "does not exist", "NOT_FOUND")
        now = self.clock.now()
        policy = license.policy
        if license.suspended:
            return Validation(False, "is suspended", "SUSPENDED")
        if license.expiry is not None and license.expiry <= now:
            return Validation(False, "is expired", "EXPIRED")
        if "product" in scope and scope["product"] != license.product_id:
            return Validation(False, "product scope does not match", "PRODUCT_SCOPE_MISMATCH")
        if "entitlements" in scope:
            required = scope.get("entitlements")
            if not isinstance(required, list) or not required:
                return Validation(False, "entitlements scope is empty", "ENTITLEMENTS_SCOPE_EMPTY")
            granted = set(license.all_entitlements)
            if any(code not in granted for code in required):
                return Validation(False, "is missing one or more required entitlements", "ENTITLEMENTS_MISSING")
        machines = self.machines_of(license.id)
        if "fingerprint" in scope or "fingerprints" in scope:
            raw = scope.get("fingerprints") if "fingerprints" in scope else [scope.get("fingerprint")]
            fingerprints = [value for value in (raw or []) if isinstance(value, str) and value]
            if not fingerprints:
                return Validation(False, "fingerprint scope is empty", "FINGERPRINT_SCOPE_EMPTY")
            if not machines:
                if policy.floating:
                    return Validation(False, "fingerprint is not activated (has no associated machines)", "NO_MACHINES")
                return Validation(False, "fingerprint is not activated (has no associated machine)", "NO_MACHINE")
            matching = [machine for machine in machines if machine.fingerprint in fingerprints]
            if not matching:
                return Validation(False, "fingerprint is not activated (does not match any associated machines)",
                                  "FINGERPRINT_SCOPE_MISMATCH")
            statuses = [heartbeat_status(machine, policy, now) for machine in matching]
            if all(status == "DEAD" for status in statuses):
                return Validation(False, "machine heartbeat is dead", "HEARTBEAT_DEAD")
            if policy.require_heartbeat and any(status == "NOT_STARTED" for status in statuses):
                return Validation(False, "machine heartbeat is required", "HEARTBEAT_NOT_STARTED")
        elif policy.require_fingerprint_scope:
            return Validation(False, "fingerprint scope is required", "FINGERPRINT_SCOPE_REQUIRED")
        if policy.strict:
            if not machines:
                if policy.floating:
                    return Validation(False, "must have at least 1 associated machine", "NO_MACHINES")
                return Validation(False, "must have exactly 1 associated machine", "NO_MACHINE")
            if license.max_machines is not None and len(machines) > license.max_machines:
                return Validation(False, "has too many associated machines", "TOO_MANY_MACHINES")
        return Validation(True, "is valid", "VALID")
