"""Keygen's JSON:API documents for the stand-in's records, its error documents,
and the signed licence and machine files that check-outs return.

A check-out certificate is

    -----BEGIN MACHINE FILE-----            (or LICENSE FILE)
    <Base64 of {"enc": ..., "sig": ..., "alg": "base64+ed25519"}, 76 columns>
    -----END MACHINE FILE-----

where "enc" is the Base64 of the document ({"meta", "data", "included"}) and
"sig" the Ed25519 signature over "machine/" (or "license/") followed by "enc".
An encrypted check-out ("encrypt=1") has "alg": "aes-256-gcm+ed25519" and as
"enc" the Base64 ciphertext, IV and tag joined by ".": AES-256-GCM without
associated data under the SHA-256 of the licence key (licence files) or of the
licence key followed by the machine's fingerprint (machine files).
"""

from __future__ import annotations

import base64
import datetime
import hashlib
import json
import os
import textwrap
from typing import Any

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from .. import demo_signing

from .keygen_model import (
    KeygenState,
    License,
    Machine,
    Token,
    Validation,
    format_instant,
    heartbeat_status,
    next_heartbeat,
)

MEDIA_TYPE = "application/vnd.api+json; charset=utf-8"


def _link(kind: str, record_id: str | None, account_id: str, path: str) -> dict[str, Any]:
    data = None if record_id is None else {"type": kind, "id": record_id}
    return {"links": {"related": f"/v1/accounts/{account_id}{path}"}, "data": data}


def license_resource(state: KeygenState, license: License) -> dict[str, Any]:
    account = license.account_id
    machines = state.machines_of(license.id)
    policy = license.policy
    return {
        "id": license.id,
        "type": "licenses",
        "attributes": {
            "name": license.name,
            "key": license.key,
            "expiry": format_instant(license.expiry),
            "status": _license_status(state, license),
            "uses": 0,
            "suspended": license.suspended,
            "scheme": None,
            "encrypted": False,
            "strict": policy.strict,
            "floating": policy.floating,
            "protected": False,
            "version": None,
            "platforms": None,
            "maxMachines": license.max_machines,
            "maxProcesses": None,
            "maxUsers": None,
            "maxCores": None,
            "maxUses": None,
            "requireHeartbeat": policy.require_heartbeat,
            "requireCheckIn": False,
            "lastValidated": format_instant(license.last_validated),
            "lastCheckIn": None,
            "nextCheckIn": None,
            "lastCheckOut": format_instant(license.last_check_out),
            "metadata": license.metadata,
            "created": format_instant(license.created),
            "updated": format_instant(license.updated),
        },
        "relationships": {
            "account": _link("accounts", account, account, ""),
            "environment": _link("environments", None, account, f"/licenses/{license.id}/environment"),
            "product": _link("products", license.product_id, account, f"/licenses/{license.id}/product"),
            "policy": _link("policies", policy.id, account, f"/licenses/{license.id}/policy"),
            "group": _link("groups", None, account, f"/licenses/{license.id}/group"),
            "owner": _link("users", None, account, f"/licenses/{license.id}/owner"),
            "machines": {"links": {"related": f"/v1/accounts/{account}/licenses/{license.id}/machines"},
                         "meta": {"cores": sum(machine.cores or 0 for machine in machines),
                                  "count": len(machines)}},
            "tokens": {"links": {"related": f"/v1/accounts/{account}/licenses/{license.id}/tokens"}},
        },
        "links": {"self": f"/v1/accounts/{account}/licenses/{license.id}"},
    }


def _license_status(state: KeygenState, license: License) -> str:
    now = state.clock.now()
    if license.suspended:
        return "SUSPENDED"
    if license.expiry is not None:
        if license.expiry <= now:
            return "EXPIRED"
        if license.expiry <= now + datetime.timedelta(days=3):
            return "EXPIRING"
    return "ACTIVE"


def machine_resource(state: KeygenState, machine: Machine) -> dict[str, Any]:
    account = machine.account_id
    license = state.licenses[machine.license_id]
    policy = license.policy
    now = state.clock.now()
    return {
        "id": machine.id,
        "type": "machines",
        "attributes": {
            "fingerprint": machine.fingerprint,
            "cores": machine.cores,
            "ip": machine.ip,
            "hostname": machine.hostname,
            "platform": machine.platform,
            "name": machine.name,
            "requireHeartbeat": policy.require_heartbeat,
            "heartbeatStatus": heartbeat_status(machine, policy, now),
            "heartbeatDuration": policy.effective_heartbeat_duration,
            "lastHeartbeat": format_instant(machine.last_heartbeat),
            "nextHeartbeat": format_instant(next_heartbeat(machine, policy)),
            "lastCheckOut": format_instant(machine.last_check_out),
            "maxProcesses": None,
            "metadata": machine.metadata,
            "created": format_instant(machine.created),
            "updated": format_instant(machine.updated),
        },
        "relationships": {
            "account": _link("accounts", account, account, ""),
            "environment": _link("environments", None, account, f"/machines/{machine.id}/environment"),
            "product": _link("products", license.product_id, account, f"/machines/{machine.id}/product"),
            "license": _link("licenses", license.id, account, f"/machines/{machine.id}/license"),
            "owner": _link("users", None, account, f"/machines/{machine.id}/owner"),
            "group": _link("groups", None, account, f"/machines/{machine.id}/group"),
        },
        "links": {"self": f"/v1/accounts/{account}/machines/{machine.id}"},
    }


