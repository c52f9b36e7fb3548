"""Offline licences for the tests, genuinely signed with the demo keys.

A Quellfern key is ``quellfernv1/<base64url(payload JSON)>.<base64url(signature)>``
with canonical "=" padding, the signature Ed25519 over everything before the
"." with the demo Quellfern account's key. Keygen signed keys and Devolens
activation files are made here too. Pass ``signature=`` to put other bytes in
place of the genuine signature.
"""

from __future__ import annotations

import base64
import json
import sys
from pathlib import Path
from typing import Any

_REPOSITORY_ROOT = Path(__file__).resolve().parents[2]
if str(_REPOSITORY_ROOT) not in sys.path:
    sys.path.insert(0, str(_REPOSITORY_ROOT))

from testing import demo_signing  # noqa: E402

QUELLFERN_ACCOUNT_ID = "2b7c9d1e-3f4a-4b5c-8d6e-7f8091a2b3c4"
QUELLFERN_ACCOUNT_ALIAS = "quellfern-demo"
QUELLFERN_PRODUCT_ID = "demo-studio"

DEFAULT_LICENSE_ID = "lic-0001"
DEFAULT_CREATED = "2024-06-01T12:00:00Z"

# Pass as a member's value to leave that member out of the payload.
OMIT = object()


def b64url(data: bytes) -> str:
    """URL-safe Base64 with canonical padding, as the key format wants it."""
    return base64.urlsafe_b64encode(data).decode("ascii")


def quellfern_payload(*, license_id: str = DEFAULT_LICENSE_ID, **members: Any) -> dict[str, Any]:
    """The payload document: the demo account, the demo product and a licence
    created at DEFAULT_CREATED, with `members` replacing or adding top-level
    members (OMIT removes one). Member order is kept as given."""
    payload: dict[str, Any] = {
        "account": {"id": QUELLFERN_ACCOUNT_ID},
        "product": {"id": QUELLFERN_PRODUCT_ID},
        "license": {"id": license_id, "created": DEFAULT_CREATED},
    }
    for name, value in members.items():
        if value is OMIT:
            payload.pop(name, None)
        else:
            payload[name] = value
    return payload


def encode_quellfern_key(
    payload: dict[str, Any] | str | bytes,
    *,
    prefix: str = "quellfernv1/",
    signature: bytes | None = None,
    signer: str = demo_signing.QUELLFERN,
) -> str:
    """Encodes a payload (a dict, or the document's exact text) as a key signed
    by `signer` (a demo key name), or carrying `signature` instead."""
    if isinstance(payload, dict):
        document = json.dumps(payload, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    elif isinstance(payload, str):
        document = payload.encode("utf-8")
    else:
        document = payload
    signed_part = f"{prefix}{b64url(document)}"
    if signature is None:
        signature = demo_signing.sign_ed25519(signer, signed_part.encode("ascii"))
    return f"{signed_part}.{b64url(signature)}"


def make_quellfern_key(
    *,
    license_id: str = DEFAULT_LICENSE_ID,
    prefix: str = "quellfernv1/",
    signature: bytes | None = None,
    **members: Any,
) -> str:
    """A key for the demo account and product; see quellfern_payload."""
    return encode_quellfern_key(
        quellfern_payload(license_id=license_id, **members), prefix=prefix, signature=signature
    )


def make_keygen_signed_key(dataset: dict[str, Any], *, signature: bytes | None = None) -> str:
    """``key/<base64url dataset>.<base64url signature>``, signed with the demo key
    of the Keygen account the dataset names."""
    signed_part = f"key/{b64url(json.dumps(dataset).encode())}"
    if signature is None:
        signature = demo_signing.sign_keygen(dataset["account"]["id"], signed_part.encode("ascii"))
    return f"{signed_part}.{b64url(signature)}"


def make_devolens_file(license: dict[str, Any] | str, *, signature: bytes | None = None) -> str:
    """An activation file: the licence JSON (a dict, or its exact text) signed
    with the demo Devolens key."""
    document = (license if isinstance(license, str) else json.dumps(license)).encode("utf-8")
    if signature is None:
        signature = demo_signing.sign_rsa_pkcs1(demo_signing.DEVOLENS, document)
    return json.dumps({"licenseKey": base64.b64encode(document).decode(), "signature": base64.b64encode(signature).decode()})
