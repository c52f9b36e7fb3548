"""The GoogleTest suites that talk to the stand-in services, suite by suite.

Usage: standin_suites.py <test source>...

Prints, one per line, each suite with a test that uses the stand-ins: a TEST_F
whose fixture derives (at any depth) from StandinTest, or a test whose body
names ready_standins, shared_standins or StandinProcess. The Windows build,
which cannot start the stand-ins, leaves exactly these out and runs the other
suites of the same files.
"""

import re
import sys

CLASS = re.compile(r"^\s*(?:class|struct)\s+(\w+)\s*(?:final\s*)?:\s*(?:public\s+)?(?:[\w:]*::)?(\w+)", re.M)
TEST = re.compile(r"^TEST(?:_F|_P)?\(\s*(\w+)\s*,", re.M)
USES = re.compile(r"\b(?:ready_standins|shared_standins|StandinProcess)\b")


def standin_suites(text: str) -> set[str]:
    fixtures = {"StandinTest"}
    bases = CLASS.findall(text)
    grew = True
    while grew:
        grew = False
        for name, base in bases:
            if base in fixtures and name not in fixtures:
                fixtures.add(name)
                grew = True
    tests = list(TEST.finditer(text))
    suites = set()
    for index, match in enumerate(tests):
        end = tests[index + 1].start() if index + 1 < len(tests) else len(text)
        suite = match.group(1)
        if suite in fixtures or USES.search(text, match.end(), end):
            suites.add(suite)
    return suites


def main() -> None:
    found: set[str] = set()
    for path in sys.argv[1:]:
        with open(path, encoding="utf-8") as source:
            found |= standin_suites(source.read())
    print("\n".join(sorted(found)))


if __name__ == "__main__":
    main()
