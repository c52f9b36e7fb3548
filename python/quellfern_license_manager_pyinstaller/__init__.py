"""PyInstaller's way into quellfern_license_manager: the `pyinstaller40` entry
point of the wheel names get_hook_dirs, and the hook in this folder adds what
PyInstaller cannot see by itself (the companion objects the module opens by
path on first use, and the wheel's bundled libraries)."""

from __future__ import annotations

from pathlib import Path


def get_hook_dirs() -> list[str]:
    return [str(Path(__file__).parent)]
