"""Quellfern offline keys end to end through the module: installing, the store
on disk, listing, dictionaries, resolved licences, the finder and removal."""

from __future__ import annotations

import json
import os
import stat
from datetime import datetime, timedelta, timezone
from pathlib import Path

import pytest

import quellfern_license_manager as qlm
from keys import (
    DEFAULT_CREATED,
    OMIT,
    QUELLFERN_ACCOUNT_ALIAS,
    QUELLFERN_ACCOUNT_ID,
    QUELLFERN_PRODUCT_ID,
    encode_quellfern_key,
    make_quellfern_key,
    quellfern_payload,
)

FULL_PAYLOAD_MEMBERS = {
    "product": {"id": QUELLFERN_PRODUCT_ID, "name": "Demo Studio"},
    "user": {"id": "user-7", "name": "Ada Lovelace", "email": "ada@example.test"},
    "machines": [{"name": "workstation", "fingerprint": "fp-1"}, {"fingerprint": "fp-2"}],
    "license": {"id": "lic-full", "created": "2024-06-01T12:00:00.500Z", "expiry": "2031-01-02T03:04:05Z"},
    "metadata": {"tier": "pro", "seats": 5},
}


def wrapped(key: str, width: int = 40, line_end: str = "\n") -> str:
    """The key broken over several lines, as mail clients and terminals do."""
    return line_end.join(key[i : i + width] for i in range(0, len(key), width))


def stored_ids(config: qlm.LicenseConfig) -> list[str]:
    return [entry["license"]["license"]["id"] for entry in qlm.installed(config)]


# ---- installing and the store on disk ---------------------------------------------


def test_install_trims_unwraps_and_stores_the_key_privately(
    quellfern_config: qlm.LicenseConfig, quellfern_store: Path, home: Path
) -> None:
    key = make_quellfern_key(license_id="lic-42")
    result = qlm.install(quellfern_config, " \t" + wrapped(key) + " \r\n")

    path = quellfern_store / "lic-42.key"
    assert result.id == "lic-42"
    assert result.source == {"kind": "installed", "path": str(path)}
    # The cleaned key is stored, byte for byte.
    assert path.read_bytes() == key.encode()
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    for directory in [path.parent, *path.parent.parents]:
        if directory == home:
            break
        assert stat.S_IMODE(directory.stat().st_mode) == 0o700, directory
    assert os.listdir(quellfern_store) == ["lic-42.key"]


def renewed_key(name: str, expiry: str | None) -> str:
    return make_quellfern_key(license={"id": "lic-1", "created": DEFAULT_CREATED, "expiry": expiry},
                              user={"id": "u", "name": name})


def test_the_same_key_again_writes_nothing_and_a_renewal_replaces_it(
    quellfern_config: qlm.LicenseConfig, quellfern_store: Path
) -> None:
    key = renewed_key("First", "2030-01-01T00:00:00Z")
    first = qlm.install(quellfern_config, key)
    path = quellfern_store / "lic-1.key"
    before = path.stat()

    # The same text with white space around it: nothing is written.
    again = qlm.install(quellfern_config, "\n  " + key + "\t")
    assert again.source == first.source and again.licensee_name == "First"
    after = path.stat()
    assert (after.st_ino, after.st_mtime_ns, after.st_size) == (before.st_ino, before.st_mtime_ns, before.st_size)

    # A renewal (same identifier, later expiry) replaces the stored key.
    renewal = renewed_key("Second", "2031-01-01T00:00:00Z")
    renewed = qlm.install(quellfern_config, renewal)
    assert renewed.source == first.source and renewed.licensee_name == "Second"
    assert path.read_text() == renewal
    assert os.listdir(quellfern_store) == ["lic-1.key"]

    # An older copy never overwrites the renewal, and says why.
    with pytest.raises(RuntimeError, match="a later copy of license lic-1 is installed"):
        qlm.install(quellfern_config, renewed_key("Third", "2029-01-01T00:00:00Z"))
    assert path.read_text() == renewal
    # A copy that never expires outlasts any renewal with an expiry.
    assert qlm.install(quellfern_config, renewed_key("Fourth", None)).licensee_name == "Fourth"


def test_a_damaged_file_does_not_block_installing(quellfern_config: qlm.LicenseConfig, quellfern_store: Path) -> None:
    quellfern_store.mkdir(parents=True)
    (quellfern_store / "lic-1.key").write_text("quellfernv1/damaged")
    key = make_quellfern_key(license_id="lic-1")
    result = qlm.install(quellfern_config, key)
    assert result.id == "lic-1"
    assert (quellfern_store / "lic-1.key").read_text() == key
    assert stored_ids(quellfern_config) == ["lic-1"]


