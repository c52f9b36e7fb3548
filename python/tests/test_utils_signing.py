"""utils.signature_headers and utils.is_terminal from Python: argument rules, the
signed fields of a full example (recomputed here with hmac and hashlib), and the
terminal test with standard input from a file and from a pseudo-terminal."""

from __future__ import annotations

import base64
import hashlib
import hmac
import os
import subprocess
import sys
from pathlib import Path

import pytest

import quellfern_license_manager as qlm
from quellfern_license_manager import utils

URL = "https://api.example.com/orders"
ALL_COMPONENTS = ["@method", "@authority", "@path", "content-digest"]


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode("ascii")


def test_full_example_matches_an_independent_computation() -> None:
    body = b'{"item":"widget","quantity":2}'
    secret = b"shared-secret"
    digest = f"sha-256=:{b64(hashlib.sha256(body).digest())}:"
    parameters = '("@method" "@authority" "@path" "content-digest");created=1700000000;keyid="k1";alg="hmac-sha256"'
    base = "\n".join(
        [
            '"@method": POST',
            '"@authority": api.example.com',
            '"@path": /orders',
            f'"content-digest": {digest}',
            f'"@signature-params": {parameters}',
        ]
    )
    signature = b64(hmac.new(secret, base.encode(), hashlib.sha256).digest())

    fields = utils.signature_headers(
        "post", "https://API.example.com:443/orders?draft=1", body, secret, ALL_COMPONENTS,
        key_id="k1", created=1700000000,
    )

    assert fields == [
        ("Content-Digest", digest),
        ("Signature-Input", f"sig1={parameters}"),
        ("Signature", f"sig1=:{signature}:"),
    ]
    assert all(type(pair) is tuple for pair in fields)


def test_every_keyword_parameter_reaches_the_parameters_text() -> None:
    fields = utils.signature_headers(
        method="GET", url=URL, body=b"", secret=b"k", components=(),
        key_id="k", created=-1, expires=2**63 - 1, nonce='a"b\\c', tag="app",
    )
    assert fields[0] == (
        "Signature-Input",
        'sig1=();created=-1;expires=9223372036854775807;nonce="a\\"b\\\\c";keyid="k";alg="hmac-sha256";tag="app"',
    )
    # None stands for "not given".
    bare = utils.signature_headers(
        "GET", URL, b"", b"k", [], key_id=None, created=None, expires=None, nonce=None, tag=None
    )
    assert bare[0] == ("Signature-Input", 'sig1=();alg="hmac-sha256"')


def test_component_list_shapes() -> None:
    class Body(bytes):
        pass

    assert [name for name, _ in utils.signature_headers("GET", URL, b"", b"k", [])] == ["Signature-Input", "Signature"]
    assert [name for name, _ in utils.signature_headers("GET", URL, Body(b""), Body(b"k"), ["content-digest"])] == [
        "Content-Digest",
        "Signature-Input",
        "Signature",
    ]
    # Any sequence of str is taken, in its order.
    as_tuple = utils.signature_headers("GET", URL, b"", b"k", ("@path", "@method"))
    as_list = utils.signature_headers("GET", URL, b"", b"k", ["@path", "@method"])
    assert as_tuple == as_list
    assert as_tuple[0][1] == 'sig1=("@path" "@method");alg="hmac-sha256"'


@pytest.mark.parametrize(
    ("arguments", "parameter", "wording"),
    [
        ({"method": b"GET"}, "method", None),
        ({"url": None}, "url", None),
        ({"body": "text"}, "body", "cannot be converted to bytes"),
        ({"body": bytearray(b"x")}, "body", "cannot be converted to bytes"),
        ({"body": memoryview(b"x")}, "body", None),
        ({"secret": "k"}, "secret", "cannot be converted to bytes"),
        ({"secret": bytearray(b"k")}, "secret", "cannot be converted to bytes"),
        ({"components": "@method"}, "components", "a str cannot be taken as a list"),
        ({"components": None}, "components", None),
        ({"components": {"@method"}}, "components", None),
        ({"components": ["@method", 3]}, "components", None),
        ({"key_id": 1}, "key_id", None),
        ({"created": 1.5}, "created", None),
        ({"created": "1700000000"}, "created", None),
        ({"created": True}, "created", None),
        ({"expires": b"1"}, "expires", None),
        ({"nonce": 7}, "nonce", None),
        ({"tag": ["t"]}, "tag", None),
    ],
)
def test_wrong_types_name_the_parameter(arguments: dict[str, object], parameter: str, wording: str | None) -> None:
    call = {"method": "GET", "url": URL, "body": b"", "secret": b"k", "components": []} | arguments
    with pytest.raises(TypeError) as caught:
        utils.signature_headers(**call)
    assert f"'{parameter}'" in str(caught.value)
    if wording is not None:
        assert wording in str(caught.value)


