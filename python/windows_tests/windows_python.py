"""The Windows interpreter under Wine, as the tests of this folder start it."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path


def windows_path(path: Path) -> str:
    """A path of this machine as Windows programs under Wine see it."""
    return "Z:" + str(path.resolve()).replace("/", "\\")


class WindowsPython:
    """The Windows interpreter: python.exe under Wine, its standard streams pipes
    (Windows CPython stops at start-up when they are files)."""

    def __init__(self) -> None:
        self.exe = Path(os.environ["QLM_WINDOWS_PYTHON"])
        self.prefix = Path(os.environ["WINEPREFIX"])

    def run(self, script: Path, env: dict[str, str] | None = None) -> subprocess.CompletedProcess[str]:
        return subprocess.run(["wine", str(self.exe), windows_path(script)], env={**os.environ, **(env or {})},
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)

    def registry_value(self, key: str, name: str) -> str:
        """A value of the prefix's registry as Windows' reg.exe reads it (Wine writes
        its registry files only now and then)."""
        done = subprocess.run(["wine", "reg", "query", key, "/v", name], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60, check=True)
        for line in done.stdout.splitlines():
            fields = line.split()
            if len(fields) == 3 and fields[0] == name:
                return fields[2]
        raise AssertionError(f"no {name} in {key}: {done.stdout!r}")

    def host_path(self, path: str) -> Path:
        """Where a path on Wine's drive C: is on this machine."""
        drive, _, rest = path.partition(":\\")
        assert drive.upper() == "C", path
        return self.prefix / "drive_c" / rest.replace("\\", "/")