@pytest.mark.parametrize(
    ("members", "identifier"),
    [
        ({"license_id": "../../escape"}, '"../../escape"'),
        ({"license_id": ".."}, '".."'),
        ({"license_id": "sub/dir"}, '"sub/dir"'),
        ({"license_id": "back\\slash"}, '"back\\\\slash"'),
        ({"license_id": ""}, '""'),
        ({"license_id": "tab\there"}, '"tab\\there"'),
        ({"product": {"id": "../../escape"}}, '"../../escape"'),
        ({"product": {"id": "."}}, '"."'),
    ],
)
def test_identifiers_unusable_as_file_names_are_refused(
    quellfern_config: qlm.LicenseConfig, written_files, members: dict, identifier: str
) -> None:
    # An unusable product ID is refused even for a configuration that names it.
    config = quellfern_config
    if "product" in members:
        config = qlm.LicenseConfig.quellfern(account=QUELLFERN_ACCOUNT_ALIAS, product=members["product"]["id"])
    with pytest.raises(RuntimeError) as caught:
        qlm.install(config, make_quellfern_key(**members))
    assert type(caught.value) is qlm.LicenseError
    assert str(caught.value) == f"Format error: identifier {identifier} is not usable as a file name"
    assert written_files() == []


def test_install_honours_an_absolute_xdg_data_home_only(
    quellfern_config: qlm.LicenseConfig, home: Path, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path / "data"))
    first = qlm.install(quellfern_config, make_quellfern_key(license_id="abs"))
    assert first.source["path"] == str(tmp_path / "data" / "dorv" / "quellfern" / QUELLFERN_PRODUCT_ID / "abs.key")

    # A relative value is ignored; should it be used, it lands in tmp_path.
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("XDG_DATA_HOME", "relative/data")
    second = qlm.install(quellfern_config, make_quellfern_key(license_id="rel"))
    expected = home / ".local" / "share" / "dorv" / "quellfern" / QUELLFERN_PRODUCT_ID / "rel.key"
    assert second.source["path"] == str(expected)


# ---- parse failures ----------------------------------------------------------------

SIGNATURE_TEXT = make_quellfern_key().split(".")[1]
# A payload whose encoding needs padding, so that leaving it off is a fault.
PADDED_PAYLOAD = next(
    text
    for text in (encode_quellfern_key(quellfern_payload(license_id="x" * n)).split(".")[0] for n in range(1, 4))
    if text.endswith("=")
)

# One key for each kind of reader failure (format, decoding, JSON, account): each
# reaches Python as a LicenseError with the core's text. The reader's
# failures case by case are tested in the core.
BAD_KEYS = [
    ("no separator", "quellfernv1/abc", "Format error: Quellfern key has no '.' separator: quellfernv1/abc"),
    (
        "payload unpadded",
        f"{PADDED_PAYLOAD.rstrip('=')}.{SIGNATURE_TEXT}",
        f"Failed to decode base64url data `{PADDED_PAYLOAD.rstrip('=')}`: ",
    ),
    (
        "licence without created",
        make_quellfern_key(license={"id": "lic-1"}),
        "Failed to parse JSON content: missing field `created`",
    ),
    (
        "unknown account",
        make_quellfern_key(account={"id": "00000000-0000-0000-0000-000000000000"}),
        'Account not found: Couldn\'t find quellfern account "00000000-0000-0000-0000-000000000000"',
    ),
]


@pytest.mark.parametrize(("key", "message"), [case[1:] for case in BAD_KEYS], ids=[case[0] for case in BAD_KEYS])
def test_unreadable_keys_fail_to_install_with_the_core_text(
    quellfern_config: qlm.LicenseConfig, written_files, key: str, message: str
) -> None:
    with pytest.raises(RuntimeError) as caught:
        qlm.install(quellfern_config, key)
    assert type(caught.value) is qlm.LicenseError
    text = str(caught.value)
    if message.endswith(": "):
        # The decoder's or JSON reader's own description follows.
        assert text.startswith(message) and len(text) > len(message), text
    else:
        assert text == message
    assert written_files() == []


def test_legacy_prefix_and_trailing_white_space_in_the_document_are_read(quellfern_config: qlm.LicenseConfig) -> None:
    payload = quellfern_payload(license_id="legacy")
    result = qlm.install(quellfern_config, encode_quellfern_key(json.dumps(payload) + " \n\t", prefix="veskv1/"))
    assert result.id == "legacy"


# ---- installed() and the dictionary form ----------------------------------------------


def test_empty_store_lists_nothing(quellfern_config: qlm.LicenseConfig) -> None:
    assert qlm.installed(quellfern_config) == []
    assert qlm.status(quellfern_config) == []


