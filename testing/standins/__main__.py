"""Runs the stand-in services until stopped.

    python3 -m testing.standins [--services generic,ip-primary,...]
                                [--address generic=127.77.0.9:0] [--admin 127.77.0.9:0]
                                [--watch-stdin]

Every service takes a free port unless --address says otherwise. Once every
service listens it prints, one per line,

    ca <path of the CA certificate>
    service <name> <base URL>
    moved <registry address> <address taken>    (see Harness.moved)
    admin <base URL>
    ready

and then serves until SIGTERM, SIGINT, or (with --watch-stdin) the end of its
standard input, which lets a parent that dies take the services with it.
"""

from __future__ import annotations

import argparse
import signal
import sys
import threading
from pathlib import Path

from .harness import DEFAULT_ADMIN_ADDRESS, DEFAULT_REGISTRY, SERVICES, Harness


def _address(text: str) -> tuple[str, int]:
    host, _, port = text.rpartition(":")
    if not host or not port.isdigit():
        raise argparse.ArgumentTypeError(f"expected HOST:PORT, got {text!r}")
    return host, int(port)


def _named_address(text: str) -> tuple[str, tuple[str, int]]:
    name, _, address = text.partition("=")
    if name not in SERVICES:
        raise argparse.ArgumentTypeError(f"unknown service {name!r}")
    return name, _address(address)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m testing.standins", description=__doc__.split("\n\n")[0])
    parser.add_argument("--services", default=",".join(SERVICES),
                        help=f"comma-separated services to run (default: all of {', '.join(SERVICES)})")
    parser.add_argument("--address", type=_named_address, action="append", default=[],
                        help="NAME=HOST:PORT, overriding a service's address (port 0: any free port)")
    parser.add_argument("--admin", type=_address, default=DEFAULT_ADMIN_ADDRESS, help="admin endpoint HOST:PORT")
    parser.add_argument("--registry", type=Path, default=DEFAULT_REGISTRY, help="registry the addresses come from")
    parser.add_argument("--watch-stdin", action="store_true", help="exit when standard input closes")
    args = parser.parse_args(argv)

    names = [name for name in args.services.split(",") if name]
    harness = Harness(names, dict(args.address), registry_path=args.registry, admin_address=args.admin)
    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())
    if args.watch_stdin:
        threading.Thread(target=lambda: (sys.stdin.buffer.read(), stop.set()), daemon=True).start()

    with harness:
        print(f"ca {harness.ca_path}")
        for name, service in harness.services.items():
            print(f"service {name} {service.url}")
        for registry_address, address in harness.moved.items():
            print(f"moved {registry_address} {address}")
        if harness.admin is not None:
            print(f"admin {harness.admin.url}")
        print("ready", flush=True)
        while not stop.wait(1.0):
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
