"""Starting the stand-ins in a child process and controlling them from a test.

The library under test blocks its calling thread, interpreter lock held, while it
talks HTTPS; services running as threads of the test's own interpreter could then
never answer. So tests run the harness as a separate process and steer it through
its admin endpoint.
"""

from __future__ import annotations

import json
import os
import ssl
import subprocess
import sys
import time
import urllib.parse
import urllib.request
from pathlib import Path
from typing import Any

from .harness import REPOSITORY_ROOT

START_TIMEOUT_SECONDS = 60.0


class StandinsError(RuntimeError):
    pass


class StandinsProcess:
    """A running `python3 -m testing.standins` and a client for its admin endpoint."""

    def __init__(self, process: subprocess.Popen[bytes], ca_path: Path, urls: dict[str, str], admin_url: str,
                 moved: dict[str, str] | None = None) -> None:
        self.process = process
        self.ca_path = ca_path
        self.urls = urls
        self.admin_url = admin_url
        # Registry address -> where its stand-in listens (Harness.moved).
        self.moved = dict(moved or {})
        # The admin endpoint is asked directly, whatever proxy a test sets for the library.
        self._opener = urllib.request.build_opener(
            urllib.request.ProxyHandler({}),
            urllib.request.HTTPSHandler(context=ssl.create_default_context(cafile=str(ca_path))))

    @classmethod
    def start(cls, services: list[str] | None = None, addresses: dict[str, str] | None = None,
              admin: str | None = None) -> StandinsProcess:
        command = [sys.executable, "-m", "testing.standins", "--watch-stdin"]
        if services is not None:
            command += ["--services", ",".join(services)]
        for name, address in (addresses or {}).items():
            command += ["--address", f"{name}={address}"]
        if admin is not None:
            command += ["--admin", admin]
        environment = dict(os.environ)
        environment["PYTHONPATH"] = os.pathsep.join(filter(None, [str(REPOSITORY_ROOT), environment.get("PYTHONPATH")]))
        process = subprocess.Popen(command, cwd=REPOSITORY_ROOT, env=environment, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ca_path: Path | None = None
        urls: dict[str, str] = {}
        moved: dict[str, str] = {}
        admin_url = ""
        deadline = time.monotonic() + START_TIMEOUT_SECONDS
        assert process.stdout is not None
        while time.monotonic() < deadline:
            line = process.stdout.readline().decode().strip()
            if not line:
                if process.poll() is not None:
                    stderr = process.stderr.read().decode() if process.stderr else ""
                    raise StandinsError(f"the stand-in services did not start (exit {process.returncode}):\n{stderr}")
                continue
            word, _, rest = line.partition(" ")
            if word == "ca":
                ca_path = Path(rest)
            elif word == "service":
                name, _, url = rest.partition(" ")
                urls[name] = url
            elif word == "moved":
                registry_address, _, address = rest.partition(" ")
                moved[registry_address] = address
            elif word == "admin":
                admin_url = rest
            elif word == "ready":
                assert ca_path is not None
                return cls(process, ca_path, urls, admin_url, moved)
        process.kill()
        raise StandinsError("the stand-in services did not report ready in time")

    def library_environment(self) -> dict[str, str]:
        """The variables under which the library (a test or demo build) reaches the
        stand-ins and trusts their certificates."""
        return {"SSL_CERT_FILE": str(self.ca_path),
                "QLM_STANDIN_ADDRESSES": ",".join(f"{old}={new}" for old, new in self.moved.items())}

    def direct_url(self, url: str) -> str:
        """A URL at an address the registry names, as a test's own request reaches
        it: moved to where its stand-in listens."""
        parts = urllib.parse.urlsplit(url)
        moved = self.moved.get(parts.netloc)
        return parts._replace(netloc=moved).geturl() if moved else url

    # --- admin ---------------------------------------------------------------------------

    def _admin(self, method: str, path: str, body: Any = None) -> Any:
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.admin_url + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with self._opener.open(request, timeout=30) as answer:
            return json.loads(answer.read())

    def log(self, name: str) -> list[dict[str, Any]]:
        return self._admin("GET", f"/log/{name}")

    def reset(self, name: str | None = None) -> None:
        self._admin("POST", "/reset" + (f"/{name}" if name else ""), {})

    def configure(self, name: str, settings: dict[str, Any]) -> None:
        self._admin("POST", f"/config/{name}", settings)

    def control(self, name: str, command: str, arguments: dict[str, Any] | None = None) -> Any:
        """Runs a service's command (e.g. control("keygen", "seed_license", {...})) and returns its result."""
        return self._admin("POST", f"/control/{name}/{command}", arguments or {})

    def route(self, name: str, path: str, reply: dict[str, Any] | None) -> None:
        """Makes `path` of service `name` answer with the scripted reply (None drops it)."""
        self.configure(name, {"routes": {path: reply}})

    # --- lifetime --------------------------------------------------------------------------

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            if stream is not None:
                stream.close()

    def __enter__(self) -> StandinsProcess:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.stop()
