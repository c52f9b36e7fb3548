"""The demo: local license services, demo keys for every provider, and a licensed app.

    make demo                                 # the Quellfern flavour of the app
    bash scripts/demo.sh --provider keygen    # or keygen, licensespring, devolens

It starts the stand-in license services (HTTPS on loopback, with a certificate
authority made for this run), puts demo licenses into them, prints ready-to-paste
keys and files for each provider, and then runs examples/licensed_app.py against
them. Everything the demo installs lives under build/demo-home, never in your own
license store. The services stop when the demo ends.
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
from dataclasses import dataclass
from typing import Any

import quellfern_license_manager as qlm
from quellfern_license_manager import utils

ROOT = Path(__file__).resolve().parents[1]
DEMO_HOME = ROOT / "build" / "demo-home"

# The demo registry's accounts (registry/demo.json).
KEYGEN_ACCOUNT = "5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11"
KEYGEN_PRODUCT = "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5"
QUELLFERN_ACCOUNT = "2b7c9d1e-3f4a-4b5c-8d6e-7f8091a2b3c4"
DEVOLENS_PRODUCT = 31415
LICENSESPRING_PRODUCT = "demo-studio"
KEY_VARIABLE = "DEMO_STUDIO_LICENSE"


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
        "metadata": {"tier": "professional", "entitlements": ["PRO", "EXPORT"]},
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
        # F1 is the demo product's "PRO" flag (registry/demo.json names it).
        "F1": True, "F2": False, "F3": False, "F4": False, "F5": False, "F6": False, "F7": False, "F8": False,
    }
    signing = demo_signing()
    license = json.dumps(document).encode()
    signature = signing.sign_rsa_pkcs1(signing.DEVOLENS, license)
    text = json.dumps({"licenseKey": base64.b64encode(license).decode(),
                       "signature": base64.b64encode(signature).decode()})
    path = directory / "devolens-activation.skm"
    path.write_text(text)
    return path


def encrypted_license_file(standins: Any, files: Path) -> tuple[Path, str]:
    """A license file checked out encrypted, as a connected device hands it to a
    machine without network, and the license key that opens it."""
    license = standins.control("keygen", "seed_license", {"maxMachines": 1,
                                                          "metadata": {"userName": "Grace Hopper"}})
    request = urllib.request.Request(
        f"{standins.urls['keygen']}/v1/accounts/{KEYGEN_ACCOUNT}/licenses/{license['id']}/actions/check-out?encrypt=1",
        method="POST", headers={"Accept": "application/vnd.api+json", "Authorization": f"License {license['key']}"})
    context = ssl.create_default_context(cafile=str(standins.ca_path))
    with urllib.request.urlopen(request, context=context, timeout=30) as answer:
        certificate = json.loads(answer.read())["data"]["attributes"]["certificate"]
    path = files / "keygen-encrypted.lic"
    path.write_text(certificate)
    return path, license["key"]


def keygen_round_trip(standins: Any, files: Path) -> tuple[Path, str]:
    """The round trip of a machine without network, for Keygen: the activation
    request this machine hands over, carried out by the stand-in acting as the
    connected device (it activates this machine and checks out its machine file,
    encrypted), and the license key that opens the file here."""
    license = standins.control("keygen", "seed_license", {"maxMachines": 1,
                                                          "metadata": {"userName": "Katherine Johnson"}})
    config = qlm.LicenseConfig.keygen(account="quellfern-demo", product=KEYGEN_PRODUCT)
    request = qlm.activation_request(config, license["key"])
    (files / "keygen-activation-request.json").write_text(request)
    carried_out = standins.control("keygen", "portal_activate", {"request": request})
    path = files / "keygen-machine-file.lic"
    path.write_text(carried_out["machine_file"])
    return path, license["key"]


def licensespring_round_trip(standins: Any, files: Path, environment: dict[str, str] | None) -> Path:
    """The same round trip for LicenseSpring: this machine's offline activation
    request file, the stand-in acting as the vendor's portal, and the response
    file it answers with, which installs once on this machine. LicenseSpring
    remembers its requests under the data root, so the request is made with the
    demo's HOME, where the app installs the response (`environment`; none: this
    process's own)."""
    license = standins.control("licensespring", "seed_license", {"key": "DEMO-STUD-IO00-0003",
                                                                 "product_features": [{"code": "PRO"}]})
    config = qlm.LicenseConfig.licensespring(product_code=LICENSESPRING_PRODUCT)
    saved = {name: os.environ.get(name) for name in ("HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME")}
    if environment is not None:
        os.environ.update({name: environment[name] for name in saved})
    try:
        request = qlm.activation_request(config, license["key"])
    finally:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
    (files / "ls_activation.req").write_text(request)
    answered = standins.control("licensespring", "portal", {"request": request})
    if "response" not in answered:
        raise RuntimeError(f"the stand-in portal refused the demo's request: {answered.get('refused')}")
    path = files / "ls_activation.lic"
    path.write_text(answered["response"])
    return path


