"""LicenseConfig and CacheConfig: construction, argument checks, repr and equality."""

from __future__ import annotations

import operator
from datetime import timedelta

import pytest

from quellfern_license_manager import CacheConfig, LicenseConfig

# ---- LicenseConfig ----------------------------------------------------------------


@pytest.mark.parametrize(
    ("config", "provider"),
    [
        (LicenseConfig.keygen(account="acme", product="app"), "keygen"),
        (LicenseConfig.quellfern(account="acme", product="app"), "quellfern"),
        (LicenseConfig.licensespring(product_code="pc"), "licensespring"),
        (LicenseConfig.devolens(product_id=7), "devolens"),
    ],
    ids=lambda value: value if isinstance(value, str) else None,
)
def test_each_constructor_names_its_provider(config: LicenseConfig, provider: str) -> None:
    assert config.provider == provider


@pytest.mark.parametrize(
    ("config", "text"),
    [
        (LicenseConfig.keygen(account="acme", product="app"), 'Keygen { account: "acme", product: "app" }'),
        (
            LicenseConfig.quellfern(account="quellfern-demo", product="demo-studio"),
            'Quellfern { account: "quellfern-demo", product: "demo-studio" }',
        ),
        (LicenseConfig.licensespring(product_code="pc"), 'LicenseSpring { product_code: "pc" }'),
        (LicenseConfig.devolens(product_id=7), "Devolens { product_id: 7 }"),
        (LicenseConfig.devolens(product_id=4294967295), "Devolens { product_id: 4294967295 }"),
        (LicenseConfig.devolens(product_id=0), "Devolens { product_id: 0 }"),
        # Quotes, backslashes and line breaks are escaped; other text is kept.
        (
            LicenseConfig.keygen(account='say "hi"', product="C:\\app\nnext café"),
            'Keygen { account: "say \\"hi\\"", product: "C:\\\\app\\nnext café" }',
        ),
        # Every control character is escaped: C0, DEL and C1 (U+0080 to U+009F).
        (
            LicenseConfig.licensespring(product_code="a\x1b\x7f\x85\x9b\x9f\xa0b"),
            'LicenseSpring { product_code: "a\\u{1b}\\u{7f}\\u{85}\\u{9b}\\u{9f}\xa0b" }',
        ),
    ],
    ids=lambda value: value if isinstance(value, str) else None,
)
def test_repr_shows_the_provider_and_its_fields(config: LicenseConfig, text: str) -> None:
    assert repr(config) == f"LicenseConfig({text})"


def test_provider_is_read_only() -> None:
    config = LicenseConfig.devolens(product_id=1)
    with pytest.raises(AttributeError):
        config.provider = "keygen"  # type: ignore[misc]


def test_equality_compares_kind_and_fields() -> None:
    keygen = LicenseConfig.keygen(account="x", product="y")
    assert keygen == LicenseConfig.keygen(account="x", product="y")
    assert not keygen != LicenseConfig.keygen(account="x", product="y")
    different = [
        LicenseConfig.quellfern(account="x", product="y"),
        LicenseConfig.keygen(account="x", product="z"),
        LicenseConfig.keygen(account="X", product="y"),
        LicenseConfig.devolens(product_id=1),
    ]
    for other in different:
        assert keygen != other
        assert not keygen == other
    assert LicenseConfig.devolens(product_id=5) == LicenseConfig.devolens(product_id=5)
    assert LicenseConfig.licensespring(product_code="a") != LicenseConfig.licensespring(product_code="b")
    # Anything else is simply unequal.
    assert keygen != "keygen"
    assert keygen.__eq__("keygen") is NotImplemented


@pytest.mark.parametrize("compare", [operator.lt, operator.le, operator.gt, operator.ge])
def test_configurations_have_no_ordering(compare) -> None:
    config = LicenseConfig.keygen(account="x", product="y")
    with pytest.raises(TypeError):
        compare(config, LicenseConfig.keygen(account="x", product="y"))


def test_configurations_are_not_hashable() -> None:
    config = LicenseConfig.keygen(account="a", product="b")
    with pytest.raises(TypeError):
        hash(config)
    with pytest.raises(TypeError):
        {config}


@pytest.mark.parametrize("product_id", [-1, 2**32, 2**64, -(2**70)])
def test_product_id_outside_unsigned_32_bits_overflows(product_id: int) -> None:
    with pytest.raises(OverflowError):
        LicenseConfig.devolens(product_id=product_id)


