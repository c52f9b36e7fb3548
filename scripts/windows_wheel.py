#!/usr/bin/env python3
"""Packs the Windows module, installed into a staging folder by CMake, into the
wheel quellfern_license_manager-<version>-cp311-abi3-win_amd64.whl.

The metadata is pyproject.toml's, as scikit-build-core writes it for the Linux
wheel (name, version from VERSION, summary, licence, Python requirement, the
README as description, the PyInstaller entry point); the licence texts are the
project's LICENSE, licenses/*.txt (the libraries both wheels carry) and
licenses/windows/*.txt (what only the Windows module links: mingw-w64's
runtime and winpthreads, GCC's runtime libraries, zlib).

Usage: windows_wheel.py STAGING_FOLDER DIST_FOLDER   (prints the wheel's path)
"""

from __future__ import annotations

import base64
import hashlib
import re
import sys
import tomllib
import zipfile
from pathlib import Path
from typing import Any

from packaging.version import Version

ROOT = Path(__file__).resolve().parents[1]
TAG = "cp311-abi3-win_amd64"
# A fixed time for every member, so the same inputs give the same wheel.
MEMBER_TIME = (2020, 1, 1, 0, 0, 0)


def record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def metadata(project: dict[str, Any], version: str) -> str:
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {version}",
             f"Summary: {project['description']}", f"License: {project['license']['text']}",
             f"Requires-Python: {project['requires-python']}", "Description-Content-Type: text/markdown"]
    readme = (ROOT / str(project["readme"])).read_text(encoding="utf-8")
    return "\n".join(lines) + "\n\n" + readme


def entry_points(project: dict[str, Any]) -> str:
    text = ""
    for group, entries in project.get("entry-points", {}).items():
        text += f"[{group}]\n" + "".join(f"{name} = {target}\n" for name, target in entries.items()) + "\n"
    return text


def main() -> int:
    staging, dist = Path(sys.argv[1]), Path(sys.argv[2])
    project = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))["project"]
    raw_version = (ROOT / "VERSION").read_text(encoding="utf-8").strip()
    if not re.fullmatch(r"[0-9]+\.[0-9]+\.[0-9]+(-(alpha|beta|rc)\.[0-9]+)?", raw_version):
        sys.exit(f"VERSION holds no version: {raw_version!r}")
    version = str(Version(raw_version))
    name = project["name"]
    info = f"{name}-{version}.dist-info"

    members: list[tuple[str, bytes]] = []
    for path in sorted(p for p in staging.rglob("*") if p.is_file()):
        members.append((path.relative_to(staging).as_posix(), path.read_bytes()))
    if not any(member == f"{name}.pyd" for member, _ in members):
        sys.exit(f"{staging} holds no {name}.pyd")
    licences = [ROOT / "LICENSE", *sorted((ROOT / "licenses").glob("*.txt")),
                *sorted((ROOT / "licenses" / "windows").glob("*.txt"))]
    for path in licences:
        members.append((f"{info}/licenses/{path.relative_to(ROOT).as_posix()}", path.read_bytes()))
    members.append((f"{info}/METADATA", metadata(project, version).encode()))
    members.append((f"{info}/WHEEL", (f"Wheel-Version: 1.0\nGenerator: scripts/windows_wheel.py\n"
                                      f"Root-Is-Purelib: false\nTag: {TAG}\n").encode()))
    members.append((f"{info}/entry_points.txt", entry_points(project).encode()))
    record = "".join(record_line(member, data) + "\n" for member, data in members) + f"{info}/RECORD,,\n"
    members.append((f"{info}/RECORD", record.encode()))

    dist.mkdir(parents=True, exist_ok=True)
    wheel = dist / f"{name}-{version}-{TAG}.whl"
    partial = wheel.with_suffix(".part")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as archive:
        for member, data in members:
            entry = zipfile.ZipInfo(member, MEMBER_TIME)
            entry.external_attr = 0o644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, data)
    partial.replace(wheel)
    print(wheel)
    return 0


if __name__ == "__main__":
    sys.exit(main())
