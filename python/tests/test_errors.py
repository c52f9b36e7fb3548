"""The errors an application catches: every failure of the licence core is a
LicenseError (a RuntimeError) whose `kind` says what went wrong, with the
service's `code` and HTTP `status` when a service refused; the texts stay as
the library words them."""

from __future__ import annotations

import json
import re
from pathlib import Path
from typing import Any, Callable, NamedTuple

import pytest

import quellfern_license_manager as qlm
from keys import (
    QUELLFERN_ACCOUNT_ALIAS,
    QUELLFERN_PRODUCT_ID,
    demo_signing,
    encode_quellfern_key,
    make_quellfern_key,
    quellfern_payload,
)
from quellfern_license_manager import utils

REGISTRY = json.loads((Path(__file__).resolve().parents[2] / "registry" / "demo.json").read_text())
LICENSESPRING_PRODUCT = REGISTRY["licensespring"][0]["product_code"]
LICENSESPRING_KEY = "ABCD-EFGH-IJKL-MNOP"

QUELLFERN = qlm.LicenseConfig.quellfern(account=QUELLFERN_ACCOUNT_ALIAS, product=QUELLFERN_PRODUCT_ID)
KEYGEN = qlm.LicenseConfig.keygen(account="quellfern-demo", product="demo-studio")
LICENSESPRING = qlm.LicenseConfig.licensespring(product_code=LICENSESPRING_PRODUCT)


class Case(NamedTuple):
    # Prepares the stand-ins or the home directory (or nothing) and returns the failing call.
    arrange: Callable[[Any, Path], Callable[[], object]]
    kind: str
    message: str  # the text, or its start when it ends in "…"
    code: str | None = None
    status: int | None = None


def no_setup(call: Callable[[], object]) -> Callable[[Any, Path], Callable[[], object]]:
    return lambda _standins, _home: call


def service_down(standins: Any, _home: Path) -> Callable[[], object]:
    standins.control("keygen", "fail", {"path": "", "action": "reset"})
    return lambda: qlm.install(KEYGEN, "ABCDEF-123456-7890AB-CDEF01-234567-V3")


def suspended_at_keygen(standins: Any, _home: Path) -> Callable[[], object]:
    record = standins.control("keygen", "seed_license", {"product": "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5",
                                                         "suspended": True})
    return lambda: qlm.install(KEYGEN, record["key"])


def licensespring_check_fails(failure: dict[str, Any]) -> Callable[[Any, Path], Callable[[], object]]:
    def arrange(standins: Any, _home: Path) -> Callable[[], object]:
        standins.control("licensespring", "seed_license", {"key": LICENSESPRING_KEY, "id": 424242, "active": True,
                                                           "hardware_id": utils.get_fingerprint()})
        refresh_file = standins.control("licensespring", "refresh_file", {"key": LICENSESPRING_KEY})["json"]
        standins.control("licensespring", "fail", {"endpoint": "check_license", **failure})
        return lambda: qlm.install(LICENSESPRING, refresh_file)

    return arrange


def store_is_a_file(_standins: Any, home: Path) -> Callable[[], object]:
    # Where the store's folder belongs there is a file: nothing can be written below it.
    blocked = home / ".local" / "share" / "dorv" / "quellfern"
    blocked.parent.mkdir(parents=True)
    blocked.write_text("not a folder")
    return lambda: qlm.install(QUELLFERN, make_quellfern_key())


UNPADDED = encode_quellfern_key(quellfern_payload(license_id="x")).split(".")[0].rstrip("=")

