"""A stateful stand-in for Keygen's JSON:API licensing service.

Served under /v1/accounts/<account id> for every Keygen account of the registry
(and any account a test seeds):

  POST   /licenses/actions/validate-key        {"meta": {"key", "scope": {"product", "fingerprint"}, "nonce"}};
                                               the answer's meta echoes the nonce and scope
  POST   /machines                             activation, 201 with the machine
  GET    /machines/<id or fingerprint>
  DELETE /machines/<id or fingerprint>         deactivation, 204
  POST   /machines/<id or fingerprint>/actions/ping
  POST   /machines/<id or fingerprint>/actions/check-out[?ttl=s&include=license,license.entitlements&encrypt=1]
  GET    /licenses/<id or key>
  POST   /licenses/<id or key>/actions/check-out[?ttl=s&include=product,policy,entitlements&encrypt=1]
  GET    /licenses/<id or key>/machines
  POST   /licenses/<id or key>/actions/increment-usage   {"meta": {"increment": n}} (default 1): the licence
                                              with its new "uses"; 422 USES_LIMIT_EXCEEDED past "maxUses"
  GET    /licenses/<id or key>/entitlements[?page[size]=n&page[number]=n]   the policy's and the licence's own,
                                              paged ("links"."next" until the last page)
  GET    /me                                   the bearer (the licence), its token in "included"

All but validate-key need "Authorization: License <key>" or "Authorization:
Bearer <activation token>" and act only on the bearer's licence. Answers use
Keygen's validation codes and error documents; every answer (scripted failures
included) is signed as Keygen signs them, with the account's demo Ed25519 key
(answer_signing.py), and check-outs with the same key. Without "ttl" a check-out never expires; a "ttl"
must lie between 3600 s and one year.

Tests steer it through control commands (admin endpoint: POST /control/keygen/<command>
with a JSON object; in process: KeygenService.control(command, arguments)):

  seed_license   {"account", "product", "id", "key", "name", "created", "expiry",
                  "maxMachines", "metadata", "suspended", "strict", "floating",
                  "requireHeartbeat", "heartbeatDuration", "heartbeatResurrection",
                  "heartbeatCullStrategy", "requireFingerprintScope", "token",
                  "entitlements" (the licence's own codes), "policyEntitlements",
                  "uses", "maxUses"}
                                                            -> the licence (see seed_license)
  seed_machine   {"license", "fingerprint", "id", "created", "lastHeartbeat",
                  "hostname", "platform", "cores", "ip"}    -> the machine resource
  update_license {"license", and any seed_license setting}  -> the licence resource
  delete_license {"license"}; delete_machine {"machine"}
  clock          {"advance": seconds} | {"set": RFC 3339} | {"reset": true} | {}  -> {"now"}
  fail           {"path" (substring of the path after the account), "method", "status",
                  "times" (default: until cleared), "errors": [...] | "json" | "body"}
                  (a 409 with Keygen's "failed to increment due to another conflicting
                  update" stands for a conflicting update of the uses);
                  {"clear": true} drops every rule                       -> {"rules": count}
  signing        {"mode": "genuine" | "unsigned" | "wrong-key" | "replay", "age": seconds}
                 -> the settings now in force (see answer_signing.py)
  portal_activate   {"request": an activation request's text, "ttl", "encrypt"}
                                                            -> {"machine", "machine_file"} (see portal_activate)
  portal_deactivate {"request": a deactivation request's text} -> {"machine"}
  state          {} -> every licence, machine and token, the clock and the public key
  public_key     {"account": ID, default the first demo account} -> {"ed25519_hex", "ed25519_base64"}
"""

from __future__ import annotations

import base64
import datetime
import json
import threading
import urllib.parse
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable

from .. import demo_signing
from . import keygen_documents as documents
from .answer_signing import Signing, keygen_headers
from .keygen_model import (
    CULL_STRATEGIES,
    MIN_HEARTBEAT_DURATION,
    Clock,
    KeygenState,
    License,
    Machine,
    Policy,
    Product,
    Token,
    heartbeat_status,
    new_id,
    new_license_key,
    new_token_value,
    parse_instant,
)
from .service import Reply, Request, Service

DEMO_REGISTRY = Path(__file__).resolve().parents[2] / "registry" / "demo.json"
MIN_CHECK_OUT_TTL = 3600
MAX_CHECK_OUT_TTL = 31_556_952  # one year
MACHINE_INCLUDES = {"license", "license.product", "license.policy", "license.entitlements"}
LICENSE_INCLUDES = {"product", "policy", "entitlements"}
# Keygen's page sizes: 10 unless asked, at most 100.
DEFAULT_PAGE_SIZE = 10
MAX_PAGE_SIZE = 100

# Settings of seed_license / update_license that live on the licence's policy.
POLICY_SETTINGS = {
    "maxMachines": "max_machines",
    "strict": "strict",
    "floating": "floating",
    "requireHeartbeat": "require_heartbeat",
    "heartbeatDuration": "heartbeat_duration",
    "heartbeatResurrection": "heartbeat_resurrection",
    "heartbeatCullStrategy": "heartbeat_cull_strategy",
    "requireFingerprintScope": "require_fingerprint_scope",
}