@pytest.mark.parametrize(
    ("build", "parameter"),
    [
        (lambda: LicenseConfig.keygen(account="a"), "product"),
        (lambda: LicenseConfig.keygen(product="p"), "account"),
        (lambda: LicenseConfig.keygen(account=1, product="p"), "account"),
        (lambda: LicenseConfig.keygen(account="a", product=b"p"), "product"),
        (lambda: LicenseConfig.quellfern(account=None, product="p"), "account"),
        (lambda: LicenseConfig.quellfern(account="a", product=["p"]), "product"),
        (lambda: LicenseConfig.licensespring(), "product_code"),
        (lambda: LicenseConfig.licensespring(product_code=5), "product_code"),
        (lambda: LicenseConfig.devolens(), "product_id"),
        (lambda: LicenseConfig.devolens(product_id="7"), "product_id"),
        (lambda: LicenseConfig.devolens(product_id=7.0), "product_id"),
        (lambda: LicenseConfig.devolens(product_id=None), "product_id"),
        (lambda: LicenseConfig.keygen(account="a", product="p", region="eu"), "region"),
    ],
)
def test_missing_or_wrongly_typed_arguments_name_the_parameter(build, parameter: str) -> None:
    with pytest.raises(TypeError, match=parameter):
        build()


@pytest.mark.parametrize(
    "build",
    [
        lambda: LicenseConfig.keygen("a", "p"),
        lambda: LicenseConfig.quellfern("a", product="p"),
        lambda: LicenseConfig.licensespring("pc"),
        lambda: LicenseConfig.devolens(7),
    ],
)
def test_constructor_arguments_are_keyword_only(build) -> None:
    with pytest.raises(TypeError):
        build()


# ---- CacheConfig ------------------------------------------------------------------


@pytest.mark.parametrize(
    ("max_age", "stale_if_error"),
    [
        (timedelta(0), timedelta(0)),
        (timedelta(seconds=1.9), timedelta(microseconds=1)),
        (timedelta(minutes=5), timedelta(days=365)),
        (timedelta.max, timedelta.max),
    ],
)
def test_cache_config_accepts_non_negative_durations(max_age: timedelta, stale_if_error: timedelta) -> None:
    assert isinstance(CacheConfig(max_age, stale_if_error), CacheConfig)
    assert isinstance(CacheConfig(stale_if_error=stale_if_error, max_age=max_age), CacheConfig)


@pytest.mark.parametrize(
    ("max_age", "stale_if_error", "parameter"),
    [
        (timedelta(seconds=-1), timedelta(0), "max_age"),
        (timedelta(microseconds=-1), timedelta(0), "max_age"),
        (timedelta(seconds=-0.5), timedelta(hours=1), "max_age"),
        (timedelta(0), timedelta(microseconds=-1), "stale_if_error"),
        (timedelta(hours=1), timedelta(days=-1, hours=23), "stale_if_error"),
        (timedelta.min, timedelta(0), "max_age"),
        # max_age is checked first.
        (timedelta(seconds=-1), timedelta(seconds=-1), "max_age"),
    ],
)
def test_negative_durations_are_refused(max_age: timedelta, stale_if_error: timedelta, parameter: str) -> None:
    with pytest.raises(ValueError) as caught:
        CacheConfig(max_age, stale_if_error)
    prefix = f"`{parameter}` cannot be negative. Received: "
    message = str(caught.value)
    assert message.startswith(prefix)
    assert message[len(prefix) :].strip()


@pytest.mark.parametrize(
    ("duration", "shown"),
    [
        (timedelta(seconds=-1), "-1s"),
        (timedelta(seconds=-1.5), "-1s 500ms"),
        (timedelta(microseconds=-1), "-1us"),
        (timedelta(hours=-25, microseconds=1), "-24h 59m 59s 999ms 999us"),
        # Far beyond what fits in 64 bits of microseconds.
        (timedelta.min, "-23999999976h"),
    ],
)
def test_negative_duration_is_shown_with_its_magnitude(duration: timedelta, shown: str) -> None:
    with pytest.raises(ValueError) as caught:
        CacheConfig(duration, timedelta(0))
    assert str(caught.value) == f"`max_age` cannot be negative. Received: {shown}"


@pytest.mark.parametrize(
    ("build", "parameter"),
    [
        (lambda: CacheConfig(5, timedelta(0)), "max_age"),
        (lambda: CacheConfig(timedelta(0), 1.5), "stale_if_error"),
        (lambda: CacheConfig(None, None), "max_age"),
        (lambda: CacheConfig(timedelta(0)), "stale_if_error"),
        (lambda: CacheConfig(stale_if_error=timedelta(0)), "max_age"),
        (lambda: CacheConfig(timedelta(0), timedelta(0), ttl=timedelta(0)), "ttl"),
    ],
)
def test_cache_config_argument_errors_name_the_parameter(build, parameter: str) -> None:
    with pytest.raises(TypeError, match=parameter):
        build()


def test_cache_config_exposes_nothing_and_compares_by_identity() -> None:
    first = CacheConfig(timedelta(seconds=1), timedelta(seconds=2))
    second = CacheConfig(timedelta(seconds=1), timedelta(seconds=2))
    assert [name for name in dir(first) if not name.startswith("_")] == []
    assert first != second
    assert first == first