def test_installed_entries_hold_path_then_license(quellfern_config: qlm.LicenseConfig, quellfern_store: Path) -> None:
    qlm.install(quellfern_config, make_quellfern_key(**FULL_PAYLOAD_MEMBERS))
    [entry] = qlm.installed(quellfern_config)
    assert list(entry) == ["path", "license"]
    assert entry["path"] == str(quellfern_store / "lic-full.key")
    assert entry["license"] == {
        "account": {"id": QUELLFERN_ACCOUNT_ID},
        "product": {"id": QUELLFERN_PRODUCT_ID, "name": "Demo Studio"},
        "user": {"id": "user-7", "name": "Ada Lovelace", "email": "ada@example.test"},
        "machines": [{"name": "workstation", "fingerprint": "fp-1"}, {"fingerprint": "fp-2"}],
        "license": {"id": "lic-full", "created": "2024-06-01T12:00:00.5Z", "expiry": "2031-01-02T03:04:05Z"},
        "metadata": {"seats": 5, "tier": "pro"},
    }


def key_order(value: object) -> object:
    """The dictionary's keys, nested, in order: dict equality ignores order."""
    if isinstance(value, dict):
        return [(key, key_order(member)) for key, member in value.items()]
    if isinstance(value, list):
        return [key_order(member) for member in value]
    return None


def test_dictionary_keys_come_in_the_documented_order(quellfern_config: qlm.LicenseConfig) -> None:
    # Members written in an unusual order in the payload.
    payload = {
        "metadata": {"k": 1},
        "license": {"expiry": "2031-01-02T03:04:05Z", "created": DEFAULT_CREATED, "id": "lic-order"},
        "machines": [{"fingerprint": "fp", "name": "n"}],
        "user": {"email": "e@x.test", "name": "N", "id": "u"},
        "product": {"name": "P", "id": QUELLFERN_PRODUCT_ID},
        "account": {"id": QUELLFERN_ACCOUNT_ID},
    }
    license = qlm.install(quellfern_config, encode_quellfern_key(payload)).license
    assert key_order(license) == [
        ("account", [("id", None)]),
        ("product", [("id", None), ("name", None)]),
        ("user", [("id", None), ("name", None), ("email", None)]),
        ("machines", [[("name", None), ("fingerprint", None)]]),
        ("license", [("id", None), ("created", None), ("expiry", None)]),
        ("metadata", [("k", None)]),
    ]


@pytest.mark.parametrize(
    ("members", "expected"),
    [
        ({}, {"license": {"id": "lic-0001", "created": DEFAULT_CREATED, "expiry": None}}),
        ({"user": None, "machines": [], "metadata": {}}, {}),
        ({"user": OMIT, "machines": OMIT, "metadata": OMIT}, {}),
        ({"user": {"id": "u", "name": None, "email": None}}, {"user": {"id": "u"}}),
        ({"user": {"id": "u", "email": "e@x.test"}}, {"user": {"id": "u", "email": "e@x.test"}}),
        ({"product": {"id": QUELLFERN_PRODUCT_ID, "name": None}}, {"product": {"id": QUELLFERN_PRODUCT_ID}}),
        ({"machines": [{"name": None, "fingerprint": "fp"}]}, {"machines": [{"fingerprint": "fp"}]}),
    ],
)
def test_absent_members_are_left_out(quellfern_config: qlm.LicenseConfig, members: dict, expected: dict) -> None:
    license = qlm.install(quellfern_config, make_quellfern_key(**members)).license
    base = {
        "account": {"id": QUELLFERN_ACCOUNT_ID},
        "product": {"id": QUELLFERN_PRODUCT_ID},
        "license": license["license"],
    }
    assert license == {**base, **expected}
    assert list(license)[:2] == ["account", "product"]


@pytest.mark.parametrize(
    ("written", "shown", "as_datetime"),
    [
        ("2024-06-01T12:00:00Z", "2024-06-01T12:00:00Z", datetime(2024, 6, 1, 12, tzinfo=timezone.utc)),
        ("2024-06-01T12:00:00.000Z", "2024-06-01T12:00:00Z", datetime(2024, 6, 1, 12, tzinfo=timezone.utc)),
        ("2024-06-01T12:00:00.500Z", "2024-06-01T12:00:00.5Z", datetime(2024, 6, 1, 12, 0, 0, 500000, timezone.utc)),
        (
            "2024-06-01T14:30:00.123456789+02:00",
            "2024-06-01T12:30:00.123456789Z",
            datetime(2024, 6, 1, 12, 30, 0, 123456, timezone.utc),
        ),
        ("2024-12-31T23:00:00-01:30", "2025-01-01T00:30:00Z", datetime(2025, 1, 1, 0, 30, tzinfo=timezone.utc)),
        (
            "1969-12-31T23:59:59.25Z",
            "1969-12-31T23:59:59.25Z",
            datetime(1969, 12, 31, 23, 59, 59, 250000, timezone.utc),
        ),
    ],
)
def test_instants_are_shown_in_utc_with_trimmed_fractions(
    quellfern_config: qlm.LicenseConfig, written: str, shown: str, as_datetime: datetime
) -> None:
    result = qlm.install(
        quellfern_config, make_quellfern_key(license={"id": "t", "created": written, "expiry": written})
    )
    assert result.license["license"] == {"id": "t", "created": shown, "expiry": shown}
    assert result.expiry == as_datetime
    assert result.expiry.tzinfo == timezone.utc


