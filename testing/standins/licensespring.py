"""A stateful stand-in for the LicenseSpring License API, version 4.

Served under /api/v4 (the registry's `licensespring_api_base`):

  GET  /check_license?license_key=..&product=..&hardware_id=..   the licence document
  POST /activate_license    {"hardware_id", "license_key", "product", ...}   the licence document
  POST /deactivate_license  {"hardware_id", "license_key", "product"}        200, empty body
  POST /floating/release    {"hardware_id", "license_key", "product"}        200, empty body
  POST /add_consumption     {"hardware_id", "license_key", "product", "consumptions"}   the licence's count
  POST /add_feature_consumption  {..., "feature"}   the feature's count (the feature's own members, its
                            limit as "max_consumptions")

A consumption licence ("license_type" "consumption", seeded with "max_consumptions")
counts its consumptions; past the limit (without overages or unlimited use) it
answers "license_not_enough_consumptions", a consumption feature
"feature_not_enough_consumptions". Only the activated machine may count.

Every request must carry "Date" (an HTTP date no more than 15 minutes from now)
and "Authorization: algorithm="hmac-sha256",headers="date",signature="..",apiKey=".."",
the signature being Base64 of HMAC-SHA256(shared key, "licenseSpring\\ndate: <Date>")
for a LicenseSpring account of the registry. Failures answer with the service's
error document {"status", "code", "message"}. Every answer of the service itself
carries "LicenseSignature", signed with the demo LicenseSpring key over the body
(answer_signing.py); the "html" and "server" failures, which stand for pages of
something in the way, are not signed.

A licence is held by one machine at a time: it is "active" once a hardware ID has
activated it, and a check from any other hardware ID answers "license_not_active".

A floating cloud licence ("floating": true) is instead shared by up to
"floating_users" devices at once: once activated by anyone, each check or
activation holds a slot for the asking hardware ID for "floating_timeout" minutes
(a fraction of a minute is taken, so that tests need not wait minutes), a device
without a slot gets one while one is free and "floating_not_available" otherwise,
and /floating/release gives the slot back ("device_not_found" without one). Its
documents carry "is_floating_cloud", "floating_timeout", "floating_users",
"floating_in_use_devices" and the asking device's "hardware_id".

Tests steer it through control commands (admin endpoint: POST /control/licensespring/<command>
with a JSON object; in process: LicenseSpringService.control(command, arguments)):

  seed_license   {"key", "id", "product", "product_name", "active", "enabled",
                  "validity_period" (RFC 3339 or null), "hardware_id", "floating",
                  "floating_users", "floating_timeout", "floating_in_use_devices"
                  (hardware IDs holding a slot from now on), "product_features"
                  (a list of features: "code" required, every other member of
                  the service's feature objects optional; the licence's
                  documents then carry them, refresh files too; without it
                  they have no "product_features" member), "license_type",
                  "max_consumptions", "total_consumptions",
                  "allow_unlimited_consumptions", "allow_overages", "max_overages"}
                                                                         -> the licence
  status_form    {"form": "pair" | "active"}: answer with "license_active" and
                  "license_enabled", or with the single "active" flag      -> {"form"}
  fail           {"endpoint" (default: every endpoint), "kind": "error" | "html" | "server",
                  "status", "code", "message", "times" (default: until cleared)};
                  {"clear": true} drops every rule
                  -> {"rules": count}
  refresh_file   {"key"} -> {"json": the licence's refresh file as JSON text}
  portal         {"request": an offline request file (ls_activation.req or
                  ls_deactivation.req), "date" (optional HTTP date the response
                  carries), "request_id" (optional, answered in place of the
                  request's)}: the vendor's portal. The request's S1 and S2 are
                  checked with the account's shared key; an activation activates
                  the licence for the request's hardware ID and answers
                  {"response": ls_activation.lic}, a deactivation frees it and
                  answers {"deactivated": true}; a refused request answers
                  {"refused": why}
  signing        {"mode": "genuine" | "unsigned" | "wrong-key"} -> the settings now in force
  state          {} -> every licence
"""

