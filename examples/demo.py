"""The demo: local licence services, demo keys for every provider, and a licensed app.

    make demo                                 # the Quellfern flavour of the app
    bash scripts/demo.sh --provider keygen    # or keygen, licensespring, devolens

It starts the stand-in licence services (HTTPS on loopback, with a certificate
authority made for this run), puts demo licences into them, prints ready-to-paste
keys and files for each provider, and then runs examples/licensed_app.py against
them. Everything the demo installs lives under build/demo-home, never in your own
licence store. The services stop when the demo ends.
"""

from __future__ import annotations

import argparse
import base64
import importlib
import json
import os
import ssl
import subprocess
import sys
import urllib.request
import uuid
from pathlib import Path
from typing import Any

ROOT = Path(__file__).resolve().parents[1]
DEMO_HOME = ROOT / "build" / "demo-home"

# The demo registry's accounts (registry/demo.json).
KEYGEN_ACCOUNT = "5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11"
KEYGEN_PRODUCT = "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5"
QUELLFERN_ACCOUNT = "2b7c9d1e-3f4a-4b5c-8d6e-7f8091a2b3c4"
DEVOLENS_PRODUCT = 31415
LICENSESPRING_PRODUCT = "demo-studio"


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).decode()


def demo_signing() -> Any:
    """testing/demo_signing.py: signs with the demo keys, whose public halves the
    demo registry carries (they protect nothing)."""
    if str(ROOT) not in sys.path:
        sys.path.insert(0, str(ROOT))
    return importlib.import_module("testing.demo_signing")


def quellfern_key() -> str:
    payload = {
        "account": {"id": QUELLFERN_ACCOUNT},
        "product": {"id": "demo-studio", "name": "Demo Studio"},
        "user": {"id": "u-1", "name": "Ada Lovelace", "email": "ada@example.test"},
        "license": {"id": "QF-DEMO-0001", "created": "2026-01-01T00:00:00Z", "expiry": "2027-12-31T23:59:59Z"},
        "metadata": {"tier": "professional"},
    }
    signing = demo_signing()
    signed_part = "quellfernv1/" + b64url(json.dumps(payload).encode())
    return signed_part + "." + b64url(signing.sign_ed25519(signing.QUELLFERN, signed_part.encode()))


def keygen_signed_key() -> str:
    data = {
        "account": {"id": KEYGEN_ACCOUNT},
        "product": {"id": KEYGEN_PRODUCT},
        "license": {"id": str(uuid.uuid5(uuid.NAMESPACE_URL, "demo-signed")), "created": "2026-01-01T00:00:00Z",
                    "expiry": "2027-06-30T00:00:00Z"},
        "metadata": {"userName": "Grace Hopper", "userEmail": "grace@example.test", "tier": "team"},
    }
    signed_part = "key/" + b64url(json.dumps(data).encode())
    return signed_part + "." + b64url(demo_signing().sign_keygen(KEYGEN_ACCOUNT, signed_part.encode()))


def devolens_file(directory: Path) -> Path:
    document = {
        "ProductId": DEVOLENS_PRODUCT, "ID": 1, "Key": "DVLNS-DEMO-KEY", "Created": 1767225600,
        "Expires": 1830297600, "Notes": "Demo activation", "Block": False, "GlobalId": 424242,
        "MaxNoOfMachines": 3, "SignDate": 1767225600,
        "Customer": {"Name": "Demo Customer", "Email": "customer@example.test"}, "ActivatedMachines": [],
    }
    signing = demo_signing()
    licence = json.dumps(document).encode()
    signature = signing.sign_rsa_pkcs1(signing.DEVOLENS, licence)
    text = json.dumps({"licenseKey": base64.b64encode(licence).decode(),
                       "signature": base64.b64encode(signature).decode()})
    path = directory / "devolens-activation.skm"
    path.write_text(text)
    return path