@pytest.mark.parametrize(
    ("written", "as_datetime"),
    [
        ("0001-01-01T00:00:00Z", datetime(1, 1, 1, tzinfo=timezone.utc)),
        # Vendors write "never" as the last instant of year 9999.
        ("9999-12-31T23:59:59Z", datetime(9999, 12, 31, 23, 59, 59, tzinfo=timezone.utc)),
        ("9999-12-31T23:59:59.999999999Z", datetime(9999, 12, 31, 23, 59, 59, 999999, tzinfo=timezone.utc)),
        ("2262-04-11T23:47:16.9Z", datetime(2262, 4, 11, 23, 47, 16, 900000, tzinfo=timezone.utc)),
    ],
)
def test_instants_of_years_1_to_9999_are_read(
    quellfern_config: qlm.LicenseConfig, monkeypatch: pytest.MonkeyPatch, written: str, as_datetime: datetime
) -> None:
    key = make_quellfern_key(license={"id": "far", "created": written, "expiry": written})
    monkeypatch.setenv("QLM_TEST_KEY", key)
    [candidate] = qlm.LicenseFinder(quellfern_config).check_env("QLM_TEST_KEY").candidates()
    assert candidate.expiry == as_datetime
    assert candidate.license["license"] == {"id": "far", "created": written, "expiry": written}


def test_metadata_keys_are_sorted_by_utf8_bytes_and_numbers_keep_their_kind(
    quellfern_config: qlm.LicenseConfig,
) -> None:
    # In UTF-16 order U+1F600 would sort before U+FFFF; in UTF-8 it sorts after.
    unordered_keys = ["b", "a", "C", "\U0001f600", "\uffff", "é", "z", "Z", "_"]
    nested = {key: None for key in unordered_keys}
    metadata = {
        "whole": 1,
        "negative": -3,
        "fraction": 1.5,
        "whole float": 1.0,
        "exponent": 1e2,
        "big": 2**63 - 1,
        "flag": True,
        "nothing": None,
        "text": "x",
        "list": [3, 2.5, {"y": 1, "x": [False]}, "s"],
        "object": nested,
    }
    license = qlm.install(quellfern_config, make_quellfern_key(metadata=metadata)).license
    shown = license["metadata"]

    by_utf8 = sorted(unordered_keys, key=lambda key: key.encode("utf-8"))
    assert list(shown["object"]) == by_utf8
    assert list(shown) == sorted(metadata, key=lambda key: key.encode("utf-8"))
    assert list(shown["list"][2]) == ["x", "y"]
    assert shown == metadata
    assert {name: type(shown[name]) for name in shown if name not in ("list", "object")} == {
        "whole": int,
        "negative": int,
        "big": int,
        "fraction": float,
        "whole float": float,
        "exponent": float,
        "flag": bool,
        "nothing": type(None),
        "text": str,
    }
    assert [type(value) for value in shown["list"][:2]] == [int, float]


def test_metadata_integers_beyond_64_bits_stay_exact_ints(quellfern_config: qlm.LicenseConfig) -> None:
    metadata = {"above": 2**64, "below": -(2**63) - 1, "list": [10**40, -(10**40)], "largest": 2**64 - 1}
    shown = qlm.install(quellfern_config, make_quellfern_key(metadata=metadata)).license["metadata"]
    assert shown == metadata
    assert [type(value) for value in (shown["above"], shown["below"], *shown["list"])] == [int] * 4


def nested_metadata_key(depth: int) -> str:
    """A key whose metadata member "deep" holds `depth` arrays, one inside the
    other (written by hand: json.dumps stops far earlier)."""
    document = json.dumps(quellfern_payload(license_id="deep", metadata={"deep": None}), separators=(",", ":"))
    return encode_quellfern_key(document.replace('"deep":null', '"deep":' + "[" * depth + "]" * depth))


def test_metadata_as_deep_as_json_may_nest_reads_back(quellfern_config: qlm.LicenseConfig) -> None:
    # The document, the metadata object and 62 arrays: 64 levels.
    expected: list = []
    for _ in range(61):
        expected = [expected]
    assert qlm.install(quellfern_config, nested_metadata_key(62)).license["metadata"] == {"deep": expected}