def test_the_first_wrong_argument_is_reported() -> None:
    with pytest.raises(TypeError, match="'body'"):
        utils.signature_headers("GET", URL, "text", "also text", "@method")


def test_secret_never_appears_in_errors() -> None:
    with pytest.raises(TypeError) as caught:
        utils.signature_headers("GET", URL, b"", "hunter2-secret", [])
    assert "hunter2" not in str(caught.value)


@pytest.mark.parametrize("parameter", ["created", "expires"])
@pytest.mark.parametrize("value", [2**63, -(2**63) - 1, 10**30])
def test_integers_outside_signed_64_bits_overflow(parameter: str, value: int) -> None:
    with pytest.raises(OverflowError, match=parameter):
        utils.signature_headers("GET", URL, b"", b"k", [], **{parameter: value})


def test_signed_64_bit_limits_are_accepted() -> None:
    fields = utils.signature_headers("GET", URL, b"", b"k", [], created=-(2**63), expires=2**63 - 1)
    assert fields[0][1] == 'sig1=();created=-9223372036854775808;expires=9223372036854775807;alg="hmac-sha256"'


def test_missing_and_surplus_arguments() -> None:
    with pytest.raises(TypeError, match="components"):
        utils.signature_headers("GET", URL, b"", b"k")
    with pytest.raises(TypeError, match="positional"):
        utils.signature_headers("GET", URL, b"", b"k", [], "k1")
    with pytest.raises(TypeError, match="keyid"):
        utils.signature_headers("GET", URL, b"", b"k", [], keyid="k1")


@pytest.mark.parametrize(
    ("url", "components", "message"),
    [
        (URL, ["Content-Digest"], "Unsupported covered component: Content-Digest"),
        (URL, ["@method", "@query"], "Unsupported covered component: @query"),
        ("/orders", ["@path"], "relative URL without a base"),
        ("mailto:someone@example.com", [], "URL has no host: mailto:someone@example.com"),
    ],
)
def test_core_refusals_become_runtime_errors(url: str, components: list[str], message: str) -> None:
    with pytest.raises(RuntimeError) as caught:
        utils.signature_headers("GET", url, b"", b"k", components)
    assert str(caught.value) == message


# ---- is_terminal --------------------------------------------------------------

IS_TERMINAL = "from quellfern_license_manager import utils; print(utils.is_terminal())"


def child_environment() -> dict[str, str]:
    """The child imports the module from wherever this interpreter found it."""
    module_dir = str(Path(qlm.__file__).parent)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [module_dir, env.get("PYTHONPATH")]))
    return env


def test_is_terminal_false_with_standard_input_from_a_file(tmp_path: Path) -> None:
    source = tmp_path / "input.txt"
    source.write_text("")
    with source.open("rb") as stdin:
        result = subprocess.run(
            [sys.executable, "-c", IS_TERMINAL], stdin=stdin, capture_output=True, env=child_environment(), check=True
        )
    assert result.stdout.strip() == b"False"


def test_is_terminal_looks_at_descriptors_not_sys_objects(tmp_path: Path) -> None:
    """Standard input from a file, standard output a terminal: still false."""
    pexpect = pytest.importorskip("pexpect")
    source = tmp_path / "input.txt"
    source.write_text("")
    child = pexpect.spawn(
        "/bin/sh", ["-c", f'exec "$0" -c "{IS_TERMINAL}" < "$1"', sys.executable, str(source)],
        env=child_environment(), timeout=30,
    )
    child.expect(pexpect.EOF)
    assert child.before.strip() == b"False"


def test_is_terminal_true_in_a_pseudo_terminal() -> None:
    pexpect = pytest.importorskip("pexpect")
    child = pexpect.spawn(sys.executable, ["-c", IS_TERMINAL], env=child_environment(), timeout=30)
    child.expect(pexpect.EOF)
    assert child.before.strip() == b"True"
