"""Collects what quellfern_license_manager loads by path rather than by link: the
network object and the RSA object, opened from the module's own folder on the
first request and the first RSA check, and the libraries they link from the
wheel's quellfern_license_manager.libs folder. Each goes where the module and
the companions look for it: beside the module, and in that folder beside them."""

from __future__ import annotations

import importlib.util
from pathlib import Path

_spec = importlib.util.find_spec("quellfern_license_manager")
_folder = Path(_spec.origin).parent if _spec is not None and _spec.origin is not None else None

binaries: list[tuple[str, str]] = []
if _folder is not None:
    binaries += [(str(path), ".") for path in sorted(_folder.glob("quellfern_license_manager-*.so"))]
    _bundled = _folder / "quellfern_license_manager.libs"
    if _bundled.is_dir():
        binaries += [(str(path), _bundled.name) for path in sorted(_bundled.iterdir())]