@pytest.mark.parametrize("depth", [63, 20_000, 200_000])
def test_keys_nested_too_deeply_are_refused_without_harm(
    quellfern_config: qlm.LicenseConfig, quellfern_store: Path, monkeypatch: pytest.MonkeyPatch, depth: int
) -> None:
    key = nested_metadata_key(depth)
    # Put into the store by hand, as an earlier version could have left it.
    quellfern_store.mkdir(parents=True)
    (quellfern_store / "deep.key").write_text(key)
    monkeypatch.setenv("QLM_TEST_KEY", key)

    assert qlm.installed(quellfern_config) == []
    finder = qlm.LicenseFinder(quellfern_config).check_env("QLM_TEST_KEY").check_installed()
    candidates = list(finder.candidates())
    assert candidates and all(candidate.license is None for candidate in candidates)
    with pytest.raises(RuntimeError) as caught:
        qlm.install(quellfern_config, key)
    assert str(caught.value) == "Failed to parse JSON content: nesting deeper than 64 levels"
    assert [path.name for path in quellfern_store.iterdir()] == ["deep.key"]


def plain_values(value: object) -> bool:
    if isinstance(value, dict):
        return all(type(key) is str and plain_values(member) for key, member in value.items())
    if isinstance(value, list):
        return all(plain_values(member) for member in value)
    return value is None or type(value) in (str, int, float, bool)


def test_installed_lists_only_this_products_readable_keys(
    quellfern_config: qlm.LicenseConfig, quellfern_store: Path
) -> None:
    qlm.install(quellfern_config, make_quellfern_key(license_id="mine"))
    other_product = make_quellfern_key(license_id="theirs", product={"id": "other-product"})
    qlm.install(qlm.LicenseConfig.quellfern(account="quellfern-demo", product="other-product"), other_product)
    good = make_quellfern_key(license_id="copy")
    store_root = quellfern_store.parent
    (quellfern_store / "garbage.key").write_text("not a key")
    (quellfern_store / "empty.key").write_text("")
    (quellfern_store / "capital.KEY").write_text(good)
    (quellfern_store / "no-extension").write_text(good)
    (quellfern_store / "dir.key").mkdir()
    (quellfern_store / "deeper").mkdir()
    (quellfern_store / "deeper" / "deep.key").write_text(good)
    (store_root / "top-level.key").write_text(good)
    # A key of this product filed under another product's directory still
    # belongs to this product.
    (store_root / "other-product" / "copy.key").write_text(good)

    listed = qlm.installed(quellfern_config)
    assert sorted(entry["license"]["license"]["id"] for entry in listed) == ["copy", "mine"]
    assert all(plain_values(entry) for entry in listed)
    statuses = qlm.status(quellfern_config)
    assert [result.source["path"] for result in statuses] == [entry["path"] for entry in listed]
    assert [result.license for result in statuses] == [entry["license"] for entry in listed]


def test_a_store_file_over_a_mebibyte_is_passed_over(
    quellfern_config: qlm.LicenseConfig, quellfern_store: Path
) -> None:
    quellfern_store.mkdir(parents=True)
    mebibyte = 1024 * 1024
    # Trailing white space reads as part of no key: only the size tells the two apart.
    (quellfern_store / "at-limit.key").write_text(make_quellfern_key(license_id="at-limit").ljust(mebibyte))
    (quellfern_store / "over-limit.key").write_text(make_quellfern_key(license_id="over-limit").ljust(mebibyte + 1))
    assert stored_ids(quellfern_config) == ["at-limit"]
    assert [result.id for result in qlm.status(quellfern_config)] == ["at-limit"]


def test_a_huge_sparse_store_file_is_never_read(quellfern_config: qlm.LicenseConfig, quellfern_store: Path,
                                                home: Path) -> None:
    qlm.install(quellfern_config, make_quellfern_key(license_id="lic-1"))
    keygen_product = "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5"
    keygen_store = home / ".local" / "share" / "dorv" / "keygen" / keygen_product
    keygen_store.mkdir(parents=True)
    for huge in (quellfern_store / "huge.key", keygen_store / "huge.key", keygen_store / "huge.lic"):
        with open(huge, "wb") as file:
            file.truncate(3 * 1024 ** 3)
    assert stored_ids(quellfern_config) == ["lic-1"]
    assert qlm.installed(qlm.LicenseConfig.keygen(account="quellfern-demo", product=keygen_product)) == []


def test_installed_lists_a_file_name_that_is_not_utf8(
    quellfern_config: qlm.LicenseConfig, quellfern_store: Path
) -> None:
    quellfern_store.mkdir(parents=True)
    with open(os.fsencode(quellfern_store) + b"/\xff.key", "w") as file:
        file.write(make_quellfern_key(license_id="odd"))
    (quellfern_store / "plain.key").write_text(make_quellfern_key(license_id="plain"))
    listed = sorted(qlm.installed(quellfern_config), key=lambda entry: entry["license"]["license"]["id"])
    assert [entry["license"]["license"]["id"] for entry in listed] == ["odd", "plain"]
    assert os.fsencode(listed[0]["path"]) == os.fsencode(quellfern_store) + b"/\xff.key"


