"""Signing with the demo keys in testing/demo_keys (they protect nothing).

The stand-ins, the demo and the tests issue licences with these keys, so every
fixture carries a genuine signature that the library checks against the public
halves in registry/demo.json. Run as a module to print those public forms.
"""

from __future__ import annotations

import base64
import functools
import json
import pathlib
import sys
from typing import Any

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ed25519, padding, rsa
from cryptography.hazmat.primitives.asymmetric.types import PrivateKeyTypes

KEY_DIR = pathlib.Path(__file__).resolve().parent / "demo_keys"

# Which demo key signs for which registry entry.
KEYGEN_LABS = "keygen-demo-labs"
KEYGEN_LEGACY = "keygen-demo-legacy"
KEYGEN_TOOLS = "keygen-demo-tools"
KEYGEN_TOOLS_RSA = "keygen-demo-tools-rsa"
QUELLFERN = "quellfern-demo"
QUELLFERN_RETIRED = "quellfern-demo-retired"
DEVOLENS = "devolens-demo"
LICENSESPRING = "licensespring-demo"

# Keygen account ID -> the demo key that signs for it.
KEYGEN_ACCOUNT_KEYS = {
    "5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11": KEYGEN_LABS,
    "7e6d5c4b-3a29-4180-9f8e-7d6c5b4a3921": KEYGEN_LEGACY,
    "c4d5e6f7-0819-4a2b-8c3d-4e5f60718293": KEYGEN_TOOLS,
}


@functools.cache
def private_key(name: str) -> PrivateKeyTypes:
    return serialization.load_pem_private_key((KEY_DIR / f"{name}.pem").read_bytes(), password=None)


def sign_ed25519(name: str, message: bytes) -> bytes:
    key = private_key(name)
    assert isinstance(key, ed25519.Ed25519PrivateKey), name
    return key.sign(message)


def sign_rsa_pkcs1(name: str, message: bytes) -> bytes:
    key = private_key(name)
    assert isinstance(key, rsa.RSAPrivateKey), name
    return key.sign(message, padding.PKCS1v15(), hashes.SHA256())


def sign_rsa_pss(name: str, message: bytes) -> bytes:
    key = private_key(name)
    assert isinstance(key, rsa.RSAPrivateKey), name
    pss = padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=padding.PSS.MAX_LENGTH)
    return key.sign(message, pss, hashes.SHA256())


def sign_keygen(account_id: str, message: bytes) -> bytes:
    """Ed25519 signature of a Keygen account's demo key."""
    return sign_ed25519(KEYGEN_ACCOUNT_KEYS[account_id], message)


def licensespring_signing_text(document: dict[str, Any]) -> bytes:
    """What a refresh file's "license_signature_v2" covers: the document without
    that member, compact, members in order, non-ASCII text unescaped."""
    rest = {k: v for k, v in document.items() if k != "license_signature_v2"}
    return json.dumps(rest, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def sign_licensespring_document(document: dict[str, Any]) -> dict[str, Any]:
    """The document with a genuine "license_signature_v2" appended (or replaced)."""
    signature = sign_rsa_pkcs1(LICENSESPRING, licensespring_signing_text(document))
    signed = {k: v for k, v in document.items() if k != "license_signature_v2"}
    signed["license_signature_v2"] = base64.b64encode(signature).decode("ascii")
    return signed


def public_form(name: str) -> str:
    """The public half as the registry writes it."""
    public = private_key(name).public_key()
    if isinstance(public, ed25519.Ed25519PublicKey):
        return public.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw).hex()
    assert isinstance(public, rsa.RSAPublicKey), name
    if name == DEVOLENS:
        numbers = public.public_numbers()

        def b64(value: int) -> str:
            return base64.b64encode(value.to_bytes((value.bit_length() + 7) // 8, "big")).decode()

        return f"<RSAKeyValue><Modulus>{b64(numbers.n)}</Modulus><Exponent>{b64(numbers.e)}</Exponent></RSAKeyValue>"
    return public.public_bytes(serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo).decode()


if __name__ == "__main__":
    names = sys.argv[1:] or sorted(p.stem for p in KEY_DIR.glob("*.pem"))
    for name in names:
        print(f"{name}: {json.dumps(public_form(name))}")