class KeygenError(Exception):
    """An error document to answer with."""

    def __init__(self, status: int, *errors: dict[str, Any]) -> None:
        super().__init__(errors[0]["detail"] if errors else str(status))
        self.status = status
        self.errors = errors


def _not_found(kind: str, identifier: str) -> KeygenError:
    return KeygenError(404, documents.error("Not found", f"The requested {kind} '{identifier}' was not found",
                                            "NOT_FOUND"))


def _forbidden() -> KeygenError:
    return KeygenError(403, documents.error(
        "Access denied",
        "You do not have permission to complete the request (ensure the token or license is allowed to access "
        "this resource)", "FORBIDDEN"))


@dataclass
class Bearer:
    license: License
    token: Token | None


@dataclass
class FailureRule:
    path: str
    method: str | None
    reply: dict[str, Any]
    times: int | None


class KeygenService(Service):
    def __init__(self, address: tuple[str, int], registry_path: Path | None = DEMO_REGISTRY) -> None:
        super().__init__("keygen", address)
        self.clock = Clock()
        self.state = KeygenState(self.clock)
        self.signer = documents.CertificateSigner()
        self._failures: list[FailureRule] = []
        self._failures_lock = threading.Lock()
        self.signing = Signing()
        self._registry_accounts: list[tuple[str, list[tuple[str, str]]]] = []
        if registry_path is not None:
            self.load_registry(registry_path)

    # --- registry ------------------------------------------------------------------------

    def load_registry(self, registry_path: Path) -> None:
        """Knows the registry's Keygen accounts and their products; the first account
        and its first product are what seed_license uses by default."""
        registry = json.loads(Path(registry_path).read_text())
        self._registry_accounts = [(row["account_id"], [tuple(pair) for pair in row.get("products", [])])
                                   for row in registry.get("keygen", [])]
        with self.state.lock:
            for account_id, products in self._registry_accounts:
                self.state.accounts.add(account_id)
                for product_id, name in products:
                    self.state.products[product_id] = Product(product_id, name, account_id)

    def reset(self) -> None:
        super().reset()
        self.state.clear()
        self.clock.reset()
        with self._failures_lock:
            self._failures.clear()
        self.signing = Signing()

    # --- HTTP ----------------------------------------------------------------------------

    def handle(self, request: Request) -> Reply:
        raw_path = request.target.partition("?")[0]
        segments = [urllib.parse.unquote(part) for part in raw_path.split("/")[1:]]
        reply = self._answer(request, segments)
        account_id = segments[2] if len(segments) >= 3 else ""
        reply.headers = [*reply.headers, *keygen_headers(self.signing, account_id, request.method, request.target,
                                                         request.header("Host") or "", reply.body)]
        return reply

    def _answer(self, request: Request, segments: list[str]) -> Reply:
        if len(segments) < 3 or segments[0] != "v1" or segments[1] != "accounts":
            return self._error_reply(KeygenError(404, documents.error(
                "Not found", "The requested endpoint was not found (check your HTTP method, Accept header, and URL path)",
                "NOT_FOUND")))
        account_id, rest = segments[2], segments[3:]
        forced = self._forced_failure(request, "/" + "/".join(rest))
        if forced is not None:
            return forced
        try:
            with self.state.lock:
                if account_id not in self.state.accounts:
                    raise _not_found("account", account_id)
                self.state.cull_dead_machines()
                return self._route(request, account_id, rest)
        except KeygenError as failure:
            return self._error_reply(failure)

    def _route(self, request: Request, account: str, rest: list[str]) -> Reply:
        method = request.method
        if method == "POST" and rest == ["licenses", "actions", "validate-key"]:
            return self._validate_key(request, account)
        if rest == ["me"] and method == "GET":
            return self._me(request, account)
        if rest == ["machines"] and method == "POST":
            return self._activate(request, account)
        if len(rest) >= 2 and rest[0] == "machines":
            tail = rest[2:]
            if tail == [] and method == "GET":
                return self._show_machine(request, account, rest[1])
            if tail == [] and method == "DELETE":
                return self._deactivate(request, account, rest[1])
            if tail == ["actions", "ping"] and method == "POST":
                return self._ping(request, account, rest[1])
            if tail == ["actions", "check-out"] and method in ("GET", "POST"):
                return self._check_out_machine(request, account, rest[1])
        if len(rest) >= 2 and rest[0] == "licenses":
            tail = rest[2:]
            if tail == [] and method == "GET":
                return self._show_license(request, account, rest[1])
            if tail == ["machines"] and method == "GET":
                return self._license_machines(request, account, rest[1])
            if tail == ["entitlements"] and method == "GET":
                return self._license_entitlements(request, account, rest[1])
            if tail == ["actions", "check-out"] and method in ("GET", "POST"):
                return self._check_out_license(request, account, rest[1])
            if tail == ["actions", "increment-usage"] and method == "POST":
                return self._increment_usage(request, account, rest[1])
        raise KeygenError(404, documents.error(
            "Not found", "The requested endpoint was not found (check your HTTP method, Accept header, and URL path)",
            "NOT_FOUND"))

    @staticmethod
    def _json_reply(document: Any, status: int = 200) -> Reply:
        return Reply(status=status, headers=[("Content-Type", documents.MEDIA_TYPE), ("Keygen-Version", "1.8")],
                     body=json.dumps(document).encode())

    def _error_reply(self, failure: KeygenError) -> Reply:
        return self._json_reply(documents.error_document(*failure.errors), failure.status)

    @staticmethod
    def _body(request: Request) -> dict[str, Any]:
        try:
            body = json.loads(request.body or b"{}")
        except ValueError:
            raise KeygenError(400, documents.error("Bad request", "The request could not be completed because it "
                                                   "contains invalid JSON (check formatting/encoding)", "JSON_INVALID"))
        if not isinstance(body, dict):
            raise KeygenError(400, documents.error("Bad request", "The request could not be completed because it "
                                                   "contains an invalid JSON document", "JSON_INVALID"))
        return body

    # --- authentication ------------------------------------------------------------------

    def _bearer(self, request: Request, account: str) -> Bearer:
        header = request.header("Authorization")
        if not header:
            raise KeygenError(401, documents.error("Unauthorized", "You must be authenticated to complete the request",
                                                   "TOKEN_MISSING"))
        scheme, _, credential = header.partition(" ")
        if scheme == "License":
            record = self.state.license_by_key(account, credential)
            if record is None:
                raise KeygenError(401, documents.error("Unauthorized", "License key is invalid", "LICENSE_INVALID"))
            return Bearer(record, None)
        if scheme == "Bearer":
            token = self.state.token_by_value(account, credential)
            if token is None:
                raise KeygenError(401, documents.error("Unauthorized", "Token is invalid", "TOKEN_INVALID"))
            if token.expiry is not None and token.expiry <= self.clock.now():
                raise KeygenError(401, documents.error("Unauthorized", "Token is expired", "TOKEN_EXPIRED"))
            return Bearer(self.state.licenses[token.license_id], token)
        raise KeygenError(401, documents.error("Unauthorized", "Token format is invalid (make sure that you're "
                                               "providing a token value)", "TOKEN_FORMAT_INVALID"))

    def _bearer_machine(self, request: Request, account: str, identifier: str) -> tuple[Bearer, Machine]:
        bearer = self._bearer(request, account)
        machine = self.state.machine_by_id_or_fingerprint(account, identifier, prefer_license=bearer.license.id)
        if machine is None:
            raise _not_found("machine", identifier)
        if machine.license_id != bearer.license.id:
            raise _forbidden()
        return bearer, machine

    def _bearer_license(self, request: Request, account: str, identifier: str) -> tuple[Bearer, License]:
        bearer = self._bearer(request, account)
        record = self.state.license_by_id_or_key(account, identifier)
        if record is None:
            raise _not_found("license", identifier)
        if record.id != bearer.license.id:
            raise _forbidden()
        return bearer, record

    # --- operations ----------------------------------------------------------------------

    def _validate_key(self, request: Request, account: str) -> Reply:
        meta = self._body(request).get("meta")
        if not isinstance(meta, dict) or not isinstance(meta.get("key"), str):
            raise KeygenError(400, documents.error("Bad request", "is missing", "KEY_MISSING", pointer="/meta/key"))
        scope = meta.get("scope") or {}
        if not isinstance(scope, dict):
            raise KeygenError(400, documents.error("Bad request", "type mismatch (received string expected object)",
                                                   pointer="/meta/scope"))
        record = self.state.license_by_key(account, meta["key"])
        result = self.state.validate(record, scope)
        if record is not None:
            record.last_validated = self.clock.now()
        return self._json_reply(documents.validation_document(self.state, record, result, scope,
                                                              meta.get("nonce")))

    def _me(self, request: Request, account: str) -> Reply:
        bearer = self._bearer(request, account)
        document: dict[str, Any] = {"data": documents.license_resource(self.state, bearer.license)}
        if bearer.token is not None:
            document["included"] = [documents.token_resource(bearer.token)]
        return self._json_reply(document)

    def _activate(self, request: Request, account: str) -> Reply:
        bearer = self._bearer(request, account)
        data = self._body(request).get("data")
        if not isinstance(data, dict) or data.get("type") not in ("machines", "machine"):
            raise KeygenError(400, documents.error("Bad request", "type mismatch (received unknown expected machines)",
                                                   pointer="/data/type"))
        attributes = data.get("attributes") or {}
        fingerprint = attributes.get("fingerprint")
        if not isinstance(fingerprint, str) or not fingerprint:
            raise KeygenError(422, documents.error("Unprocessable resource", "can't be blank", "FINGERPRINT_BLANK",
                                                   pointer="/data/attributes/fingerprint"))
        license_data = ((data.get("relationships") or {}).get("license") or {}).get("data") or {}
        record = self.state.license_by_id_or_key(account, str(license_data.get("id", "")))
        if record is None:
            raise KeygenError(422, documents.error("Unprocessable resource", "must exist", "LICENSE_NOT_FOUND",
                                                   pointer="/data/relationships/license"))
        if record.id != bearer.license.id:
            raise _forbidden()
        token = bearer.token
        if token is not None and token.max_activations is not None and token.activations >= token.max_activations:
            raise KeygenError(403, documents.error("Access denied", "exceeds maximum allowed activations",
                                                   "TOKEN_MAX_ACTIVATIONS_EXCEEDED"))
        machines = self.state.machines_of(record.id)
        if any(machine.fingerprint == fingerprint for machine in machines):
            raise KeygenError(422, documents.error("Unprocessable resource", "has already been taken",
                                                   "FINGERPRINT_TAKEN", pointer="/data/attributes/fingerprint"))
        if record.max_machines is not None and len(machines) >= record.max_machines:
            raise KeygenError(422, documents.error(
                "Unprocessable resource",
                f"machine count has exceeded maximum allowed for license ({record.max_machines})",
                "MACHINE_LIMIT_EXCEEDED", pointer="/data"))
        now = self.clock.now()
        metadata = attributes.get("metadata")
        machine = Machine(id=new_id(), account_id=account, license_id=record.id, fingerprint=fingerprint,
                          created=now, updated=now, platform=attributes.get("platform"),
                          hostname=attributes.get("hostname"), cores=attributes.get("cores"),
                          ip=attributes.get("ip"), name=attributes.get("name"),
                          metadata=metadata if isinstance(metadata, dict) else {})
        self.state.machines[machine.id] = machine
        if token is not None:
            token.activations += 1
        return self._json_reply({"data": documents.machine_resource(self.state, machine)}, 201)

    def _show_machine(self, request: Request, account: str, identifier: str) -> Reply:
        _, machine = self._bearer_machine(request, account, identifier)
        return self._json_reply({"data": documents.machine_resource(self.state, machine)})

    def _deactivate(self, request: Request, account: str, identifier: str) -> Reply:
        bearer, machine = self._bearer_machine(request, account, identifier)
        token = bearer.token
        if token is not None and token.max_deactivations is not None and token.deactivations >= token.max_deactivations:
            raise KeygenError(403, documents.error("Access denied", "exceeds maximum allowed deactivations",
                                                   "TOKEN_MAX_DEACTIVATIONS_EXCEEDED"))
        del self.state.machines[machine.id]
        if token is not None:
            token.deactivations += 1
        return Reply(status=204, headers=[("Keygen-Version", "1.8")])

    def _ping(self, request: Request, account: str, identifier: str) -> Reply:
        _, machine = self._bearer_machine(request, account, identifier)
        policy = self.state.licenses[machine.license_id].policy
        now = self.clock.now()
        if heartbeat_status(machine, policy, now) == "DEAD":
            if not policy.heartbeat_resurrection:
                raise KeygenError(422, documents.error("Unprocessable resource", "is dead", "MACHINE_HEARTBEAT_DEAD",
                                                       pointer="/data/attributes/heartbeatStatus"))
            machine.resurrected = True
        machine.last_heartbeat = now
        machine.updated = now
        return self._json_reply({"data": documents.machine_resource(self.state, machine)})

    @staticmethod
    def _check_out_ttl(request: Request) -> int | None:
        text = request.query_value("ttl")
        if text is None:
            return None
        if not text.strip().lstrip("-").isdigit():
            raise KeygenError(400, documents.error("Bad request", "must be an integer", "CHECKOUT_TTL_INVALID",
                                                   parameter="ttl"))
        ttl = int(text)
        if ttl < MIN_CHECK_OUT_TTL:
            raise KeygenError(400, documents.error("Bad request", "must be greater than or equal to 3600 (1 hour)",
                                                   "CHECKOUT_TTL_INVALID", parameter="ttl"))
        if ttl > MAX_CHECK_OUT_TTL:
            raise KeygenError(400, documents.error("Bad request", "must be less than or equal to 31556952 (1 year)",
                                                   "CHECKOUT_TTL_INVALID", parameter="ttl"))
        return ttl

    @staticmethod
    def _includes(request: Request, allowed: set[str]) -> list[str]:
        names = [name for name in (request.query_value("include") or "").split(",") if name]
        for name in names:
            if name not in allowed:
                raise KeygenError(400, documents.error("Bad request", f"invalid include: {name}",
                                                       "CHECKOUT_INCLUDE_INVALID", parameter="include"))
        return names

    @staticmethod
    def _encrypted(request: Request) -> bool:
        """Whether the check-out asks for an encrypted file ("encrypt=1" or "encrypt=true")."""
        return (request.query_value("encrypt") or "").lower() in ("1", "true")

    def _check_out_machine(self, request: Request, account: str, identifier: str) -> Reply:
        _, machine = self._bearer_machine(request, account, identifier)
        ttl = self._check_out_ttl(request)
        includes = self._includes(request, MACHINE_INCLUDES)
        return self._json_reply(self._machine_check_out(machine, ttl, includes, self._encrypted(request)))

    def _machine_check_out(self, machine: Machine, ttl: int | None, includes: list[str],
                           encrypted: bool) -> dict[str, Any]:
        """The check-out document of a machine file (its certificate in data.attributes)."""
        record = self.state.licenses[machine.license_id]
        account = record.account_id
        issued = self.clock.now()
        expiry = issued + datetime.timedelta(seconds=ttl) if ttl is not None else None
        machine.last_check_out = issued
        included: list[dict[str, Any]] = []
        with_entitlements = "license.entitlements" in includes
        if includes:
            included.append(documents.license_resource(self.state, record, with_entitlements))
        if "license.product" in includes:
            included.append(documents.product_resource(self.state, record.product_id, account))
        if with_entitlements:
            included.extend(self._entitlement_resources(record))
        document = {"meta": {"issued": documents.format_instant(issued), "expiry": documents.format_instant(expiry),
                             "ttl": ttl},
                    "data": documents.machine_resource(self.state, machine), "included": included}
        secret = record.key + machine.fingerprint if encrypted else None
        certificate = self.signer.certificate("machine", document, record.account_id, secret)
        return documents.check_out_document(
            certificate, "machine", new_id(), account, issued, expiry, ttl,
            {"machine": {"data": {"type": "machines", "id": machine.id}},
             "license": {"data": {"type": "licenses", "id": record.id}}})

    def _show_license(self, request: Request, account: str, identifier: str) -> Reply:
        _, record = self._bearer_license(request, account, identifier)
        return self._json_reply({"data": documents.license_resource(self.state, record)})

    def _license_machines(self, request: Request, account: str, identifier: str) -> Reply:
        _, record = self._bearer_license(request, account, identifier)
        machines = [documents.machine_resource(self.state, machine) for machine in self.state.machines_of(record.id)]
        return self._json_reply({"data": machines,
                                 "links": {"self": f"/v1/accounts/{account}/licenses/{record.id}/machines"},
                                 "meta": {"count": len(machines)}})

    def _entitlement_resources(self, record: License) -> list[dict[str, Any]]:
        return [documents.entitlement_resource(record.account_id, code, record.created)
                for code in record.all_entitlements]

    @staticmethod
    def _page_value(request: Request, name: str, default: int, upper: int) -> int:
        raw = request.query_value(f"page[{name}]")
        if raw is None:
            return default
        if not raw.isdigit() or not 1 <= int(raw) <= upper:
            raise KeygenError(400, documents.error("Bad request", f"page {name} must be a number between 1 and {upper}",
                                                   "PARAMETER_INVALID", parameter=f"page[{name}]"))
        return int(raw)

    def _license_entitlements(self, request: Request, account: str, identifier: str) -> Reply:
        _, record = self._bearer_license(request, account, identifier)
        size = self._page_value(request, "size", DEFAULT_PAGE_SIZE, MAX_PAGE_SIZE)
        number = self._page_value(request, "number", 1, 10**6)
        codes = record.all_entitlements
        page = codes[(number - 1) * size:number * size]
        base = f"/v1/accounts/{account}/licenses/{record.id}/entitlements"
        last = max(1, -(-len(codes) // size))

        def page_link(n: int) -> str:
            return f"{base}?page[number]={n}&page[size]={size}"

        return self._json_reply({
            "data": [documents.entitlement_resource(account, code, record.created) for code in page],
            "links": {"self": page_link(number), "first": page_link(1), "last": page_link(last),
                      "prev": page_link(number - 1) if number > 1 else None,
                      "next": page_link(number + 1) if number < last else None},
            "meta": {"pages": last, "count": len(codes)}})

    def _check_out_license(self, request: Request, account: str, identifier: str) -> Reply:
        _, record = self._bearer_license(request, account, identifier)
        ttl = self._check_out_ttl(request)
        includes = self._includes(request, LICENSE_INCLUDES)
        issued = self.clock.now()
        expiry = issued + datetime.timedelta(seconds=ttl) if ttl is not None else None
        record.last_check_out = issued
        included = [documents.product_resource(self.state, record.product_id, account)] if "product" in includes else []
        with_entitlements = "entitlements" in includes
        if with_entitlements:
            included.extend(self._entitlement_resources(record))
        document = {"meta": {"issued": documents.format_instant(issued), "expiry": documents.format_instant(expiry),
                             "ttl": ttl},
                    "data": documents.license_resource(self.state, record, with_entitlements), "included": included}
        secret = record.key if self._encrypted(request) else None
        certificate = self.signer.certificate("license", document, record.account_id, secret)
        return self._json_reply(documents.check_out_document(
            certificate, "license", new_id(), account, issued, expiry, ttl,
            {"license": {"data": {"type": "licenses", "id": record.id}}}))

    def _increment_usage(self, request: Request, account: str, identifier: str) -> Reply:
        _, record = self._bearer_license(request, account, identifier)
        meta = self._body(request).get("meta")
        increment = meta.get("increment", 1) if isinstance(meta, dict) else 1
        if not isinstance(increment, int) or isinstance(increment, bool):
            raise KeygenError(400, documents.error("Bad request", "type mismatch (received string expected integer)",
                                                   "PARAMETER_INVALID", pointer="/meta/increment"))
        if increment > 2**31 - 1:
            raise KeygenError(400, documents.error("Bad request", "integer is too large", "PARAMETER_INVALID",
                                                   pointer="/meta/increment"))
        uses = record.uses + increment
        if uses < 0:
            raise KeygenError(422, documents.error("Unprocessable resource", "must be greater than or equal to 0",
                                                   "USES_INVALID", pointer="/data/attributes/uses"))
        if record.max_uses is not None and uses > record.max_uses:
            raise KeygenError(422, documents.error(
                "Unprocessable resource", f"usage exceeds maximum allowed for license ({record.max_uses})",
                "USES_LIMIT_EXCEEDED", pointer="/data/attributes/uses"))
        record.uses = uses
        record.updated = self.clock.now()
        return self._json_reply({"data": documents.license_resource(self.state, record)})

    # --- forced failures -----------------------------------------------------------------

    def _forced_failure(self, request: Request, path: str) -> Reply | None:
        method = request.method
        with self._failures_lock:
            for rule in self._failures:
                if rule.path in path and (rule.method is None or rule.method == method):
                    if rule.times is not None:
                        rule.times -= 1
                        if rule.times <= 0:
                            self._failures.remove(rule)
                    scripted = dict(rule.reply)
                    break
            else:
                return None
        if "errors" in scripted:
            scripted["json"] = {"errors": scripted.pop("errors")}
        self._echo_nonce(request, scripted)
        reply = Reply.from_spec(scripted)
        if "json" in scripted:
            reply.headers = [(name, documents.MEDIA_TYPE if name.lower() == "content-type" else value)
                             for name, value in reply.headers]
        return reply

    def _echo_nonce(self, request: Request, scripted: dict[str, Any]) -> None:
        """A scripted document whose meta names no nonce answers with the request's, as
        the service would; one that names a nonce keeps it (a replayed answer)."""
        document = scripted.get("json")
        if not isinstance(document, dict) or not isinstance(document.get("meta"), dict):
            return
        try:
            sent = json.loads(request.body or b"{}")
        except ValueError:
            return
        meta = sent.get("meta") if isinstance(sent, dict) else None
        nonce = meta.get("nonce") if isinstance(meta, dict) else None
        if nonce is not None and "nonce" not in document["meta"]:
            scripted["json"] = {**document, "meta": {**document["meta"], "nonce": nonce}}

    # --- control -------------------------------------------------------------------------

    def control(self, command: str, arguments: dict[str, Any]) -> Any:
        handlers: dict[str, Callable[[dict[str, Any]], Any]] = {
            "seed_license": self.seed_license,
            "seed_machine": self.seed_machine,
            "update_license": self.update_license,
            "delete_license": self.delete_license,
            "delete_machine": self.delete_machine,
            "clock": self.control_clock,
            "fail": self.fail,
            "state": lambda _: self.dump_state(),
            "public_key": lambda arguments: self.public_key(arguments.get("account")),
            "signing": self.control_signing,
            "portal_activate": self.portal_activate,
            "portal_deactivate": self.portal_deactivate,
        }
        if command not in handlers:
            raise KeyError(f"unknown keygen command {command!r}; known: {', '.join(handlers)}")
        if not isinstance(arguments, dict):
            raise TypeError("the arguments of a keygen command are a JSON object")
        return handlers[command](arguments)

    def _default_account(self) -> str:
        if not self._registry_accounts:
            raise ValueError("no Keygen account in the registry: name an \"account\"")
        return self._registry_accounts[0][0]

    def _default_product(self, account: str) -> str:
        for account_id, products in self._registry_accounts:
            if account_id == account and products:
                return products[0][0]
        raise ValueError(f"account {account} has no product in the registry: name a \"product\"")

    def _license_arg(self, arguments: dict[str, Any]) -> License:
        identifier = arguments.get("license")
        if not isinstance(identifier, str):
            raise ValueError("name the licence by \"license\": its ID or key")
        record = self.state.licenses.get(identifier) or next(
            (candidate for candidate in self.state.licenses.values() if candidate.key == identifier), None)
        if record is None:
            raise KeyError(f"no licence {identifier!r}")
        return record

    @staticmethod
    def _apply_policy_settings(policy: Policy, settings: dict[str, Any]) -> None:
        duration = settings.get("heartbeatDuration")
        if duration is not None and (not isinstance(duration, int) or duration < MIN_HEARTBEAT_DURATION):
            raise ValueError(f"heartbeatDuration is whole seconds, at least {MIN_HEARTBEAT_DURATION}")
        if settings.get("heartbeatCullStrategy", "KEEP_DEAD") not in CULL_STRATEGIES:
            raise ValueError(f"heartbeatCullStrategy is one of {', '.join(CULL_STRATEGIES)}")
        for name, attribute in POLICY_SETTINGS.items():
            if name in settings:
                setattr(policy, attribute, settings[name])

    def seed_license(self, settings: dict[str, Any]) -> dict[str, Any]:
        """Creates a licence with its own policy. Defaults: the registry's first
        account and its first product, a generated ID and V3 key, created now, no
        expiry, one machine, strict, not floating (floating when maxMachines is not
        1), no heartbeat (600 s window once required; any window from 1 s on, where
        Keygen takes 60 s at least), dead machines kept ("heartbeatCullStrategy":
        "DEACTIVATE_DEAD" deletes them as soon as they die), the fingerprint scope required
        when the metadata's "requireFingerprintScope" is true. "token" (an object with
        "token", "maxActivations", "maxDeactivations", "activations", "deactivations",
        "expiry"; or a string) adds an activation token; a string metadata "token"
        adds one too, and a new token's value lands in the metadata's "token".

        Returns {"id", "key", "account", "product", "policy", "token", "license"}."""
        with self.state.lock:
            account = settings.get("account") or self._default_account()
            product = settings.get("product") or self._default_product(account)
            self.state.accounts.add(account)
            if product not in self.state.products:
                self.state.products[product] = Product(product, str(settings.get("productName", "Product")), account)
            now = self.clock.now()
            metadata = dict(settings.get("metadata") or {})
            max_machines = settings.get("maxMachines", 1)
            policy = Policy(id=new_id(), account_id=account, product_id=product, max_machines=max_machines,
                            floating=max_machines != 1,
                            require_fingerprint_scope=metadata.get("requireFingerprintScope") is True)
            self._apply_policy_settings(policy, settings)
            record_id = settings.get("id") or new_id()
            if record_id in self.state.licenses:
                raise ValueError(f"licence {record_id} exists already")
            record = License(id=record_id, key=settings.get("key") or new_license_key(), account_id=account,
                              product_id=product, policy=policy, created=parse_instant(settings.get("created")) or now,
                              updated=now, expiry=parse_instant(settings.get("expiry")), name=settings.get("name"),
                              metadata=metadata, suspended=bool(settings.get("suspended", False)),
                              entitlements=list(settings.get("entitlements") or []),
                              uses=int(settings.get("uses", 0)), max_uses=settings.get("maxUses"))
            policy.entitlements = list(settings.get("policyEntitlements") or [])
            token = self._seed_token(record, settings.get("token"))
            self.state.policies[policy.id] = policy
            self.state.licenses[record.id] = record
            if token is not None:
                self.state.tokens[token.id] = token
            return {"id": record.id, "key": record.key, "account": account, "product": product,
                    "policy": policy.id, "token": token.token if token else None,
                    "license": documents.license_resource(self.state, record)}

    def _seed_token(self, record: License, setting: Any) -> Token | None:
        if setting is None and not isinstance(record.metadata.get("token"), str):
            return None
        options = setting if isinstance(setting, dict) else {}
        in_metadata = record.metadata.get("token")
        if isinstance(setting, str):
            value = setting
        else:
            value = options.get("token") or (in_metadata if isinstance(in_metadata, str) else None) or new_token_value()
        record.metadata.setdefault("token", value)
        return Token(id=new_id(), token=value, account_id=record.account_id, license_id=record.id,
                     created=self.clock.now(), expiry=parse_instant(options.get("expiry")),
                     max_activations=options.get("maxActivations"), activations=int(options.get("activations", 0)),
                     max_deactivations=options.get("maxDeactivations"),
                     deactivations=int(options.get("deactivations", 0)))

    def seed_machine(self, settings: dict[str, Any]) -> dict[str, Any]:
        """Registers a machine on a licence as if it had been activated (no limits checked)."""
        with self.state.lock:
            record = self._license_arg(settings)
            fingerprint = settings.get("fingerprint")
            if not isinstance(fingerprint, str) or not fingerprint:
                raise ValueError("a machine needs a \"fingerprint\"")
            now = self.clock.now()
            machine = Machine(id=settings.get("id") or new_id(), account_id=record.account_id, license_id=record.id,
                              fingerprint=fingerprint, created=parse_instant(settings.get("created")) or now,
                              updated=now, platform=settings.get("platform"), hostname=settings.get("hostname"),
                              cores=settings.get("cores"), ip=settings.get("ip"),
                              last_heartbeat=parse_instant(settings.get("lastHeartbeat")))
            self.state.machines[machine.id] = machine
            return documents.machine_resource(self.state, machine)

    def portal_activate(self, settings: dict[str, Any]) -> dict[str, Any]:
        """What a connected device does with an air-gapped machine's activation request
        ("request": its text): activates the machine it names on the licence of its
        key (kept when it is registered already) and checks out its machine file,
        encrypted unless "encrypt" is false, for "ttl" seconds (default: no end).

        Returns {"machine": the machine's ID, "machine_file": the certificate}."""
        request = json.loads(settings["request"])
        if request.get("format") != "quellfern-keygen-activation/1":
            raise ValueError("not a Keygen activation request")
        with self.state.lock:
            record = self._license_arg({"license": request["license_key"]})
            if record.account_id != request["account"] or record.product_id != request["product"]:
                raise ValueError("the request names another account or product than its licence")
            machine = next((candidate for candidate in self.state.machines.values()
                            if candidate.license_id == record.id and candidate.fingerprint == request["fingerprint"]),
                           None)
            if machine is None:
                now = self.clock.now()
                machine = Machine(id=new_id(), account_id=record.account_id, license_id=record.id,
                                  fingerprint=request["fingerprint"], created=now, updated=now,
                                  platform=request.get("platform"), hostname=request.get("hostname"),
                                  cores=request.get("cores"), ip=None, last_heartbeat=None)
                self.state.machines[machine.id] = machine
            document = self._machine_check_out(machine, settings.get("ttl"), ["license", "license.entitlements"],
                                               bool(settings.get("encrypt", True)))
            return {"machine": machine.id, "machine_file": document["data"]["attributes"]["certificate"]}

    def portal_deactivate(self, settings: dict[str, Any]) -> dict[str, Any]:
        """Deactivates the machine a deactivation request ("request": its text) names,
        by its ID or else by its fingerprint. Returns {"machine": the ID removed}."""
        request = json.loads(settings["request"])
        if request.get("format") != "quellfern-keygen-deactivation/1":
            raise ValueError("not a Keygen deactivation request")
        with self.state.lock:
            machine = self.state.machines.get(request.get("machine") or "") or next(
                (candidate for candidate in self.state.machines.values()
                 if candidate.license_id == request["license"] and candidate.fingerprint == request["fingerprint"]),
                None)
            if machine is None:
                raise KeyError("no such machine")
            del self.state.machines[machine.id]
            return {"machine": machine.id}

    def update_license(self, settings: dict[str, Any]) -> dict[str, Any]:
        with self.state.lock:
            record = self._license_arg(settings)
            self._apply_policy_settings(record.policy, settings)
            if "expiry" in settings:
                record.expiry = parse_instant(settings["expiry"])
            if "metadata" in settings:
                record.metadata = dict(settings["metadata"] or {})
            if "suspended" in settings:
                record.suspended = bool(settings["suspended"])
            if "name" in settings:
                record.name = settings["name"]
            if "entitlements" in settings:
                record.entitlements = list(settings["entitlements"] or [])
            if "policyEntitlements" in settings:
                record.policy.entitlements = list(settings["policyEntitlements"] or [])
            if "uses" in settings:
                record.uses = int(settings["uses"])
            if "maxUses" in settings:
                record.max_uses = settings["maxUses"]
            record.updated = self.clock.now()
            return documents.license_resource(self.state, record)

    def delete_license(self, settings: dict[str, Any]) -> dict[str, Any]:
        with self.state.lock:
            record = self._license_arg(settings)
            del self.state.licenses[record.id]
            self.state.policies.pop(record.policy.id, None)
            for machine in self.state.machines_of(record.id):
                del self.state.machines[machine.id]
            for token in self.state.tokens_of(record.id):
                del self.state.tokens[token.id]
            return {"deleted": record.id}

    def delete_machine(self, settings: dict[str, Any]) -> dict[str, Any]:
        with self.state.lock:
            identifier = settings.get("machine")
            machine = self.state.machines.get(identifier) or next(
                (candidate for candidate in self.state.machines.values() if candidate.fingerprint == identifier), None)
            if machine is None:
                raise KeyError(f"no machine {identifier!r}")
            del self.state.machines[machine.id]
            return {"deleted": machine.id}

    def control_clock(self, settings: dict[str, Any]) -> dict[str, Any]:
        if settings.get("reset"):
            self.clock.reset()
        elif "set" in settings:
            instant = parse_instant(settings["set"])
            assert instant is not None
            self.clock.set(instant)
        elif "advance" in settings:
            self.clock.advance(float(settings["advance"]))
        return {"now": documents.format_instant(self.clock.now())}

    def fail(self, settings: dict[str, Any]) -> dict[str, Any]:
        """Makes matching requests answer with a scripted reply (status 503 by default)
        before the service looks at them. A scripted document with a meta that names no
        nonce echoes the request's nonce in it."""
        with self._failures_lock:
            if settings.get("clear"):
                self._failures.clear()
                return {"rules": 0}
            reply = {key: value for key, value in settings.items() if key not in ("path", "method", "times")}
            reply.setdefault("status", 503)
            if not any(key in reply for key in ("errors", "json", "body", "body_base64")):
                reply["json"] = {"errors": [{"title": "Service unavailable",
                                             "detail": "the stand-in was told to fail"}]}
            times = settings.get("times")
            self._failures.append(FailureRule(path=str(settings.get("path", "")), method=settings.get("method"),
                                              reply=reply, times=None if times is None else int(times)))
            return {"rules": len(self._failures)}

    def control_signing(self, settings: dict[str, Any]) -> dict[str, Any]:
        self.signing = Signing.from_control(settings, replay=True)
        return self.signing.to_json()

    def public_key(self, account_id: str | None = None) -> dict[str, str]:
        """The demo Ed25519 verify key of an account (the registry's first by default)."""
        raw = self.signer.public_key_bytes(account_id or next(iter(demo_signing.KEYGEN_ACCOUNT_KEYS)))
        return {"ed25519_hex": raw.hex(), "ed25519_base64": base64.b64encode(raw).decode()}

    def dump_state(self) -> dict[str, Any]:
        with self.state.lock:
            self.state.cull_dead_machines()
            return {
                "now": documents.format_instant(self.clock.now()),
                "public_key": self.public_key(),
                "licenses": [documents.license_resource(self.state, record)
                             for record in self.state.licenses.values()],
                "machines": [documents.machine_resource(self.state, machine)
                             for machine in self.state.machines.values()],
                "tokens": [documents.token_resource(token) | {"token": token.token}
                           for token in self.state.tokens.values()],
            }
