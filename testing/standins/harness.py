"""Runs several stand-in services in one process, each on its own address with a
certificate from one throw-away CA, plus the admin endpoint that controls them.

    with Harness(["generic", "ip-primary"]) as harness:
        harness.ca_path          # hand to the client as SSL_CERT_FILE
        harness.moved            # {"127.77.0.3:8443": "127.77.0.3:40127"}: QLM_STANDIN_ADDRESSES
        harness["generic"].url   # https://127.77.0.9:40125
        harness["generic"].log   # the requests it received

Every service listens on a free port, so any number of harnesses run side by
side. Services that the compiled registry points at (the IP lookups, Keygen,
LicenseSpring) listen on the registry's host; the library (a test or demo build)
finds them through QLM_STANDIN_ADDRESSES, which maps each registry address to
the address actually taken. The others listen on 127.77.0.9. Any address may be
overridden; a service given its registry address is not moved.

Adding a service: subclass Service (answer in handle(), take settings in
configure(), forget state in reset()), enter it in SERVICES, and when the
registry names its address, read that address in registry_addresses().
"""

from __future__ import annotations

import json
import urllib.parse
from pathlib import Path
from typing import Callable

from .admin import AdminService
from .generic import GenericService
from .ip_lookup import PrimaryIpLookup, SecondaryIpLookup
from .keygen import KeygenService
from .licensespring import LicenseSpringService
from .proxy import ProxyService
from .service import Service
from .tls import CertificateAuthority

REPOSITORY_ROOT = Path(__file__).resolve().parents[2]
DEFAULT_REGISTRY = REPOSITORY_ROOT / "registry" / "demo.json"
DEFAULT_ADMIN_ADDRESS = ("127.77.0.9", 0)

Address = tuple[str, int]


def _address_of(url: str) -> Address:
    parts = urllib.parse.urlsplit(url)
    return parts.hostname or "127.0.0.1", parts.port or 443


def registry_addresses(registry_path: Path = DEFAULT_REGISTRY) -> dict[str, Address]:
    """Where the registry sends the library: the stand-ins must listen there."""
    registry = json.loads(Path(registry_path).read_text())
    primary, secondary = registry["ip_lookup_urls"]
    addresses = {"ip-primary": _address_of(primary), "ip-secondary": _address_of(secondary)}
    # One Keygen stand-in serves every account; it listens where the first row points.
    if registry.get("keygen"):
        addresses["keygen"] = _address_of(registry["keygen"][0]["api_base"])
    if registry.get("licensespring_api_base"):
        addresses["licensespring"] = _address_of(registry["licensespring_api_base"])
    return addresses


# name -> (default address or None for the registry's host, factory)
SERVICES: dict[str, tuple[Address | None, Callable[[Address], Service]]] = {
    "generic": (("127.77.0.9", 0), GenericService),
    "proxy": (("127.77.0.9", 0), ProxyService),
    "ip-primary": (None, PrimaryIpLookup),
    "ip-secondary": (None, SecondaryIpLookup),
    "keygen": (None, KeygenService),
    "licensespring": (None, LicenseSpringService),
}


class Harness:
    def __init__(self, names: list[str] | None = None, addresses: dict[str, Address] | None = None,
                 registry_path: Path = DEFAULT_REGISTRY, admin_address: Address | None = DEFAULT_ADMIN_ADDRESS) -> None:
        names = list(SERVICES) if names is None else names
        unknown = [name for name in names if name not in SERVICES]
        if unknown:
            raise ValueError(f"unknown stand-in service(s): {', '.join(unknown)}; known: {', '.join(SERVICES)}")
        self.registry_addresses = registry_addresses(registry_path)
        chosen: dict[str, Address] = {name: (host, 0) for name, (host, _) in self.registry_addresses.items()}
        chosen.update(addresses or {})
        self.services: dict[str, Service] = {}
        for name in names:
            default, factory = SERVICES[name]
            address = chosen.get(name) or default
            assert address is not None, name
            self.services[name] = factory(address)
            if hasattr(self.services[name], "load_registry"):
                self.services[name].load_registry(registry_path)
        self.admin = AdminService(admin_address, lambda: self.services) if admin_address else None
        self.ca: CertificateAuthority | None = None

    @property
    def ca_path(self) -> Path:
        assert self.ca is not None, "the harness is not running"
        return self.ca.ca_path

    @property
    def moved(self) -> dict[str, str]:
        """Registry address -> the address its running stand-in took, as "host:port",
        for every service not listening on its registry address."""
        moved = {}
        for name, service in self.services.items():
            if name in self.registry_addresses and tuple(service.address) != self.registry_addresses[name]:
                moved["%s:%d" % self.registry_addresses[name]] = "%s:%d" % tuple(service.address)
        return moved

    def __getitem__(self, name: str) -> Service:
        return self.services[name]

    def start(self) -> Harness:
        self.ca = CertificateAuthority()
        try:
            for service in [*self.services.values(), *([self.admin] if self.admin else [])]:
                host = service.address[0]
                tls = self.ca.server_context(service.name, [host, "localhost"]) if service.scheme == "https" else None
                service.start(tls)
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self) -> None:
        for service in [*self.services.values(), *([self.admin] if self.admin else [])]:
            service.stop()
        if self.ca is not None:
            self.ca.close()
            self.ca = None

    def reset(self) -> None:
        for service in self.services.values():
            service.reset()

    def __enter__(self) -> Harness:
        return self.start()

    def __exit__(self, *exc_info: object) -> None:
        self.stop()
