"""The Windows module under Wine (make windows-module-check): these tests run on
Linux, in the project's .venv, and start the Windows CPython that
scripts/windows_module_check.sh fetched and checked. The script names it and the
modules in the environment and has Wine's server running; without it every
test here is skipped."""

from __future__ import annotations

import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))

# The stand-in services, as the Linux suite starts them.
from standins_fixture import *  # noqa: E402,F401,F403
from windows_python import WindowsPython  # noqa: E402

REQUIRED = ("QLM_WINDOWS_PYTHON", "QLM_WINDOWS_MODULE_DIR", "QLM_WINDOWS_PROBE_DIR", "WINEPREFIX")


def pytest_collection_modifyitems(items: list[pytest.Item]) -> None:
    missing = [name for name in REQUIRED if name not in os.environ]
    if missing:
        skip = pytest.mark.skip(reason=f"make windows-module-check runs these (no {', '.join(missing)})")
        for item in items:
            item.add_marker(skip)


@pytest.fixture(scope="session")
def windows_python() -> WindowsPython:
    return WindowsPython()


@pytest.fixture(scope="session")
def module_dir() -> Path:
    return Path(os.environ["QLM_WINDOWS_MODULE_DIR"])


@pytest.fixture(scope="session")
def probe_dir() -> Path:
    return Path(os.environ["QLM_WINDOWS_PROBE_DIR"])
