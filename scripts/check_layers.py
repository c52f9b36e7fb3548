#!/usr/bin/env python3
"""Fails when a layer of the core includes a header of a layer above it.

Every file under core/src/<layer>/ and core/include/dorv/<layer>/ belongs to
<layer>. Its includes of "dorv/<layer>/..." (public) or "<layer>/..." (private,
from core/src) name the layer they reach. A layer may include itself, its peers
(the same rank) and the layers below; anything else is reported as
"file:line: <layer> includes <layer>: <include>".

Usage: check_layers.py [core directory]   (default: core/ beside this script's folder)
"""

import pathlib
import re
import sys

# Bottom up; layers of one rank may include each other.
RANKS = (
    ("base",),
    ("store", "net", "machine", "signing"),
    ("providers",),
    ("sources",),
    ("term",),
    ("present", "ui_menu"),
    ("menu",),
)
RANK = {layer: rank for rank, layers in enumerate(RANKS) for layer in layers}

INCLUDE = re.compile(r'^\s*#\s*include\s*["<](?:dorv/)?([a-z_]+)/[^">]*[">]')
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h"}


def files_by_layer(core: pathlib.Path):
    for root in (core / "src", core / "include" / "dorv"):
        for layer in RANK:
            folder = root / layer
            if not folder.is_dir():
                continue
            for path in sorted(folder.rglob("*")):
                if path.suffix in SOURCE_SUFFIXES and path.is_file():
                    yield layer, path


def violations(core: pathlib.Path):
    for layer, path in files_by_layer(core):
        lines = path.read_text(encoding="utf-8").splitlines()
        for number, line in enumerate(lines, start=1):
            match = INCLUDE.match(line)
            if not match or match.group(1) not in RANK:
                continue
            reached = match.group(1)
            if RANK[reached] > RANK[layer]:
                where = path.relative_to(core.parent)
                yield f"{where}:{number}: {layer} includes {reached}: {line.strip()}"


def main(argv):
    core = pathlib.Path(argv[1]) if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "core"
    if not (core / "src").is_dir():
        print(f"error: {core} has no src/ folder", file=sys.stderr)
        return 2
    found = list(violations(core))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) point up the layers (lowest first: {' < '.join('/'.join(r) for r in RANKS)})")
        return 1
    print("every include points down or sideways")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
