"""The verdict on every licence: `problem` (None, or one line saying why the
licence cannot be used here and now), `is_valid`, and `LicenseFinder.find()`.
Offline formats here; the online services' verdicts are tested with their
stand-ins (test_keygen.py, test_licensespring.py)."""

from __future__ import annotations

import re

import pytest

import quellfern_license_manager as qlm
from keys import make_devolens_file, make_quellfern_key
from quellfern_license_manager import utils

VAR = "QLM_TEST_VERDICT"


def this_machine() -> str | None:
    try:
        return utils.get_fingerprint()
    except RuntimeError:
        return None


def licence(expiry: str | None = None, created: str = "2024-06-01T12:00:00Z", **members: object) -> str:
    return make_quellfern_key(license={"id": "lic-1", "created": created, "expiry": expiry}, **members)


def devolens(**members: object) -> str:
    document = {"ProductId": 31415, "Created": 1717243200, "Expires": 4102444800, "Block": False, "GlobalId": 9,
                "SignDate": 1717243200}
    document.update(members)
    return make_devolens_file(document)


def resolved(config: qlm.LicenseConfig, text: str, monkeypatch: pytest.MonkeyPatch) -> qlm.ResolvedLicense:
    monkeypatch.setenv(VAR, text)
    [candidate] = qlm.LicenseFinder(config).check_env(VAR).candidates()
    return candidate


QUELLFERN = qlm.LicenseConfig.quellfern(account="quellfern-demo", product="demo-studio")
DEVOLENS = qlm.LicenseConfig.devolens(product_id=31415)
FINGERPRINT = this_machine()


@pytest.mark.parametrize(
    ("config", "text", "expected"),
    [
        (QUELLFERN, licence(), None),
        (QUELLFERN, licence("2031-01-01T00:00:00Z", machines=[]), None),
        (QUELLFERN, licence("2020-01-01T00:00:00Z"), re.compile(r"expired \d+ years ago \(2020-01-01\)")),
        (QUELLFERN, licence(machines=[{"fingerprint": "another-machine"}]),
         "issued for other machines, not for this one"),
        (QUELLFERN, licence(created="2200-01-01T00:00:00Z"),
         "the system clock is behind the licence's creation on 2200-01-01: was it turned back?"),
        (QUELLFERN, "quellfernv1/e30=.e30=", "Failed to parse JSON content: missing field `account`"),
        (QUELLFERN, "not a key", "Format error: Quellfern key has no '.' separator: not a key"),
        (DEVOLENS, devolens(), None),
        (DEVOLENS, devolens(Block=True), "blocked by the vendor"),
        # Machines bind only when the licence limits them.
        (DEVOLENS, devolens(MaxNoOfMachines=0, ActivatedMachines=[{"Mid": "another-machine"}]), None),
        (DEVOLENS, devolens(MaxNoOfMachines=2, ActivatedMachines=[{"Mid": "another-machine"}]),
         "issued for other machines, not for this one"),
        # The first rule that applies speaks: blocked before expired.
        (DEVOLENS, devolens(Block=True, Expires=1577836800), "blocked by the vendor"),
    ],
    ids=["valid", "empty machine list", "expired", "other machine", "clock turned back", "unreadable payload",
         "not a key", "devolens valid", "blocked", "unlimited machines", "other machine (devolens)",
         "blocked and expired"],
)
def test_each_rule_gives_its_reason(config: qlm.LicenseConfig, text: str, expected: str | re.Pattern[str] | None,
                                    monkeypatch: pytest.MonkeyPatch) -> None:
    candidate = resolved(config, text, monkeypatch)
    if expected is None:
        assert candidate.problem is None
        assert candidate.is_valid is True
        return
    assert candidate.problem is not None
    if isinstance(expected, re.Pattern):
        assert expected.fullmatch(candidate.problem), candidate.problem
    else:
        assert candidate.problem == expected
    assert candidate.is_valid is False


@pytest.mark.skipif(FINGERPRINT is None, reason="this machine has no machine ID")
def test_a_licence_naming_this_machine_among_others_is_valid(monkeypatch: pytest.MonkeyPatch) -> None:
    text = licence(machines=[{"fingerprint": "another-machine"}, {"fingerprint": FINGERPRINT}])
    assert resolved(QUELLFERN, text, monkeypatch).is_valid


def test_problems_never_carry_control_characters(monkeypatch: pytest.MonkeyPatch) -> None:
    problem = resolved(QUELLFERN, "evil\x1b]0;title\x07 key", monkeypatch).problem
    assert problem is not None and "\x1b" not in problem and "\x07" not in problem


def test_the_panel_shows_the_problem_after_the_other_rows(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("NO_COLOR", "1")
    lines = resolved(QUELLFERN, licence("2020-01-01T00:00:00Z"), monkeypatch).pretty_format().splitlines()
    problem_rows = [line for line in lines if line.startswith("Problem")]
    assert len(problem_rows) == 1 and "(2020-01-01)" in problem_rows[0]
    assert lines.index(problem_rows[0]) == len(lines) - 2  # the source line follows
    assert not any(line.startswith("Problem") for line in resolved(QUELLFERN, licence(), monkeypatch)
                   .pretty_format().splitlines())


def test_find_skips_invalid_candidates_and_stops_at_the_first_valid(
    monkeypatch: pytest.MonkeyPatch, quellfern_store: object
) -> None:
    monkeypatch.setenv("QLM_A", licence("2020-01-01T00:00:00Z"))
    monkeypatch.setenv("QLM_B", "garbage")
    monkeypatch.setenv("QLM_C", make_quellfern_key(license_id="lic-good"))
    finder = qlm.LicenseFinder(QUELLFERN).check_env("QLM_A").check_env("QLM_B").check_env("QLM_C")
    found = finder.find()
    assert found is not None and found.id == "lic-good" and found.is_valid
    assert qlm.LicenseFinder(QUELLFERN).check_env("QLM_A").check_env("QLM_B").find() is None


def test_status_records_carry_the_verdict(quellfern_config: qlm.LicenseConfig) -> None:
    qlm.install(quellfern_config, licence("2020-01-01T00:00:00Z"))
    [record] = qlm.status(quellfern_config)
    assert record.problem is not None and record.problem.startswith("expired")
    assert qlm.installed(quellfern_config)[0]["license"]["license"]["id"] == "lic-1"