from __future__ import annotations

import base64
import datetime
import email.utils
import hashlib
import hmac
import json
import re
import threading
import time
from dataclasses import asdict, dataclass, field
from pathlib import Path
from typing import Any, Callable

from .. import demo_signing
from .answer_signing import Signing, licensespring_headers
from .service import Reply, Request, Service

API_PREFIX = "/api/v4/"
MAX_DATE_SKEW = datetime.timedelta(minutes=15)
DEFAULT_REGISTRY = Path(__file__).resolve().parents[2] / "registry" / "demo.json"

LOGIN_PAGE = (b"<!DOCTYPE html><html><head><title>Network login</title></head><body>"
              b"<h1>Welcome to the guest network</h1><form method=\"post\"><input name=\"room\">"
              b"<button>Log in</button></form></body></html>")


class LicenseSpringError(Exception):
    def __init__(self, status: int, code: str, message: str) -> None:
        super().__init__(message)
        self.status = status
        self.code = code
        self.message = message

    def reply(self) -> Reply:
        return Reply.json({"status": self.status, "code": self.code, "message": self.message}, status=self.status)


@dataclass
class Account:
    product_codes: list[str]
    api_key: str
    shared_key: str


@dataclass
class License:
    key: str
    id: int
    product: str
    product_name: str
    active: bool = False
    enabled: bool = True
    validity_period: str | None = None
    hardware_id: str | None = None
    floating: bool = False
    floating_users: int = 1
    floating_timeout: float = 10.0
    # The devices holding a slot: hardware ID -> when the slot runs out (Unix seconds).
    floating_devices: dict[str, float] = field(default_factory=dict)
    # The licence's "product_features" as the service writes them; None: the member is left out.
    product_features: list[dict[str, Any]] | None = None
    license_type: str | None = None
    max_consumptions: int = 0
    total_consumptions: int = 0
    allow_unlimited_consumptions: bool = False
    allow_overages: bool = False
    max_overages: int = 0

    def in_use_devices(self) -> dict[str, float]:
        """The slots still held now (lapsed ones are dropped)."""
        now = time.time()
        for device in [device for device, until in self.floating_devices.items() if until <= now]:
            del self.floating_devices[device]
        return self.floating_devices

    def hold_slot(self, hardware_id: str) -> None:
        devices = self.in_use_devices()
        if hardware_id not in devices and len(devices) >= self.floating_users:
            raise LicenseSpringError(400, "floating_not_available", "No available slots for floating license")
        devices[hardware_id] = time.time() + self.floating_timeout * 60


@dataclass
class FailureRule:
    endpoint: str | None
    kind: str
    status: int
    code: str
    message: str
    times: int | None = None


# A feature as the service lists it; a seeded feature names its code and what it changes.
FEATURE_DEFAULTS: dict[str, Any] = {
    "name": None, "feature_type": "activation", "expiry_date": None, "metadata": {}, "is_floating": False,
    "is_floating_cloud": False, "floating_users": 0, "floating_timeout": None, "max_consumption": 0,
    "total_consumptions": 0, "allow_unlimited_consumptions": False, "allow_overages": False, "max_overages": 0,
    "allow_negative_consumptions": False, "reset_consumption": False, "consumption_period": None,
}


def product_feature(item: Any) -> dict[str, Any]:
    if not isinstance(item, dict) or not isinstance(item.get("code"), str) or not item["code"]:
        raise ValueError("a product feature is an object with a non-empty \"code\"")
    feature = {"id": 1, "code": item["code"], **FEATURE_DEFAULTS, "name": item["code"]}
    feature.update(item)
    return feature


def signature_for(shared_key: str, date_text: str) -> str:
    mac = hmac.new(shared_key.encode(), f"licenseSpring\ndate: {date_text}".encode(), hashlib.sha256)
    return base64.b64encode(mac.digest()).decode("ascii")


def _keyed_mac(shared_key: str, text: str) -> str:
    return base64.b64encode(hmac.new(shared_key.encode(), text.encode(), hashlib.sha256).digest()).decode("ascii")


