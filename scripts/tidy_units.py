#!/usr/bin/env python3
"""Runs clang-tidy over translation units of a compile database, in parallel,
skipping the units it has already passed in exactly the same form.

    tidy_units.py CLANG_TIDY BUILD_DIR ROOT [REGEX...]

Checks the units of BUILD_DIR/compile_commands.json whose path matches any
REGEX (all units when none is given). A unit that passes is remembered in a
cache folder by one hash over everything its result depends on: the clang-tidy
version, the .clang-tidy file at ROOT, the unit's compile command and the unit
as the preprocessor sees it (every header it includes, expanded). Paths below
ROOT count relative to it, so another checkout of the same sources finds the
same entries. Only passing results are kept: a unit with findings is checked
again every time. QLM_TIDY_CACHE names the folder (default:
$XDG_CACHE_HOME/quellfern-license-manager/tidy); QLM_TIDY_CACHE=off checks
every unit.

clang counts the warnings it hid in system headers on a line of its own ("3
warnings generated."); those lines are left out. The exit status is 1 when any
unit had findings or could not be checked.
"""

from __future__ import annotations

import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

NOISE = re.compile(r"^\d+ warnings? (and \d+ errors? )?generated\.$")


def cache_folder() -> Path | None:
    chosen = os.environ.get("QLM_TIDY_CACHE", "")
    if chosen == "off":
        return None
    if chosen:
        return Path(chosen)
    base = os.environ.get("XDG_CACHE_HOME") or str(Path.home() / ".cache")
    return Path(base) / "quellfern-license-manager" / "tidy"


def arguments_of(entry: dict) -> list[str]:
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def preprocessor_arguments(arguments: list[str], clang: str) -> list[str]:
    """The compile command as a clang preprocessor run writing to standard output."""
    out = [clang]
    skip = False
    for argument in arguments[1:]:
        if skip:
            skip = False
        elif argument == "-o":
            skip = True
        elif argument != "-c":
            out.append(argument)
    return out + ["-E", "-o", "-"]


class Unit:
    def __init__(self, entry: dict, root: str) -> None:
        self.directory = entry["directory"]
        self.file = str(Path(self.directory, entry["file"]))
        self.arguments = arguments_of(entry)
        self.root = root

    def relative(self, text: str) -> str:
        return text.replace(self.root, "<root>")

    def key(self, clang: str, fixed: bytes) -> str | None:
        """The unit's cache key, or None when it does not preprocess."""
        done = subprocess.run(preprocessor_arguments(self.arguments, clang), cwd=self.directory,
                              capture_output=True, check=False)
        if done.returncode != 0:
            return None
        digest = hashlib.sha256(fixed)
        digest.update(self.relative(" ".join(self.arguments)).encode())
        digest.update(b"\0")
        digest.update(self.relative(done.stdout.decode("utf-8", "surrogateescape")).encode("utf-8", "surrogateescape"))
        return digest.hexdigest()


def main(argv: list[str]) -> int:
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    tidy, build_dir, root = argv[1], Path(argv[2]), str(Path(argv[3]).resolve())
    patterns = [re.compile(pattern) for pattern in argv[4:]]
    # clang-tidy-19 comes with clang-19, the same frontend, for the preprocessor runs.
    clang = tidy.replace("clang-tidy", "clang++")
    database = build_dir / "compile_commands.json"
    if not database.is_file():
        print(f"error: no compile database at {database}", file=sys.stderr)
        return 2
    entries = json.loads(database.read_text())
    units = [Unit(entry, root) for entry in entries]
    units = [unit for unit in units if not patterns or any(p.search(unit.file) for p in patterns)]
    units = list({unit.file: unit for unit in units}.values())

    version = subprocess.run([tidy, "--version"], capture_output=True, check=True).stdout
    config = Path(root, ".clang-tidy").read_bytes()
    fixed = version + b"\0" + config + b"\0"
    cache = cache_folder()
    if cache is not None:
        cache.mkdir(parents=True, exist_ok=True)

    def check(unit: Unit) -> tuple[Unit, str, bool, bool]:
        """(unit, what to show, passed, taken from the cache)"""
        key = unit.key(clang, fixed) if cache is not None else None
        if key is not None and (cache / key).exists():
            return unit, "", True, True
        done = subprocess.run([tidy, f"-p={build_dir}", "-quiet", unit.file], capture_output=True, check=False)
        lines = (done.stdout + done.stderr).decode("utf-8", "replace").splitlines()
        shown = "\n".join(line for line in lines if not NOISE.match(line.strip()))
        passed = done.returncode == 0
        if passed and key is not None:
            (cache / key).touch()
        return unit, shown, passed, False

    failed: list[str] = []
    cached = 0
    workers = os.cpu_count() or 1
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for unit, shown, passed, from_cache in pool.map(check, units):
            cached += from_cache
            if shown.strip():
                print(shown, flush=True)
            if not passed:
                failed.append(os.path.relpath(unit.file, root))
    print(f"clang-tidy: {len(units)} unit(s), {cached} passed before in the same form, "
          f"{len(units) - cached} checked now, {len(failed)} with findings", flush=True)
    for name in failed:
        print(f"  findings in {name}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