def token_resource(token: Token) -> dict[str, Any]:
    account = token.account_id
    return {
        "id": token.id,
        "type": "tokens",
        "attributes": {
            "kind": "activation-token",
            "token": None,
            "expiry": format_instant(token.expiry),
            "name": None,
            "permissions": ["license.validate", "license.read", "machine.create", "machine.delete",
                            "machine.read", "machine.heartbeat.ping", "machine.check-out"],
            "maxActivations": token.max_activations,
            "activations": token.activations,
            "maxDeactivations": token.max_deactivations,
            "deactivations": token.deactivations,
            "created": format_instant(token.created),
            "updated": format_instant(token.created),
        },
        "relationships": {
            "account": _link("accounts", account, account, ""),
            "bearer": _link("licenses", token.license_id, account, f"/licenses/{token.license_id}"),
        },
        "links": {"self": f"/v1/accounts/{account}/tokens/{token.id}"},
    }


def product_resource(state: KeygenState, product_id: str, account_id: str) -> dict[str, Any]:
    product = state.product(product_id)
    return {"id": product_id, "type": "products",
            "attributes": {"name": product.name if product else None, "metadata": {}},
            "relationships": {"account": _link("accounts", account_id, account_id, "")},
            "links": {"self": f"/v1/accounts/{account_id}/products/{product_id}"}}


def validation_document(state: KeygenState, license: License | None, result: Validation,
                        scope: dict[str, Any], nonce: Any = None) -> dict[str, Any]:
    meta: dict[str, Any] = {"ts": format_instant(state.clock.now()), "valid": result.valid,
                            "detail": result.detail, "code": result.code}
    if nonce is not None:
        meta["nonce"] = nonce
    if scope:
        meta["scope"] = scope
    return {"meta": meta, "data": license_resource(state, license) if license is not None else None}


def error_document(*errors: dict[str, Any]) -> dict[str, Any]:
    return {"errors": list(errors)}


def error(title: str, detail: str, code: str | None = None, pointer: str | None = None,
          parameter: str | None = None) -> dict[str, Any]:
    entry: dict[str, Any] = {"title": title, "detail": detail}
    if code is not None:
        entry["code"] = code
    if pointer is not None:
        entry["source"] = {"pointer": pointer}
    elif parameter is not None:
        entry["source"] = {"parameter": parameter}
    return entry


class CertificateSigner:
    """Signs check-out documents with the demo Ed25519 key of the licence's account."""

    def public_key_bytes(self, account_id: str) -> bytes:
        return bytes.fromhex(demo_signing.public_form(demo_signing.KEYGEN_ACCOUNT_KEYS[account_id]))

    def certificate(self, kind: str, document: dict[str, Any], account_id: str, secret: str | None = None) -> str:
        """kind "license" or "machine": the armoured file text; encrypted under
        the SHA-256 of `secret` when one is given."""
        plaintext = json.dumps(document, separators=(",", ":")).encode()
        if secret is None:
            encoded, alg = base64.b64encode(plaintext).decode(), "base64+ed25519"
        else:
            iv = os.urandom(12)
            sealed = AESGCM(hashlib.sha256(secret.encode()).digest()).encrypt(iv, plaintext, None)
            ciphertext, tag = sealed[:-16], sealed[-16:]
            encoded = ".".join(base64.b64encode(part).decode() for part in (ciphertext, iv, tag))
            alg = "aes-256-gcm+ed25519"
        signature = demo_signing.sign_keygen(account_id, f"{kind}/{encoded}".encode())
        envelope = {"enc": encoded, "sig": base64.b64encode(signature).decode(), "alg": alg}
        body = base64.b64encode(json.dumps(envelope, separators=(",", ":")).encode()).decode()
        label = "LICENSE FILE" if kind == "license" else "MACHINE FILE"
        return f"-----BEGIN {label}-----\n" + "\n".join(textwrap.wrap(body, 76)) + f"\n-----END {label}-----\n"


def check_out_document(certificate: str, kind: str, record_id: str, account_id: str,
                       issued: datetime.datetime, expiry: datetime.datetime | None, ttl: int | None,
                       relationships: dict[str, Any]) -> dict[str, Any]:
    """The answer of a check-out: a "license-files" or "machine-files" resource."""
    return {
        "data": {
            "id": record_id,
            "type": f"{kind}-files",
            "attributes": {"certificate": certificate, "ttl": ttl, "expiry": format_instant(expiry),
                           "issued": format_instant(issued)},
            "relationships": {"account": _link("accounts", account_id, account_id, ""), **relationships},
        }
    }