def _response_signing_text(document: dict[str, Any]) -> bytes:
    """What an offline activation response's "license_signature_v2" covers: the
    document without both licence signatures, compact, non-ASCII text unescaped."""
    rest = {k: v for k, v in document.items() if k not in ("license_signature", "license_signature_v2")}
    return json.dumps(rest, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def _authorization_parameters(value: str) -> dict[str, str]:
    return {name.lower(): text for name, text in re.findall(r'\s*([A-Za-z]+)="([^"]*)"\s*(?:,|$)', value)}


def _http_date(moment: datetime.datetime) -> str:
    return email.utils.format_datetime(moment.astimezone(datetime.timezone.utc), usegmt=True)


class LicenseSpringService(Service):
    def __init__(self, address: tuple[str, int], registry_path: Path | None = DEFAULT_REGISTRY) -> None:
        super().__init__("licensespring", address)
        self.accounts: list[Account] = []
        self.licenses: dict[str, License] = {}
        self.status_form = "pair"
        self.failures: list[FailureRule] = []
        self.signing = Signing()
        self._state_lock = threading.Lock()
        if registry_path is not None:
            self.load_registry(registry_path)

    def load_registry(self, registry_path: Path) -> None:
        """Accepts requests signed for any LicenseSpring account of the registry."""
        registry = json.loads(Path(registry_path).read_text())
        self.accounts = [Account([row["product_code"], *row.get("aliases", [])], row["api_key"], row["shared_key"])
                         for row in registry.get("licensespring", [])]

    def reset(self) -> None:
        super().reset()
        with self._state_lock:
            self.licenses.clear()
            self.status_form = "pair"
            self.failures.clear()
            self.signing = Signing()

    # --- HTTP ----------------------------------------------------------------------------

    def handle(self, request: Request) -> Reply:
        if not request.path.startswith(API_PREFIX):
            return LicenseSpringError(404, "not_found", "Requested API path doesn't exist").reply()
        endpoint = request.path[len(API_PREFIX):]
        routes: dict[tuple[str, str], Callable[[Request, Account], Reply]] = {
            ("GET", "check_license"): self._check,
            ("POST", "activate_license"): self._activate,
            ("POST", "deactivate_license"): self._deactivate,
            ("POST", "floating/release"): self._release,
            ("POST", "add_consumption"): self._add_consumption,
            ("POST", "add_feature_consumption"): self._add_feature_consumption,
        }
        action = routes.get((request.method, endpoint))
        if action is None:
            return LicenseSpringError(404, "not_found", "Requested API path doesn't exist").reply()
        try:
            account = self._authorised_account(request)
            with self._state_lock:
                forced = self._forced_failure(endpoint)
                if forced is not None:
                    return forced
                reply = action(request, account)
        except LicenseSpringError as error:
            reply = error.reply()
        reply.headers = [*reply.headers, *licensespring_headers(self.signing, reply.body)]
        return reply

    def _authorised_account(self, request: Request) -> Account:
        date_text = request.header("Date")
        authorization = request.header("Authorization")
        if not date_text or not authorization:
            raise LicenseSpringError(400, "missing_headers", "some headers are missing")
        try:
            sent = email.utils.parsedate_to_datetime(date_text)
        except (TypeError, ValueError):
            sent = None
        if sent is None or sent.tzinfo is None:
            raise LicenseSpringError(400, "invalid_date", "the Date header is not an HTTP date")
        if abs(datetime.datetime.now(datetime.timezone.utc) - sent) > MAX_DATE_SKEW:
            raise LicenseSpringError(400, "invalid_date", "the Date header is too far from the current time")
        parameters = _authorization_parameters(authorization)
        missing = [name for name in ("algorithm", "headers", "signature", "apikey") if name not in parameters]
        if missing:
            raise LicenseSpringError(400, "authorization_missing_params",
                                     f"some parameters are missing in authorization: {', '.join(missing)}")
        if parameters["algorithm"] != "hmac-sha256":
            raise LicenseSpringError(400, "hmac_required", "hmac is required algorithm")
        if parameters["headers"] != "date":
            raise LicenseSpringError(400, "authorization_invalid_headers", "invalid headers value in authorization")
        account = next((row for row in self.accounts if row.api_key == parameters["apikey"]), None)
        if account is None:
            raise LicenseSpringError(400, "invalid_api_key", "provided api key is not valid")
        if not hmac.compare_digest(parameters["signature"], signature_for(account.shared_key, date_text)):
            raise LicenseSpringError(401, "signature_mismatch", "signature mismatch")
        return account

    def _forced_failure(self, endpoint: str) -> Reply | None:
        rule = next((rule for rule in self.failures if rule.endpoint in (None, endpoint)), None)
        if rule is None:
            return None
        if rule.times is not None:
            rule.times -= 1
            if rule.times <= 0:
                self.failures.remove(rule)
        if rule.kind == "error":
            raise LicenseSpringError(rule.status, rule.code, rule.message)
        if rule.kind == "html":
            return Reply(status=rule.status, headers=[("Content-Type", "text/html; charset=utf-8")], body=LOGIN_PAGE)
        return Reply(status=rule.status, headers=[("Content-Type", "text/plain")], body=b"upstream unavailable")

    @staticmethod
    def _parameters(request: Request, names: tuple[str, ...]) -> dict[str, str]:
        if request.method == "GET":
            values = {name: request.query_value(name) for name in names}
        else:
            try:
                body = request.json()
            except ValueError:
                raise LicenseSpringError(400, "invalid_json", "the request body is not JSON") from None
            values = {name: body.get(name) if isinstance(body, dict) else None for name in names}
        missing = [name for name in names if not isinstance(values[name], str) or not values[name]]
        if missing:
            raise LicenseSpringError(400, "missing_parameters",
                                     f"some parameters are missing in the request: {', '.join(missing)}")
        return values  # type: ignore[return-value]

    def _license(self, account: Account, key: str, product: str) -> License:
        if product not in account.product_codes:
            raise LicenseSpringError(400, "unknown_product", "provided product was not found")
        license = self.licenses.get(key)
        if license is None or license.product not in account.product_codes:
            raise LicenseSpringError(400, "license_not_found", "license with provided license_key not found")
        return license

    def _check(self, request: Request, account: Account) -> Reply:
        values = self._parameters(request, ("license_key", "product", "hardware_id"))
        license = self._license(account, values["license_key"], values["product"])
        if not license.enabled:
            raise LicenseSpringError(400, "license_not_enabled", "license is not enabled")
        if license.floating and license.active:
            license.hold_slot(values["hardware_id"])
            return Reply.json(self.document(license, device=values["hardware_id"]))
        if not license.active or license.hardware_id != values["hardware_id"]:
            raise LicenseSpringError(400, "license_not_active", "license is not active")
        return Reply.json(self.document(license))

    def _activate(self, request: Request, account: Account) -> Reply:
        values = self._parameters(request, ("license_key", "product", "hardware_id"))
        license = self._license(account, values["license_key"], values["product"])
        if not license.enabled:
            raise LicenseSpringError(400, "license_not_enabled", "license is not enabled")
        if license.floating:
            license.hold_slot(values["hardware_id"])
            license.active = True
            return Reply.json(self.document(license, device=values["hardware_id"]))
        if license.active and license.hardware_id != values["hardware_id"]:
            raise LicenseSpringError(400, "license_activated_max_times",
                                     "license is already activated max number of times")
        license.active = True
        license.hardware_id = values["hardware_id"]
        return Reply.json(self.document(license))

    def _deactivate(self, request: Request, account: Account) -> Reply:
        values = self._parameters(request, ("license_key", "product", "hardware_id"))
        license = self._license(account, values["license_key"], values["product"])
        if not license.active or license.hardware_id != values["hardware_id"]:
            raise LicenseSpringError(400, "device_not_found", "an active device matching hardware_id not found")
        license.active = False
        license.hardware_id = None
        return Reply(status=200)

    def _release(self, request: Request, account: Account) -> Reply:
        values = self._parameters(request, ("license_key", "product", "hardware_id"))
        license = self._license(account, values["license_key"], values["product"])
        if not license.floating or values["hardware_id"] not in license.in_use_devices():
            raise LicenseSpringError(400, "device_not_found", "an active device matching hardware_id not found")
        del license.floating_devices[values["hardware_id"]]
        return Reply(status=200)

    @staticmethod
    def _consumptions(request: Request) -> int:
        amount = request.json().get("consumptions", 1)
        if not isinstance(amount, int) or isinstance(amount, bool) or amount == 0:
            raise LicenseSpringError(400, "invalid_consumptions", "consumptions must be a non-zero integer")
        if amount < 0:
            raise LicenseSpringError(400, "negative_consumptions_not_allowed", "Negative consumptions not allowed")
        return amount

    def _consuming_license(self, request: Request, account: Account) -> License:
        values = self._parameters(request, ("license_key", "product", "hardware_id"))
        license = self._license(account, values["license_key"], values["product"])
        if not license.active or (not license.floating and license.hardware_id != values["hardware_id"]):
            raise LicenseSpringError(400, "license_not_active", "license is not active")
        return license

    @staticmethod
    def _within_limit(total: int, maximum: int, unlimited: bool, overages: bool, max_overages: int) -> bool:
        if unlimited:
            return True
        return total <= maximum + (max_overages if overages else 0)

    def _add_consumption(self, request: Request, account: Account) -> Reply:
        license = self._consuming_license(request, account)
        amount = self._consumptions(request)
        if license.license_type != "consumption":
            raise LicenseSpringError(400, "license_not_consumption", "License is not of consumption type")
        total = license.total_consumptions + amount
        if not self._within_limit(total, license.max_consumptions, license.allow_unlimited_consumptions,
                                  license.allow_overages, license.max_overages):
            raise LicenseSpringError(400, "license_not_enough_consumptions",
                                     "Not enough consumptions left on the license")
        license.total_consumptions = total
        return Reply.json({"total_consumptions": total, "max_consumptions": license.max_consumptions,
                           "allow_overages": license.allow_overages, "max_overages": license.max_overages,
                           "allow_unlimited_consumptions": license.allow_unlimited_consumptions,
                           "allow_negative_consumptions": False, "reset_consumption": False,
                           "consumption_period": None})

    def _add_feature_consumption(self, request: Request, account: Account) -> Reply:
        license = self._consuming_license(request, account)
        amount = self._consumptions(request)
        code = self._parameters(request, ("feature",))["feature"]
        feature = next((item for item in license.product_features or [] if item["code"] == code), None)
        if feature is None or feature.get("feature_type") != "consumption":
            raise LicenseSpringError(400, "unsupported_product_feature", "Product feature not supported")
        total = int(feature.get("total_consumptions") or 0) + amount
        if not self._within_limit(total, int(feature.get("max_consumption") or 0),
                                  bool(feature.get("allow_unlimited_consumptions")),
                                  bool(feature.get("allow_overages")), int(feature.get("max_overages") or 0)):
            raise LicenseSpringError(400, "feature_not_enough_consumptions",
                                     "Not enough consumptions left on the feature")
        feature["total_consumptions"] = total
        answer = {name: feature.get(name) for name in (
            "total_consumptions", "allow_overages", "max_overages", "allow_unlimited_consumptions",
            "allow_negative_consumptions", "reset_consumption", "consumption_period", "is_floating",
            "is_floating_cloud")}
        answer["max_consumptions"] = feature.get("max_consumption")
        return Reply.json(answer)

    # --- documents -----------------------------------------------------------------------

    def document(self, license: License, form: str | None = None, device: str | None = None) -> dict[str, Any]:
        now = datetime.datetime.now(datetime.timezone.utc)
        expired = False
        if license.validity_period is not None:
            expired = datetime.datetime.fromisoformat(license.validity_period.replace("Z", "+00:00")) < now
        if (form or self.status_form) == "active":
            status: dict[str, Any] = {"active": license.active and license.enabled}
        else:
            status = {"license_active": license.active, "license_enabled": license.enabled}
        floating: dict[str, Any] = {}
        if license.floating:
            floating = {"is_floating_cloud": True, "floating_timeout": license.floating_timeout,
                        "floating_users": license.floating_users,
                        "floating_in_use_devices": len(license.in_use_devices())}
        consumption: dict[str, Any] = {}
        if license.license_type == "consumption":
            consumption = {"max_consumptions": license.max_consumptions,
                           "total_consumptions": license.total_consumptions,
                           "allow_unlimited_consumptions": license.allow_unlimited_consumptions,
                           "allow_overages": license.allow_overages, "max_overages": license.max_overages}
        features: dict[str, Any] = {}
        if license.product_features is not None:
            features = {"product_features": [dict(feature) for feature in license.product_features]}
        return {
            "id": license.id,
            "license_key": license.key,
            **status,
            **floating,
            **features,
            **consumption,
            "is_expired": expired,
            "license_type": license.license_type or ("perpetual" if license.validity_period is None
                                                     else "time-limited"),
            "max_activations": 1,
            "times_activated": 1 if license.active else 0,
            "product_details": {"product_id": 7, "product_name": license.product_name,
                                "short_code": license.product, "authorization_method": "license-key"},
            "validity_period": license.validity_period,
            "hardware_id": device if license.floating else license.hardware_id,
            "date": _http_date(now),
            "license_signature": base64.b64encode(hashlib.sha256(license.key.encode()).digest()).decode(),
        }

    def refresh_file(self, license: License) -> str:
        """The licence as a user exports it: its document, signed with the demo
        LicenseSpring key the way the service signs "license_signature_v2"."""
        document = demo_signing.sign_licensespring_document(self.document(license, form="pair"))
        return json.dumps(document, indent=2, ensure_ascii=False)

    # --- control -------------------------------------------------------------------------

    def control(self, command: str, arguments: dict[str, Any]) -> Any:
        handlers: dict[str, Callable[[dict[str, Any]], Any]] = {
            "seed_license": self.seed_license,
            "status_form": self.set_status_form,
            "fail": self.fail,
            "refresh_file": self.export_refresh_file,
            "portal": self.portal,
            "signing": lambda arguments: self.set_signing(arguments),
            "state": lambda _: {key: asdict(license) for key, license in self.licenses.items()},
        }
        if command not in handlers:
            raise KeyError(f"unknown licensespring command {command!r}; known: {', '.join(handlers)}")
        if not isinstance(arguments, dict):
            raise TypeError("the arguments of a licensespring command are a JSON object")
        with self._state_lock:
            return handlers[command](arguments)

    def seed_license(self, arguments: dict[str, Any]) -> dict[str, Any]:
        product = arguments.get("product") or (self.accounts[0].product_codes[0] if self.accounts else "demo-studio")
        license = License(
            key=str(arguments["key"]),
            id=int(arguments.get("id", 1000 + len(self.licenses))),
            product=product,
            product_name=str(arguments.get("product_name", "Demo Studio")),
            active=bool(arguments.get("active", False)),
            enabled=bool(arguments.get("enabled", True)),
            validity_period=arguments.get("validity_period"),
            hardware_id=arguments.get("hardware_id"),
            floating=bool(arguments.get("floating", False)),
            floating_users=int(arguments.get("floating_users", 1)),
            floating_timeout=float(arguments.get("floating_timeout", 10.0)),
            license_type=arguments.get("license_type"),
            max_consumptions=int(arguments.get("max_consumptions", 0)),
            total_consumptions=int(arguments.get("total_consumptions", 0)),
            allow_unlimited_consumptions=bool(arguments.get("allow_unlimited_consumptions", False)),
            allow_overages=bool(arguments.get("allow_overages", False)),
            max_overages=int(arguments.get("max_overages", 0)),
        )
        features = arguments.get("product_features")
        if features is not None:
            license.product_features = [product_feature(item) for item in features]
        for device in arguments.get("floating_in_use_devices", []):
            license.floating_devices[str(device)] = time.time() + license.floating_timeout * 60
        self.licenses[license.key] = license
        return asdict(license)

    def set_status_form(self, arguments: dict[str, Any]) -> dict[str, Any]:
        form = arguments.get("form", "pair")
        if form not in ("pair", "active"):
            raise ValueError("the status form is \"pair\" or \"active\"")
        self.status_form = form
        return {"form": form}

    def fail(self, arguments: dict[str, Any]) -> dict[str, Any]:
        if arguments.get("clear"):
            self.failures.clear()
            return {"rules": 0}
        kind = arguments.get("kind", "server")
        if kind not in ("error", "html", "server"):
            raise ValueError("a failure's kind is \"error\", \"html\" or \"server\"")
        default_status = {"error": 400, "html": 403, "server": 503}[kind]
        self.failures.append(FailureRule(
            endpoint=arguments.get("endpoint"), kind=kind, status=int(arguments.get("status", default_status)),
            code=str(arguments.get("code", "internal_error")), message=str(arguments.get("message", "Internal error")),
            times=None if arguments.get("times") is None else int(arguments["times"])))
        return {"rules": len(self.failures)}

    def set_signing(self, arguments: dict[str, Any]) -> dict[str, Any]:
        self.signing = Signing.from_control(arguments, replay=False)
        return self.signing.to_json()

    def portal(self, arguments: dict[str, Any]) -> dict[str, Any]:
        try:
            envelope = json.loads(base64.b64decode(str(arguments.get("request", "")), validate=True))
            inner = envelope["request"]
            signature = envelope["signature"]
            api_key = inner["api_key"]
        except (ValueError, TypeError, KeyError):
            return {"refused": "not an offline request file"}
        account = next((row for row in self.accounts if row.api_key == api_key), None)
        if account is None:
            return {"refused": "unknown api key"}
        if not hmac.compare_digest(str(signature), _keyed_mac(account.shared_key, json.dumps(inner))):
            return {"refused": "the request's signature does not match"}
        s1_text = "\n".join(["licenseSpring", f"date: {inner['date']}", inner["license_key"], inner["hardware_id"],
                             api_key])
        if not hmac.compare_digest(str(inner.get("signature")), _keyed_mac(account.shared_key, s1_text)):
            return {"refused": "the request's inner signature does not match"}
        try:
            license = self._license(account, inner["license_key"], inner["product"])
        except LicenseSpringError as error:
            return {"refused": error.code}
        hardware_id = inner["hardware_id"]
        if inner["request"] == "deactivation":
            if license.hardware_id == hardware_id:
                license.active = False
                license.hardware_id = None
            return {"deactivated": True}
        if inner["request"] != "activation":
            return {"refused": "unknown request"}
        if license.active and license.hardware_id != hardware_id:
            return {"refused": "license_activated_max_times"}
        license.active = True
        license.hardware_id = hardware_id
        document = self.document(license, form="pair")
        date_text = str(arguments.get("date") or document["date"])
        document["date"] = date_text
        document["request_id"] = str(arguments.get("request_id") or inner["request_id"])
        document["offline_signature"] = _keyed_mac(
            account.shared_key, "\n".join(["licenseSpring", f"date: {date_text}", license.key, hardware_id, api_key]))
        document["license_signature_v2"] = base64.b64encode(
            demo_signing.sign_rsa_pkcs1(demo_signing.LICENSESPRING, _response_signing_text(document))).decode("ascii")
        return {"response": base64.b64encode(json.dumps(document).encode("utf-8")).decode("ascii")}

    def export_refresh_file(self, arguments: dict[str, Any]) -> dict[str, Any]:
        license = self.licenses.get(str(arguments.get("key")))
        if license is None:
            raise KeyError(f"no licence {arguments.get('key')!r}")
        return {"json": self.refresh_file(license)}