CASES = {
    "a forged key": Case(
        no_setup(lambda: qlm.install(QUELLFERN, encode_quellfern_key(quellfern_payload(),
                                                                     signer=demo_signing.KEYGEN_LABS))),
        "format", "Format error: signature does not verify: this license was changed or was not issued by "
                  "Quellfern Demo Labs"),
    "malformed JSON": Case(
        no_setup(lambda: qlm.install(QUELLFERN, encode_quellfern_key('{"account": '))),
        "json", "Failed to parse JSON content: …"),
    "Base64 that does not decode": Case(
        no_setup(lambda: qlm.install(QUELLFERN, f"{UNPADDED}.{make_quellfern_key().split('.')[1]}")),
        "decode", f"Failed to decode base64url data `{UNPADDED}`: …"),
    "an unknown account": Case(
        no_setup(lambda: qlm.installed(qlm.LicenseConfig.quellfern(account="nobody", product="p"))),
        "account_not_found", 'Account not found: Couldn\'t find quellfern account "nobody"'),
    "an unreachable service": Case(service_down, "network", "The license server 127.77.0.1 could not be reached: …"),
    "a refusal of LicenseSpring": Case(
        licensespring_check_fails({"kind": "error", "status": 400, "code": "license_not_enabled",
                                   "message": "license is not enabled"}),
        "service", "licensespring::validate(): license_not_enabled (400): license is not enabled",
        "license_not_enabled", 400),
    "a service that is down": Case(
        licensespring_check_fails({"kind": "server", "status": 503}),
        "service", "The license server is unavailable (HTTP 503).", None, 503),
    "a verdict of Keygen": Case(suspended_at_keygen, "service", "License is suspended", "SUSPENDED"),
    "a bare key where a file is needed": Case(
        no_setup(lambda: qlm.install(LICENSESPRING, LICENSESPRING_KEY)),
        "refused", "a bare LicenseSpring key can't be installed; install the license's refresh file"),
    "a store that cannot be written": Case(store_is_a_file, "io", "File operation failed: Not a directory (os error 20)"),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_each_failure_is_a_license_error_of_its_kind(standins: Any, home: Path, case: Case) -> None:
    call = case.arrange(standins, home)
    with pytest.raises(RuntimeError) as caught:
        call()
    error = caught.value
    assert type(error) is qlm.LicenseError
    assert (error.kind, error.code, error.status) == (case.kind, case.code, case.status)
    text = str(error)
    if case.message.endswith("…"):
        assert text.startswith(case.message[:-1]) and len(text) > len(case.message), text
    else:
        assert text == case.message


def test_license_not_found_keeps_its_class_and_says_its_kind(quellfern_config: qlm.LicenseConfig) -> None:
    with pytest.raises(qlm.LicenseError) as caught:
        qlm.uninstall(quellfern_config, "nonexistent")
    error = caught.value
    assert type(error) is qlm.LicenseNotFoundError
    assert str(error) == "License not found: nonexistent is not installed for demo-studio"
    assert (error.kind, error.code, error.status) == ("not_found", None, None)


def test_keep_alive_of_a_license_that_is_not_valid_is_refused(quellfern_config: qlm.LicenseConfig) -> None:
    expired = qlm.install(quellfern_config, make_quellfern_key(
        license={"id": "lic-old", "created": "2020-01-01T00:00:00Z", "expiry": "2021-01-01T00:00:00Z"}))
    assert expired.problem
    with pytest.raises(RuntimeError) as caught:
        expired.keep_alive()
    error = caught.value
    assert type(error) is qlm.LicenseError
    assert (error.kind, error.code, error.status) == ("refused", None, None)
    assert str(error) == expired.problem


# ---- one spelling ----------------------------------------------------------------------

SOURCE_ROOT = Path(__file__).resolve().parents[2]
# The one literal allowed: the first name of Seat.license, still answered.
KEPT_NAMES = {("python/src/seat.cpp", "licence")}


def string_literals(text: str) -> list[tuple[int, str]]:
    """(line, contents) of each string literal of a C or C++ source, comments
    and character literals passed over."""
    found: list[tuple[int, str]] = []
    i, line = 0, 1
    while i < len(text):
        if text[i] == "\n":
            line += 1
            i += 1
        elif text.startswith("//", i):
            end = text.find("\n", i)
            i = len(text) if end < 0 else end
        elif text.startswith("/*", i):
            end = text.index("*/", i + 2) + 2
            line += text.count("\n", i, end)
            i = end
        elif text[i] == "R" and (raw := re.compile(r'R"([^(\s]{0,16})\(').match(text, i)) and not re.match(r"\w", text[i - 1 : i]):
            end = text.index(f"){raw.group(1)}\"", raw.end())
            found.append((line, text[raw.end() : end]))
            line += text.count("\n", i, end)
            i = end + len(raw.group(1)) + 2
        elif text[i] == "'" and re.search(r"\b\d[\w']*$", text[max(0, i - 40) : i]):
            i += 1  # a digit separator: 60'000
        elif text[i] in "\"'":
            end = i + 1
            while text[end] != text[i]:
                end += 2 if text[end] == "\\" else 1
            if text[i] == '"':
                found.append((line, text[i + 1 : end]))
            i = end + 1
        else:
            i += 1
    return found


def test_string_literals_are_found_past_comments_and_digit_separators() -> None:
    source = 'int n = 60\'000; // "not this"\n/* "nor\nthis" */ char c = \'"\'; auto s = "one\\"two";\nR"x(raw)x"'
    assert string_literals(source) == [(3, 'one\\"two'), (4, "raw")]


def test_no_text_of_the_library_spells_licence() -> None:
    # Comments may keep British prose, and so may the docstrings (written from the stub by the build).
    found = []
    for folder in ("core/src", "core/include", "python/src"):
        for path in sorted((SOURCE_ROOT / folder).rglob("*")):
            if path.suffix not in {".cpp", ".hpp", ".h"}:
                continue
            name = path.relative_to(SOURCE_ROOT).as_posix()
            for line, literal in string_literals(path.read_text(encoding="utf-8")):
                if "licence" in literal.lower() and (name, literal) not in KEPT_NAMES:
                    found.append(f"{name}:{line}: {literal}")
    assert found == []