def test_paths_that_are_not_utf8_are_given_as_os_fsdecode_gives_them(
    quellfern_config: qlm.LicenseConfig, home: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    data_home = os.fsencode(home) + b"/donn\xe9es"  # Latin-1, not UTF-8
    os.mkdir(data_home)
    monkeypatch.setenv("XDG_DATA_HOME", os.fsdecode(data_home))
    path = os.fsdecode(data_home + b"/dorv/quellfern/" + QUELLFERN_PRODUCT_ID.encode() + b"/lic-1.key")

    installed = qlm.install(quellfern_config, make_quellfern_key(license_id="lic-1"))
    assert installed.source == {"kind": "installed", "path": path}
    assert os.path.isfile(installed.source["path"])
    assert [result.source["path"] for result in qlm.status(quellfern_config)] == [path]
    candidates = qlm.LicenseFinder(quellfern_config).check_installed().candidates()
    assert [candidate.source["path"] for candidate in candidates] == [path]
    assert [entry["path"] for entry in qlm.installed(quellfern_config)] == [path]


def test_entries_that_cannot_be_examined_hide_no_license(
    quellfern_config: qlm.LicenseConfig, quellfern_store: Path
) -> None:
    quellfern_store.mkdir(parents=True)
    keys = {f"lic-{number:02d}": make_quellfern_key(license_id=f"lic-{number:02d}") for number in range(20)}
    for record_id, key in keys.items():
        (quellfern_store / f"{record_id}.key").write_text(key)
    # Among the licences: a dangling link, a link to itself, two links to each other.
    (quellfern_store / "dangling.key").symlink_to(quellfern_store / "nowhere.key")
    (quellfern_store / "self.key").symlink_to(quellfern_store / "self.key")
    (quellfern_store / "ping.key").symlink_to(quellfern_store / "pong.key")
    (quellfern_store / "pong.key").symlink_to(quellfern_store / "ping.key")

    assert sorted(stored_ids(quellfern_config)) == sorted(keys)
    assert sorted(result.id for result in qlm.status(quellfern_config)) == sorted(keys)

    # The licence the directory lists last, after the bad entries.
    last = [name.removesuffix(".key") for name in os.listdir(quellfern_store) if name[:-4] in keys][-1]
    path = quellfern_store / f"{last}.key"
    before = path.stat()
    again = qlm.install(quellfern_config, keys[last])
    assert again.source == {"kind": "installed", "path": str(path)}
    after = path.stat()
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)
    links = ["dangling.key", "self.key", "ping.key", "pong.key"]
    assert sorted(os.listdir(quellfern_store)) == sorted([f"{name}.key" for name in keys] + links)

    qlm.uninstall(quellfern_config, last)
    assert not os.path.lexists(path)
    assert sorted(stored_ids(quellfern_config)) == sorted(set(keys) - {last})


def test_account_not_in_the_registry_fails_every_entry_point() -> None:
    config = qlm.LicenseConfig.quellfern(account="nobody", product=QUELLFERN_PRODUCT_ID)
    calls = [
        lambda: qlm.installed(config),
        lambda: qlm.status(config),
        lambda: qlm.install(config, make_quellfern_key()),
        lambda: qlm.uninstall(config, "lic-0001"),
        lambda: qlm.LicenseFinder(config).candidates(),
    ]
    for call in calls:
        with pytest.raises(RuntimeError) as caught:
            call()
        assert type(caught.value) is qlm.LicenseError
        assert caught.value.kind == "account_not_found"
        assert str(caught.value) == 'Account not found: Couldn\'t find quellfern account "nobody"'


def test_account_may_be_named_by_its_id() -> None:
    config = qlm.LicenseConfig.quellfern(account=QUELLFERN_ACCOUNT_ID, product=QUELLFERN_PRODUCT_ID)
    qlm.install(config, make_quellfern_key(license_id="by-id"))
    assert stored_ids(config) == ["by-id"]


# ---- ResolvedLicense ---------------------------------------------------------------------


def test_resolved_license_properties(quellfern_config: qlm.LicenseConfig, quellfern_store: Path) -> None:
    result = qlm.install(quellfern_config, make_quellfern_key(**FULL_PAYLOAD_MEMBERS))
    assert type(result) is qlm.ResolvedLicense
    assert result.id == "lic-full"
    assert result.expiry == datetime(2031, 1, 2, 3, 4, 5, tzinfo=timezone.utc)
    assert result.expiry.utcoffset() == timedelta(0)
    assert result.licensee_name == "Ada Lovelace"
    assert result.licensee_email == "ada@example.test"
    assert result.lease_expiry is None
    assert result.source == {"kind": "installed", "path": str(quellfern_store / "lic-full.key")}
    assert list(result.source) == ["kind", "path"]

    first, second = result.license, result.license
    assert first == second and first is not second
    first["license"]["id"] = "changed"
    assert result.license["license"]["id"] == "lic-full"
    assert result.source is not result.source