@dataclass
class DemoLicense:
    """One demo license as the demo prints it: `value` is a key to type into the
    menu, or the path of a file for its "Install a license file" entry. Items
    with a `note` go elsewhere than the menu, as the note says."""

    label: str
    value: str
    is_file: bool = False
    note: str | None = None
    # An encrypted file's license key: the menu asks for it after the path.
    license_key: str | None = None

    @property
    def for_menu(self) -> bool:
        return self.note is None


def seed_services(standins: Any, files: Path,
                  environment: dict[str, str] | None = None) -> dict[str, list[DemoLicense]]:
    """Puts demo licenses into the services; returns what to paste, per provider.
    `environment` holds the HOME the app runs with (none: this process's)."""
    heartbeat = standins.control("keygen", "seed_license", {
        "requireHeartbeat": True, "heartbeatDuration": 3600, "maxMachines": 2, "entitlements": ["PRO"],
        "metadata": {"userName": "Alan Turing", "userEmail": "alan@example.test", "tier": "studio"}})
    plain = standins.control("keygen", "seed_license", {"maxMachines": 1, "maxUses": 100})
    # EXPORTS is metered: the demo app counts one export each time it runs.
    features = [{"code": "PRO"}, {"code": "EXPORT", "expiry_date": "2027-12-31T23:59:59.000Z"},
                {"code": "EXPORTS", "feature_type": "consumption", "max_consumption": 100}]
    bare = standins.control("licensespring", "seed_license", {"key": "DEMO-STUD-IO00-0001",
                                                              "product_features": features})
    # A refresh file installs when its license is active for this machine: the
    # service checks it and installing activates nothing.
    exported = standins.control("licensespring", "seed_license", {
        "key": "DEMO-STUD-IO00-0002", "active": True, "hardware_id": utils.get_fingerprint(),
        "product_features": features})
    refresh_file = files / "licensespring-refresh.lic"
    refresh_file.write_text(standins.control("licensespring", "refresh_file", {"key": exported["key"]})["json"])
    encrypted_file, encrypted_key = encrypted_license_file(standins, files)
    machine_file, machine_key = keygen_round_trip(standins, files)
    activation_response = licensespring_round_trip(standins, files, environment)
    return {
        "keygen": [DemoLicense("online key (heartbeat, leases)", heartbeat["key"]),
                   DemoLicense("online key", plain["key"]),
                   DemoLicense("signed key (offline)", keygen_signed_key()),
                   DemoLicense("encrypted license file (machines without network)", str(encrypted_file), True,
                               license_key=encrypted_key),
                   DemoLicense("machine file of the round trip without network (activation_request, carried out "
                               "by the connected device)", str(machine_file), True, license_key=machine_key)],
        "quellfern": [DemoLicense("offline key", quellfern_key())],
        "licensespring": [DemoLicense("refresh file", str(refresh_file), True),
                          DemoLicense("offline activation response of the round trip without network "
                                      "(activation_request, answered by the portal; installs once)",
                                      str(activation_response), True),
                          DemoLicense("license key", bare["key"], note=f"in ${KEY_VARIABLE}: a bare key activates "
                                      "this machine when the app finds it; the menu installs refresh files only")],
        "devolens": [DemoLicense("activation file", str(devolens_file(files)), True)],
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

    print("Starting the local license services (HTTPS on 127.77.0.x) ...", flush=True)
    with standins_module.StandinsProcess.start(
            services=["keygen", "licensespring", "ip-primary", "ip-secondary"]) as standins:
        environment.update(standins.library_environment())
        keys = seed_services(standins, files, environment)
        print(f"\nDemo licenses for the menu (or for ${KEY_VARIABLE}):")
        for provider, entries in keys.items():
            marker = "  <- this run" if provider == args.provider else ""
            print(f"\n  {provider}{marker}")
            for entry in entries:
                where = " (a file: give its path to \"Install a license file\")" if entry.is_file else ""
                print(f"    {entry.label}{where}:\n      {entry.value}")
                if entry.license_key:
                    print(f"      its license key, which the menu asks for after the path: {entry.license_key}")
                if entry.note:
                    print(f"      not for the menu: {entry.note}")
        print(f"\nLicenses installed by the demo live under {DEMO_HOME.relative_to(ROOT)}; "
              "delete it to start over.")
        print(f"Running examples/licensed_app.py --provider {args.provider}\n", flush=True)
        app = [sys.executable, str(ROOT / "examples" / "licensed_app.py"), "--provider", args.provider]
        code = subprocess.call(app, env=environment)
        # The app exits 1 when it ends without a license; for the demo that is a normal ending.
        return 0 if code in (0, 1) else code


if __name__ == "__main__":
    sys.exit(main())
