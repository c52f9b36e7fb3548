"""pytest fixtures for the local stand-in services (testing/standins).

The services run in a child process for the whole session, so that the tests'
own threads and signals stay the tests' alone. Tests steer the child through
its admin endpoint (`StandinsProcess.route`, `.configure`, `.log`, `.reset`).

    def test_lookup_falls_back(standins):
        standins.route("ip-primary", "/json", {"status": 500})
        ...
        assert len(standins.log("ip-secondary")) == 1
"""

from __future__ import annotations

import json
import ssl
import sys
import urllib.request
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

_REPOSITORY_ROOT = Path(__file__).resolve().parents[2]
if str(_REPOSITORY_ROOT) not in sys.path:
    sys.path.insert(0, str(_REPOSITORY_ROOT))

from testing.standins import StandinsProcess  # noqa: E402

# The Keygen service's address as the demo registry names it.
KEYGEN_BASE = "https://127.77.0.1:8443"
# The demo registry's Keygen product.
KEYGEN_PRODUCT_ID = "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5"


class KeygenStandin:
    """The Keygen stand-in as a test sees it: its control commands, and licences
    seeded for the demo product unless told otherwise. Test files add what they read
    of its log."""

    def __init__(self, standins: StandinsProcess) -> None:
        self.standins = standins

    def control(self, command: str, **arguments: Any) -> Any:
        return self.standins.control("keygen", command, arguments)

    def seed(self, **settings: Any) -> dict[str, Any]:
        settings.setdefault("product", KEYGEN_PRODUCT_ID)
        return self.control("seed_license", **settings)


def keygen_check_out(standins: StandinsProcess, record: dict[str, Any], path: str, query: str = "") -> str:
    """The certificate of a check-out made directly at the Keygen stand-in with the
    licence's own key, as a vendor or a connected device would hand it over:
    `path` is "licenses/<id>" or "machines/<id>" below the account."""
    target = f"{KEYGEN_BASE}/v1/accounts/{record['account']}/{path}/actions/check-out" + (f"?{query}" if query else "")
    request = urllib.request.Request(
        standins.direct_url(target), method="POST",
        headers={"Accept": "application/vnd.api+json", "Authorization": f"License {record['key']}"})
    context = ssl.create_default_context(cafile=str(standins.ca_path))
    with urllib.request.urlopen(request, context=context, timeout=30) as answer:
        return str(json.loads(answer.read())["data"]["attributes"]["certificate"])


_PROXY_VARIABLES = ("ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                    "NO_PROXY", "no_proxy")


@pytest.fixture(scope="session")
def standins_process() -> Iterator[StandinsProcess]:
    """Every stand-in service, started once, each on a free port: the services the
    registry names on its hosts (the module reaches them through
    QLM_STANDIN_ADDRESSES), the generic service, the proxy and the admin endpoint on
    127.77.0.9."""
    process = StandinsProcess.start()
    try:
        yield process
    finally:
        process.stop()


@pytest.fixture
def standins(standins_process: StandinsProcess, monkeypatch: pytest.MonkeyPatch) -> StandinsProcess:
    """The running stand-ins with fresh logs and no scripted routes, reached and
    trusted by the library (QLM_STANDIN_ADDRESSES, SSL_CERT_FILE), and no proxy
    from the machine in the way."""
    standins_process.reset()
    for name, value in standins_process.library_environment().items():
        monkeypatch.setenv(name, value)
    for name in ("SSL_CERT_DIR", "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"):
        monkeypatch.delenv(name, raising=False)
    for name in _PROXY_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    return standins_process
