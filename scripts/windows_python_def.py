#!/usr/bin/env python3
"""Writes python/windows/python3.def: the names python3.dll exports for the stable ABI of CPython 3.11.

The Windows module links an import library of python3.dll made from this list
(x86_64-w64-mingw32-dlltool, at build time), so a call the 3.11 stable ABI does
not have fails the link instead of the import on a user's machine.

Source of the list: CPython's Misc/stable_abi.toml at tag v3.11.2, as the
release tarball of that tag holds it; Debian 12 carries that tarball as
python3.11_3.11.2.orig.tar.gz (sha256
2411c74bda5bbcfcddaf4531f66d1adc73f247f529aee981b029513aefdbf849), from which
`apt-get source python3.11` fetches it. A later release's stable_abi.toml gives
the same list: only items added in 3.11 or earlier are taken.

Taken: every function and data item (ABI-only ones too: macros of the 3.11
headers call them) whose `ifdef`, if any, names a feature macro marked as
defined on Windows (`windows = true`); data items are marked DATA, as their
declarations in the headers are dllimport'ed variables. Left out are the items
of macros defined on Windows only in some builds (`windows = 'maybe'`:
PyOS_CheckStack, which MSVC builds have, and the reference-count debugging
names of debug builds): python3.dll lists them, but a module of ours must not
need them.

Usage: python3 scripts/windows_python_def.py PATH/TO/Misc/stable_abi.toml > python/windows/python3.def
"""

import sys
import tomllib
from typing import Any

LIMIT = (3, 11)


def version(text: str) -> tuple[int, ...]:
    return tuple(int(part) for part in text.split("."))


def exported_names(manifest: dict[str, Any]) -> list[tuple[str, bool]]:
    """(name, is_data) for every item python3.dll of LIMIT exports, sorted by name."""
    windows_macros = {name for name, item in manifest.get("feature_macro", {}).items() if item.get("windows") is True}
    names = []
    for kind in ("function", "data"):
        for name, item in manifest.get(kind, {}).items():
            if version(item["added"]) > LIMIT:
                continue
            if "ifdef" in item and item["ifdef"] not in windows_macros:
                continue
            names.append((name, kind == "data"))
    return sorted(names, key=lambda entry: entry[0])


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        manifest = tomllib.load(f)
    names = exported_names(manifest)
    out = sys.stdout
    out.write("; The stable ABI of CPython 3.11 as python3.dll exports it (functions, and data marked DATA).\n")
    out.write("; Written by scripts/windows_python_def.py from CPython's Misc/stable_abi.toml (v3.11.2); do not edit.\n")
    out.write("LIBRARY python3.dll\nEXPORTS\n")
    for name, is_data in names:
        out.write(f"    {name}{' DATA' if is_data else ''}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
