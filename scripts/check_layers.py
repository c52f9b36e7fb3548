#!/usr/bin/env python3
"""Fails when a layer of the core includes a header of, or calls into, a layer above it.

Every file under core/src/<layer>/ and core/include/dorv/<layer>/ belongs to
<layer>. Its includes of "dorv/<layer>/..." (public) or "<layer>/..." (private,
from core/src) name the layer they reach. A layer may include itself, its peers
(the same rank) and the layers below; anything else is reported as
"file:line: <layer> includes <layer>: <include>".

With --archives, it reads the static libraries of the layers instead (one per
layer, given as <layer>=<path>) and reports every symbol an archive of a layer
needs that only an archive of a layer above it defines, as
"<layer> calls <layer>: <symbol> (<member>)". Symbols no archive defines (the
C++ library, OpenSSL, the companions' library linked beside the core) and
weak definitions (inline functions, templates) are not calls between layers.
The archives, and the others a program links beside them (given with --with
<path>), together hold at most one definition of each symbol: one defined
twice is reported as "<symbol> is defined twice: <archive>(<member>), ...".

Usage: check_layers.py [core directory]   (default: core/ beside this script's folder)
       check_layers.py --archives <layer>=<archive> ... [--with <archive> ...]
"""

import functools
import pathlib
import re
import subprocess
import sys

# Bottom up; layers of one rank may include each other.
RANKS = (
    ("base",),
    ("net",),
    ("store", "machine", "signing"),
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


# nm -P -A: "<archive>[<member>]: <symbol> <type> [<value> <size>]".
NM_LINE = re.compile(r"^(?P<archive>.*)\[(?P<member>[^\]]+)\]: (?P<symbol>\S+) (?P<type>\S)")
# Strong definitions: text, data, read-only data, BSS (global or not), and unique globals.
STRONG = set("TDRBSGu")
# Of those, the ones the linker takes from one object alone: a unique global (an
# inline variable, a static of an inline function) may come from every object
# that uses it.
SINGLE = STRONG - {"u"}


# objdump -h -t of a PE (Windows) archive: a member's name and format, a section's
# index and name, the flags line under it, and a symbol with its section number.
OBJDUMP_MEMBER = re.compile(r"^(?P<member>\S+):\s+file format (?P<format>\S+)")
OBJDUMP_SECTION = re.compile(r"^\s*(?P<index>\d+) \S+\s+[0-9a-f]{8}\s")
OBJDUMP_SYMBOL = re.compile(r"^\[\s*\d+\]\(sec\s+(?P<section>-?\d+)\).* (?P<symbol>\S+)$")


def comdat_definitions(archive: str):
    """(member, symbol) pairs of a PE archive defined in COMDAT sections, which the
    linker keeps once however many objects bring them (ELF marks these weak or
    unique, and nm tells); empty for an ELF archive."""
    described = subprocess.run(["objdump", "-f", archive], check=True, capture_output=True, text=True).stdout
    if "file format pe-" not in described:
        return set()
    listing = subprocess.run(["objdump", "-h", "-t", archive], check=True, capture_output=True, text=True).stdout
    found, member, comdat, section = set(), None, set(), None
    for line in listing.splitlines():
        if match := OBJDUMP_MEMBER.match(line):
            member, comdat, section = match.group("member"), set(), None
        elif match := OBJDUMP_SECTION.match(line):
            section = int(match.group("index")) + 1  # the symbol table counts sections from 1
        elif section is not None and "LINK_ONCE" in line:
            comdat.add(section)
        elif match := OBJDUMP_SYMBOL.match(line):
            if int(match.group("section")) in comdat:
                found.add((member, match.group("symbol")))
    return found


@functools.cache
def archive_symbols(archive: str):
    """(defined, single, needed): strong definitions; of those, the ones that must be defined once, with
    their members; and undefined references with their member."""
    listing = subprocess.run(["nm", "-P", "-A", archive], check=True, capture_output=True, text=True).stdout
    defined, single, needed = set(), {}, []
    once_anyway = comdat_definitions(archive)
    for line in listing.splitlines():
        match = NM_LINE.match(line)
        if not match:
            continue
        kind = match.group("type")
        if kind == "U":
            needed.append((match.group("symbol"), match.group("member")))
        elif kind in STRONG:
            defined.add(match.group("symbol"))
            if kind in SINGLE and (match.group("member"), match.group("symbol")) not in once_anyway:
                single.setdefault(match.group("symbol"), []).append(match.group("member"))
    return defined, single, needed


def demangled(symbols):
    if not symbols:
        return []
    result = subprocess.run(["c++filt"], input="\n".join(symbols), capture_output=True, text=True)
    names = result.stdout.splitlines()
    return names if result.returncode == 0 and len(names) == len(symbols) else list(symbols)


def link_violations(archives):
    """archives: {layer: path}. Yields one line per call up the layers."""
    symbols = {layer: archive_symbols(path) for layer, path in archives.items()}
    owner = {}
    for layer, (defined, _, _) in symbols.items():
        for symbol in defined:
            owner.setdefault(symbol, layer)
    found = []
    for layer, (defined, _, needed) in symbols.items():
        for symbol, member in needed:
            reached = owner.get(symbol)
            if reached is not None and symbol not in defined and RANK[reached] > RANK[layer]:
                found.append((layer, reached, symbol, member))
    names = demangled([symbol for _, _, symbol, _ in found])
    for (layer, reached, _, member), name in sorted(zip(found, names)):
        yield f"{layer} calls {reached}: {name} ({member})"


def duplicate_definitions(paths):
    """paths: the archives of one program. Yields one line per symbol that more than one member defines."""
    places = {}
    for path in paths:
        _, single, _ = archive_symbols(path)
        for symbol, members in single.items():
            places.setdefault(symbol, []).extend(f"{pathlib.Path(path).name}({member})" for member in members)
    twice = sorted(symbol for symbol, where in places.items() if len(where) > 1)
    for symbol, name in zip(twice, demangled(twice)):
        yield f"{name} is defined twice: {', '.join(places[symbol])}"


def check_archives(arguments):
    archives, others = {}, []
    arguments = list(arguments)
    while arguments:
        argument = arguments.pop(0)
        if argument == "--with" and arguments:
            others.append(arguments.pop(0))
            continue
        layer, _, path = argument.partition("=")
        if layer not in RANK or not path:
            print(f"error: expected <layer>=<archive> with a layer of {sorted(RANK)}, got {argument!r}",
                  file=sys.stderr)
            return 2
        archives[layer] = path
    found = sorted(set(link_violations(archives)))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} call(s) point up the layers (lowest first: {' < '.join('/'.join(r) for r in RANKS)})")
    twice = list(duplicate_definitions([*archives.values(), *others]))
    for line in twice:
        print(line)
    if twice:
        print(f"{len(twice)} symbol(s) defined more than once")
    if found or twice:
        return 1
    print(f"every call of the {len(archives)} layer archives points down or sideways, "
          f"and each symbol of the {len(archives) + len(others)} archives has one definition")
    return 0


def main(argv):
    if len(argv) > 1 and argv[1] == "--archives":
        return check_archives(argv[2:])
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
