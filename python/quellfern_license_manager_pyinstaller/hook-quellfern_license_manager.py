"""Collects what quellfern_license_manager loads by path rather than by link: its
companion folder quellfern_license_manager.companions, whose network object and
crypto object the module opens on the first request and the first RSA check or
decryption, and the libraries they link from the wheel's
quellfern_license_manager.libs folder. Each goes where the module and the
companions look for it: both folders beside the module."""

from __future__ import annotations

import importlib.util
from pathlib import Path

_spec = importlib.util.find_spec("quellfern_license_manager")
_folder = Path(_spec.origin).parent if _spec is not None and _spec.origin is not None else None

binaries: list[tuple[str, str]] = []
if _folder is not None:
    for _name in ("quellfern_license_manager.companions", "quellfern_license_manager.libs"):
        if (_folder / _name).is_dir():
            binaries += [(str(path), _name) for path in sorted((_folder / _name).iterdir())]