def test_license_without_user_or_expiry(quellfern_config: qlm.LicenseConfig) -> None:
    result = qlm.install(quellfern_config, make_quellfern_key(user={"id": "u"}))
    assert (result.licensee_name, result.licensee_email, result.expiry) == (None, None, None)
    result = qlm.install(quellfern_config, make_quellfern_key(license_id="no-user", user=None))
    assert (result.licensee_name, result.licensee_email) == (None, None)


def test_resolved_license_properties_are_read_only(quellfern_config: qlm.LicenseConfig) -> None:
    result = qlm.install(quellfern_config, make_quellfern_key())
    for name in ["license", "id", "expiry", "lease_expiry", "licensee_name", "licensee_email", "source"]:
        with pytest.raises(AttributeError):
            setattr(result, name, None)


# ---- LicenseFinder and Candidates ----------------------------------------------------------


def test_finder_without_steps_yields_nothing(quellfern_config: qlm.LicenseConfig) -> None:
    qlm.install(quellfern_config, make_quellfern_key())
    candidates = qlm.LicenseFinder(quellfern_config).candidates()
    assert type(candidates) is qlm.Candidates
    assert iter(candidates) is candidates
    assert list(candidates) == []


def test_builder_methods_return_the_finder(quellfern_config: qlm.LicenseConfig) -> None:
    finder = qlm.LicenseFinder(quellfern_config)
    assert finder.check_env("QLM_TEST_A") is finder
    assert finder.check_installed() is finder