def encrypted_licence_file(standins: Any, files: Path) -> tuple[Path, str]:
    """A licence file checked out encrypted, as a connected device hands it to a
    machine without network, and the licence key that opens it."""
    licence = standins.control("keygen", "seed_license", {"maxMachines": 1,
                                                          "metadata": {"userName": "Grace Hopper"}})
    request = urllib.request.Request(
        f"{standins.urls['keygen']}/v1/accounts/{KEYGEN_ACCOUNT}/licenses/{licence['id']}/actions/check-out?encrypt=1",
        method="POST", headers={"Accept": "application/vnd.api+json", "Authorization": f"License {licence['key']}"})
    context = ssl.create_default_context(cafile=str(standins.ca_path))
    with urllib.request.urlopen(request, context=context, timeout=30) as answer:
        certificate = json.loads(answer.read())["data"]["attributes"]["certificate"]
    path = files / "keygen-encrypted.lic"
    path.write_text(certificate)
    return path, licence["key"]


def seed_services(standins: Any, files: Path) -> dict[str, list[tuple[str, str]]]:
    """Puts demo licences into the services; returns what to paste, per provider."""
    heartbeat = standins.control("keygen", "seed_license", {
        "requireHeartbeat": True, "heartbeatDuration": 3600, "maxMachines": 2,
        "metadata": {"userName": "Alan Turing", "userEmail": "alan@example.test", "tier": "studio"}})
    plain = standins.control("keygen", "seed_license", {"maxMachines": 1})
    standins.control("licensespring", "seed_license", {"key": "DEMO-STUD-IO00-0001"})
    refresh = standins.control("licensespring", "seed_license", {"key": "DEMO-STUD-IO00-0002", "active": False})
    refresh_file = files / "licensespring-refresh.lic"
    refresh_file.write_text(standins.control("licensespring", "refresh_file", {"key": refresh["key"]})["json"])
    encrypted_file, encrypted_key = encrypted_licence_file(standins, files)
    airgapped = (f"{encrypted_file}\n      with its key {encrypted_key}:\n"
                 f"      qlm.install(config, open(path).read(), license_key=\"{encrypted_key}\")")
    return {
        "keygen": [("online key (heartbeat, leases)", heartbeat["key"]), ("online key", plain["key"]),
                   ("signed key (offline)", keygen_signed_key()),
                   ("encrypted licence file (machines without network)", airgapped)],
        "quellfern": [("offline key", quellfern_key())],
        "licensespring": [("licence key", "DEMO-STUD-IO00-0001"), ("refresh file", str(refresh_file))],
        "devolens": [("activation file", str(devolens_file(files)))],
    }


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--provider", choices=["keygen", "quellfern", "licensespring", "devolens"],
                        default="quellfern")
    args = parser.parse_args()

    sys.path.insert(0, str(ROOT))
    standins_module = importlib.import_module("testing.standins")
    files = DEMO_HOME / "files"
    files.mkdir(parents=True, exist_ok=True)
    environment = dict(os.environ)
    environment.update({"HOME": str(DEMO_HOME), "XDG_DATA_HOME": str(DEMO_HOME / "data"),
                        "XDG_CACHE_HOME": str(DEMO_HOME / "cache")})
    for name in ("ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"):
        environment.pop(name, None)

    print("Starting the local licence services (HTTPS on 127.77.0.x) ...", flush=True)
    with standins_module.StandinsProcess.start(
            services=["keygen", "licensespring", "ip-primary", "ip-secondary"], admin="127.77.0.9:0") as standins:
        environment["SSL_CERT_FILE"] = str(standins.ca_path)
        keys = seed_services(standins, files)
        print("\nDemo licences you can paste into the menu (or put into $DEMO_STUDIO_LICENSE):")
        for provider, entries in keys.items():
            marker = "  <- this run" if provider == args.provider else ""
            print(f"\n  {provider}{marker}")
            for label, value in entries:
                print(f"    {label}:\n      {value}")
        print(f"\nLicences installed by the demo live under {DEMO_HOME.relative_to(ROOT)}; "
              "delete it to start over.")
        print(f"Running examples/licensed_app.py --provider {args.provider}\n", flush=True)
        app = [sys.executable, str(ROOT / "examples" / "licensed_app.py"), "--provider", args.provider]
        code = subprocess.call(app, env=environment)
        # The app exits 1 when it ends without a licence; for the demo that is a normal ending.
        return 0 if code in (0, 1) else code


if __name__ == "__main__":
    sys.exit(main())
