"""The line every Python benchmark prints per figure, as bench_result.hpp does for
the C++ ones, which scripts/bench.sh gathers into one table:
RESULT<TAB><figure><TAB><measured><TAB><aim><TAB>pass|miss|info."""

from __future__ import annotations


def result_line(figure: str, measured: str, aim: str, passed: bool | None) -> str:
    """`passed` is None for a figure shown for information, with no aim."""
    verdict = "info" if passed is None else ("pass" if passed else "miss")
    return f"RESULT\t{figure}\t{measured}\t{aim}\t{verdict}"


def result(figure: str, measured: str, aim: str, passed: bool | None) -> None:
    print(result_line(figure, measured, aim, passed))