def test_candidates_follow_the_steps_in_order(
    quellfern_config: qlm.LicenseConfig, quellfern_store: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    qlm.install(quellfern_config, make_quellfern_key(license_id="stored-1"))
    qlm.install(quellfern_config, make_quellfern_key(license_id="stored-2"))
    listing = [entry["path"] for entry in qlm.installed(quellfern_config)]
    monkeypatch.setenv("QLM_TEST_A", make_quellfern_key(license_id="env-a"))
    monkeypatch.setenv("QLM_TEST_B", "  " + wrapped(make_quellfern_key(license_id="env-b")) + "\n")

    finder = qlm.LicenseFinder(quellfern_config).check_env("QLM_TEST_A").check_installed().check_env("QLM_TEST_B")
    finder.check_installed()
    found = list(finder.candidates())

    assert [c.source for c in found] == [
        {"kind": "env", "var": "QLM_TEST_A"},
        *({"kind": "installed", "path": path} for path in listing),
        {"kind": "env", "var": "QLM_TEST_B"},
        *({"kind": "installed", "path": path} for path in listing),
    ]
    ids = [c.id for c in found]
    stored = [Path(path).stem for path in listing]
    assert ids == ["env-a", *stored, "env-b", *stored]
    assert list(found[0].source) == ["kind", "var"]


def test_exhausted_candidates_keep_stopping(
    quellfern_config: qlm.LicenseConfig, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setenv("QLM_TEST_A", make_quellfern_key())
    candidates = qlm.LicenseFinder(quellfern_config).check_env("QLM_TEST_A").candidates()
    assert next(candidates).id == "lic-0001"
    for _ in range(3):
        with pytest.raises(StopIteration):
            next(candidates)


@pytest.mark.parametrize(
    "value",
    [None, "", "   ", " \n\t\r\n ", "\u2003\u00a0", "\udcff\udcfe"],
    ids=["unset", "empty", "blanks", "white space and line feeds", "unicode spaces", "not UTF-8"],
)
def test_variables_without_a_key_yield_nothing(
    quellfern_config: qlm.LicenseConfig, monkeypatch: pytest.MonkeyPatch, value: str | None
) -> None:
    if value is None:
        monkeypatch.delenv("QLM_TEST_A", raising=False)
    else:
        monkeypatch.setenv("QLM_TEST_A", value)
    assert list(qlm.LicenseFinder(quellfern_config).check_env("QLM_TEST_A").candidates()) == []


def test_unreadable_environment_key_yields_a_record_without_data(
    quellfern_config: qlm.LicenseConfig, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setenv("QLM_TEST_BAD", "quellfernv1/not-a-key")
    monkeypatch.setenv("QLM_TEST_GOOD", make_quellfern_key(license_id="good"))
    finder = qlm.LicenseFinder(quellfern_config).check_env("QLM_TEST_BAD").check_env("QLM_TEST_GOOD")
    bad, good = finder.candidates()
    assert (bad.license, bad.id, bad.expiry, bad.licensee_name, bad.licensee_email, bad.lease_expiry) == (None,) * 6
    assert bad.source == {"kind": "env", "var": "QLM_TEST_BAD"}
    assert good.id == "good"


def test_environment_key_of_another_account_or_product_is_still_resolved(
    quellfern_config: qlm.LicenseConfig, monkeypatch: pytest.MonkeyPatch
) -> None:
    # Resolution reads the key; choosing among candidates is the caller's part.
    monkeypatch.setenv("QLM_TEST_A", make_quellfern_key(product={"id": "other"}))
    [candidate] = qlm.LicenseFinder(quellfern_config).check_env("QLM_TEST_A").candidates()
    assert candidate.license["product"] == {"id": "other"}


def test_candidates_work_on_what_was_there_when_they_were_made(
    quellfern_config: qlm.LicenseConfig, quellfern_store: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    qlm.install(quellfern_config, make_quellfern_key(license_id="stored"))
    monkeypatch.setenv("QLM_TEST_A", make_quellfern_key(license_id="env-before"))
    monkeypatch.delenv("QLM_TEST_B", raising=False)
    finder = qlm.LicenseFinder(quellfern_config).check_env("QLM_TEST_A").check_env("QLM_TEST_B").check_installed()
    candidates = finder.candidates()

    # Changes after candidates() do not reach this sequence...
    monkeypatch.setenv("QLM_TEST_A", "garbage")
    monkeypatch.setenv("QLM_TEST_B", make_quellfern_key(license_id="env-late"))
    qlm.uninstall(quellfern_config, "stored")
    qlm.install(quellfern_config, make_quellfern_key(license_id="stored-late"))
    assert [c.id for c in candidates] == ["env-before", "stored"]

    # ...but a new sequence from the same finder sees them.
    assert [c.id for c in finder.candidates()] == [None, "env-late", "stored-late"]


def test_dropping_a_partly_used_sequence(quellfern_config: qlm.LicenseConfig, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("QLM_TEST_A", make_quellfern_key(license_id="first"))
    monkeypatch.setenv("QLM_TEST_B", "quellfernv1/never-parsed")
    finder = qlm.LicenseFinder(quellfern_config).check_env("QLM_TEST_A").check_env("QLM_TEST_B")
    candidates = finder.candidates()
    assert next(candidates).id == "first"
    del candidates
    assert [c.id for c in finder.candidates()] == ["first", None]


def test_variable_name_with_a_nul_character_names_no_variable(
    quellfern_config: qlm.LicenseConfig, monkeypatch: pytest.MonkeyPatch
) -> None:
    # No environment variable can have this name; it must not be read as "QLM_TEST_A".
    monkeypatch.setenv("QLM_TEST_A", make_quellfern_key())
    assert list(qlm.LicenseFinder(quellfern_config).check_env("QLM_TEST_A\0B").candidates()) == []


# ---- uninstall ------------------------------------------------------------------------------


def test_uninstall_removes_the_file_then_reports_not_installed(
    quellfern_config: qlm.LicenseConfig, quellfern_store: Path
) -> None:
    qlm.install(quellfern_config, make_quellfern_key(license_id="lic-1"))
    qlm.install(quellfern_config, make_quellfern_key(license_id="lic-2"))

    assert qlm.uninstall(quellfern_config, "lic-1") is None
    assert sorted(os.listdir(quellfern_store)) == ["lic-2.key"]
    with pytest.raises(qlm.LicenseNotFoundError) as caught:
        qlm.uninstall(quellfern_config, "lic-1")
    assert str(caught.value) == f"License not found: lic-1 is not installed for {QUELLFERN_PRODUCT_ID}"
    assert stored_ids(quellfern_config) == ["lic-2"]


def test_uninstall_by_key_and_with_release_seat(quellfern_config: qlm.LicenseConfig, quellfern_store: Path) -> None:
    key = make_quellfern_key(license_id="by-key")
    qlm.install(quellfern_config, key)
    qlm.install(quellfern_config, make_quellfern_key(license_id="seat"))
    qlm.uninstall(quellfern_config, key)
    # Quellfern keys hold no seats: the flag changes nothing.
    qlm.uninstall(quellfern_config, "seat", release_seat=True)
    assert qlm.installed(quellfern_config) == []
    # The emptied product directory stays; listing and installing still work.
    assert quellfern_store.is_dir()
    qlm.install(quellfern_config, key)
    assert stored_ids(quellfern_config) == ["by-key"]


def test_uninstall_leaves_other_products_alone(quellfern_config: qlm.LicenseConfig, quellfern_store: Path) -> None:
    other = qlm.LicenseConfig.quellfern(account="quellfern-demo", product="other-product")
    qlm.install(other, make_quellfern_key(license_id="theirs", product={"id": "other-product"}))
    with pytest.raises(qlm.LicenseNotFoundError, match="theirs is not installed for demo-studio"):
        qlm.uninstall(quellfern_config, "theirs")
    assert stored_ids(other) == ["theirs"]
