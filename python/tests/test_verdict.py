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


def license_record(expiry: str | None = None, created: str = "2024-06-01T12:00:00Z", **members: object) -> str:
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


# The rules one by one are tested in the core; here, one licence each way, as the
# `problem` and `is_valid` properties give them (judged with the real clock).
@pytest.mark.parametrize(
    ("config", "text", "expected"),
    [
        (QUELLFERN, license_record(), None),
        (QUELLFERN, license_record("2020-01-01T00:00:00Z"), re.compile(r"expired \d+ years ago \(2020-01-01\)")),
        (QUELLFERN, "not a key", "Format error: Quellfern key has no '.' separator: not a key"),
        (DEVOLENS, devolens(), None),
        (DEVOLENS, devolens(Block=True), "blocked by the vendor"),
    ],
    ids=["valid", "expired", "not a key", "devolens valid", "blocked"],
)
def test_problem_and_is_valid_give_the_verdict(
    config: qlm.LicenseConfig, text: str, expected: str | re.Pattern[str] | None, monkeypatch: pytest.MonkeyPatch
) -> None:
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
def test_a_license_naming_this_machine_among_others_is_valid(monkeypatch: pytest.MonkeyPatch) -> None:
    text = license_record(machines=[{"fingerprint": "another-machine"}, {"fingerprint": FINGERPRINT}])
    assert resolved(QUELLFERN, text, monkeypatch).is_valid


def test_the_panel_shows_the_problem_after_the_other_rows(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("NO_COLOR", "1")
    lines = resolved(QUELLFERN, license_record("2020-01-01T00:00:00Z"), monkeypatch).pretty_format().splitlines()
    problem_rows = [line for line in lines if line.startswith("Problem")]
    assert len(problem_rows) == 1 and "(2020-01-01)" in problem_rows[0]
    assert lines.index(problem_rows[0]) == len(lines) - 2  # the source line follows
    assert not any(line.startswith("Problem") for line in resolved(QUELLFERN, license_record(), monkeypatch)
                   .pretty_format().splitlines())


def test_find_skips_invalid_candidates_and_stops_at_the_first_valid(
    monkeypatch: pytest.MonkeyPatch, quellfern_store: object
) -> None:
    monkeypatch.setenv("QLM_A", license_record("2020-01-01T00:00:00Z"))
    monkeypatch.setenv("QLM_B", "garbage")
    monkeypatch.setenv("QLM_C", make_quellfern_key(license_id="lic-good"))
    finder = qlm.LicenseFinder(QUELLFERN).check_env("QLM_A").check_env("QLM_B").check_env("QLM_C")
    found = finder.find()
    assert found is not None and found.id == "lic-good" and found.is_valid
    assert qlm.LicenseFinder(QUELLFERN).check_env("QLM_A").check_env("QLM_B").find() is None


def test_status_records_carry_the_verdict(quellfern_config: qlm.LicenseConfig) -> None:
    qlm.install(quellfern_config, license_record("2020-01-01T00:00:00Z"))
    [record] = qlm.status(quellfern_config)
    assert record.problem is not None and record.problem.startswith("expired")
    assert qlm.installed(quellfern_config)[0]["license"]["license"]["id"] == "lic-1"
