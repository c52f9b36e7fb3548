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

import sys
from collections.abc import Iterator
from pathlib import Path

import pytest

_REPOSITORY_ROOT = Path(__file__).resolve().parents[2]
if str(_REPOSITORY_ROOT) not in sys.path:
    sys.path.insert(0, str(_REPOSITORY_ROOT))

from testing.standins import StandinsProcess  # noqa: E402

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
