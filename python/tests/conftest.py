"""Shared fixtures: every test runs with a private, empty home directory."""

from __future__ import annotations

from pathlib import Path
from typing import Callable

import pytest

import quellfern_license_manager as qlm
from keys import QUELLFERN_ACCOUNT_ALIAS, QUELLFERN_PRODUCT_ID

# The fixtures of the local Keygen, LicenseSpring and IP-lookup stand-ins.
from standins_fixture import *  # noqa: E402,F401,F403


@pytest.fixture(autouse=True)
def home(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    """A fresh HOME for each test. The library looks HOME up on every call, so
    the store and the response cache land here; the XDG variables are removed so
    that nothing points elsewhere."""
    directory = tmp_path / "home"
    directory.mkdir()
    monkeypatch.setenv("HOME", str(directory))
    monkeypatch.delenv("XDG_DATA_HOME", raising=False)
    monkeypatch.delenv("XDG_CACHE_HOME", raising=False)
    return directory


@pytest.fixture
def quellfern_config() -> qlm.LicenseConfig:
    """The demo Quellfern account (by its alias) and product."""
    return qlm.LicenseConfig.quellfern(account=QUELLFERN_ACCOUNT_ALIAS, product=QUELLFERN_PRODUCT_ID)


@pytest.fixture
def quellfern_store(home: Path) -> Path:
    """Where the demo product's keys are stored (not created here)."""
    return home / ".local" / "share" / "dorv" / "quellfern" / QUELLFERN_PRODUCT_ID


@pytest.fixture
def written_files(tmp_path: Path) -> Callable[[], list[Path]]:
    """Lists the files below the test's temporary directory (HOME included),
    relative to it, so a test can show that a call wrote nothing anywhere."""

    def list_files() -> list[Path]:
        return sorted(path.relative_to(tmp_path) for path in tmp_path.rglob("*") if not path.is_dir())

    return list_files
