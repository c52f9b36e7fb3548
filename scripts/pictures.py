"""Draws the README's pictures of the licence menu and the licence panel.

    make pictures

Runs examples/licensed_app.py in a pseudo-terminal, as a person would see it,
once with an empty licence store (the menu opens) and once with the demo's
Quellfern key in $DEMO_STUDIO_LICENSE (the panel is printed), and turns what
the terminal received, colours included, into SVG files with rich. The pictures
go to docs/; the runs use a temporary home directory, never your own store.
"""

from __future__ import annotations

import io
import os
import sys
import tempfile
from pathlib import Path

import pexpect
from rich.console import Console
from rich.text import Text

ROOT = Path(__file__).resolve().parents[1]
PICTURES = ROOT / "docs"
APP = ROOT / "examples" / "licensed_app.py"
ROWS, COLUMNS = 30, 92

sys.path.insert(0, str(ROOT / "examples"))
import demo  # noqa: E402  (the demo's keys; examples/ is not a package)


def run_app(home: Path, key: str | None, until: str | None) -> str:
    """Everything the app wrote to its terminal: up to `until`, or to its end."""
    environment = {name: value for name, value in os.environ.items()
                   if not name.startswith(("XDG_", "DEMO_STUDIO_")) and name != "NO_COLOR"}
    environment.update({"HOME": str(home), "TERM": "xterm-256color", "COLUMNS": str(COLUMNS), "LINES": str(ROWS)})
    if key is not None:
        environment["DEMO_STUDIO_LICENSE"] = key
    child = pexpect.spawn(sys.executable, [str(APP), "--provider", "quellfern"], env=environment,
                          dimensions=(ROWS, COLUMNS), encoding="utf-8", timeout=30)
    try:
        child.expect(pexpect.EOF if until is None else until)
        return child.before + ("" if until is None else child.after)
    finally:
        child.close(force=True)


def as_text(terminal_output: str) -> Text:
    """The lines a terminal shows for output that draws line by line: line ends
    as the pseudo-terminal sends them (\\r\\n) become plain ones, a carriage return
    starts its line again, and cursor movements are dropped (rich keeps colours
    and text attributes only)."""
    lines = [line.rstrip("\r") for line in terminal_output.replace("\r\n", "\n").split("\n")]
    return Text("\n").join(Text.from_ansi(line) for line in lines)


def save_svg(text: Text, name: str, title: str) -> Path:
    console = Console(record=True, width=COLUMNS, file=io.StringIO(), force_terminal=True,
                      color_system="truecolor", legacy_windows=False)
    console.print(text, soft_wrap=True)
    path = PICTURES / name
    path.write_text(console.export_svg(title=title), encoding="utf-8")
    return path


def main() -> int:
    PICTURES.mkdir(exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="qlm-pictures-") as home:
        menu = run_app(Path(home), key=None, until="type to filter")
        panel = run_app(Path(home), key=demo.quellfern_key(), until=None)
    for path in (save_svg(as_text(menu), "menu.svg", "python examples/licensed_app.py"),
                 save_svg(as_text(panel), "panel.svg", "DEMO_STUDIO_LICENSE=... python examples/licensed_app.py")):
        print(f"wrote {path.relative_to(ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
