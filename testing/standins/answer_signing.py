"""How the Keygen and LicenseSpring stand-ins sign their answers, and the ways a
test can make them sign badly.

Keygen signs every answer with the account's Ed25519 key over
  (request-target): <method> <target>\\nhost: <Host>\\ndate: <Date>\\ndigest: <Digest>
and sends Date, Digest and Keygen-Signature. LicenseSpring signs the body's bytes
with RSASSA-PKCS1-v1_5 / SHA-256 and sends the Base64 signature as LicenseSignature.

The control command "signing" of both stand-ins takes
  {"mode": "genuine" | "unsigned" | "wrong-key" | "replay", "age": seconds}
  genuine    the vendor's key signs (the default)
  unsigned   no signature header at all
  wrong-key  another demo key signs, as a service that is not the vendor's would
  replay     (Keygen) a genuine answer signed "age" seconds ago (default 1800), as
             a recorded answer played back later would be
and answers with the settings now in force.
"""

from __future__ import annotations

import base64
import email.utils
import hashlib
import time
from dataclasses import asdict, dataclass
from typing import Any

from .. import demo_signing

MODES = ("genuine", "unsigned", "wrong-key", "replay")
DEFAULT_REPLAY_AGE = 1800
SIGNED_COMPONENTS = "(request-target) host date digest"
# Keys that are not the vendor's, for "wrong-key".
FOREIGN_ED25519_KEY = demo_signing.QUELLFERN
FOREIGN_RSA_KEY = demo_signing.DEVOLENS


@dataclass
class Signing:
    mode: str = "genuine"
    age: float = 0.0

    @classmethod
    def from_control(cls, arguments: dict[str, Any], replay: bool) -> Signing:
        mode = arguments.get("mode", "genuine")
        if mode not in MODES or (mode == "replay" and not replay):
            allowed = MODES if replay else tuple(m for m in MODES if m != "replay")
            raise ValueError(f"a signing mode is one of {', '.join(allowed)}")
        age = float(arguments.get("age", DEFAULT_REPLAY_AGE if mode == "replay" else 0))
        return cls(mode, age if mode == "replay" else 0.0)

    def to_json(self) -> dict[str, Any]:
        return asdict(self)


def body_digest(body: bytes) -> str:
    return "sha-256=" + base64.b64encode(hashlib.sha256(body).digest()).decode()


def keygen_headers(signing: Signing, account_id: str, method: str, target: str, host: str,
                   body: bytes) -> list[tuple[str, str]]:
    """Date, Digest and (unless unsigned) Keygen-Signature for an answer."""
    date = email.utils.formatdate(time.time() - signing.age, usegmt=True)
    digest = body_digest(body)
    headers = [("Date", date), ("Digest", digest)]
    if signing.mode == "unsigned":
        return headers
    message = f"(request-target): {method.lower()} {target}\nhost: {host}\ndate: {date}\ndigest: {digest}".encode()
    if signing.mode == "wrong-key":
        signature = demo_signing.sign_ed25519(FOREIGN_ED25519_KEY, message)
    else:
        key = demo_signing.KEYGEN_ACCOUNT_KEYS.get(account_id, demo_signing.KEYGEN_LABS)
        signature = demo_signing.sign_ed25519(key, message)
    value = (f'keyid="{account_id}", algorithm="ed25519", signature="{base64.b64encode(signature).decode()}", '
             f'headers="{SIGNED_COMPONENTS}"')
    return [*headers, ("Keygen-Signature", value)]


def licensespring_headers(signing: Signing, body: bytes) -> list[tuple[str, str]]:
    """LicenseSignature for an answer, unless unsigned."""
    if signing.mode == "unsigned":
        return []
    key = FOREIGN_RSA_KEY if signing.mode == "wrong-key" else demo_signing.LICENSESPRING
    return [("LicenseSignature", base64.b64encode(demo_signing.sign_rsa_pkcs1(key, body)).decode())]
