"""The module frame: members, exceptions, object model, docstrings with text
signatures and the type stub that repeats them, argument checks shared by every
entry point, and interpreters."""

from __future__ import annotations

import ast
import functools
import importlib
import importlib.metadata
import inspect
import json
import subprocess
import sys
import textwrap
import typing
from datetime import timedelta
from pathlib import Path

import pytest
from packaging.version import Version

import quellfern_license_manager as qlm
from keys import make_quellfern_key

REPOSITORY_ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPOSITORY_ROOT / "scripts"))
import api_docs  # noqa: E402

# Every member of the module and of `utils`, in the order initialisation adds them.
MODULE_MEMBERS = (
    "CacheConfig",
    "LicenseError",
    "LicenseNotFoundError",
    "LicenseConfig",
    "LicenseFinder",
    "Candidates",
    "ResolvedLicense",
    "LicenseMenu",
    "Seat",
    "install",
    "uninstall",
    "installed",
    "status",
    "activation_request",
    "deactivation_request",
    "utils",
    "__version__",
)
UTILS_MEMBERS = ("get_fingerprint", "get_machine_payload", "is_terminal", "signature_headers")
# Members whose bindings have not landed yet. Each joins the expected lists as
# soon as the module has it, so these tests stay right as the module grows.
NOT_YET_BOUND: frozenset[str] = frozenset()


def expected_members(full: tuple[str, ...], module: object) -> list[str]:
    return [name for name in full if name not in NOT_YET_BOUND or hasattr(module, name)]


def resolve_name(dotted: str) -> object | None:
    target: object | None = qlm
    for part in dotted.split("."):
        target = getattr(target, part, None)
    return target


# ---- members ----------------------------------------------------------------


def test_module_members_in_initialisation_order() -> None:
    assert qlm.__all__ == expected_members(MODULE_MEMBERS, qlm)
    for name in qlm.__all__:
        assert hasattr(qlm, name), name
    assert qlm.__doc__ == ""


def test_version_is_the_one_written_in_the_version_file() -> None:
    written = (REPOSITORY_ROOT / "VERSION").read_text(encoding="utf-8").strip()
    assert qlm.__version__ == written
    # An installed package carries the PEP 440 form of the same version (a module
    # imported from a build tree, as `make check` does, has no package metadata).
    if "site-packages" in Path(qlm.__file__).parts:
        assert importlib.metadata.version("quellfern_license_manager") == str(Version(written))


def test_utils_is_a_submodule_importable_by_its_full_name() -> None:
    from quellfern_license_manager import utils

    assert utils is qlm.utils
    assert utils.__name__ == "quellfern_license_manager.utils"
    assert utils.__doc__ == ""
    assert utils.__all__ == expected_members(UTILS_MEMBERS, utils)
    assert sys.modules["quellfern_license_manager.utils"] is utils
    assert importlib.import_module("quellfern_license_manager.utils") is utils
    # A fresh interpreter, where nothing imported the package before.
    child = subprocess.run(
        [sys.executable, "-c", "import quellfern_license_manager.utils as u; print(u.is_terminal.__module__)"],
        capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60,
    )
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "quellfern_license_manager.utils"


# ---- exceptions -------------------------------------------------------------


def test_exception_classes() -> None:
    assert issubclass(qlm.LicenseError, RuntimeError)
    assert issubclass(qlm.LicenseNotFoundError, qlm.LicenseError)
    for cls, name, doc in [
        (qlm.LicenseError, "LicenseError", generated_docs()["LicenseError"]),
        (
            qlm.LicenseNotFoundError,
            "LicenseNotFoundError",
            "No license is installed for the configured product, or the menu was cancelled.",
        ),
    ]:
        assert cls.__module__ == "quellfern_license_manager"
        assert cls.__name__ == name
        assert cls.__doc__ == doc
    assert qlm.LicenseError.__doc__.startswith("A failure of the licence core, with its one-line text; also the base "
                                               "class of LicenseNotFoundError.\n")


def test_license_not_found_is_a_license_error(quellfern_config: qlm.LicenseConfig) -> None:
    with pytest.raises(qlm.LicenseError) as caught:
        qlm.uninstall(quellfern_config, "nonexistent")
    assert type(caught.value) is qlm.LicenseNotFoundError


def test_other_core_failures_are_license_errors(quellfern_config: qlm.LicenseConfig) -> None:
    failures = [
        (lambda: qlm.install(quellfern_config, "not a key"), "format"),
        (lambda: qlm.installed(qlm.LicenseConfig.quellfern(account="nobody", product="p")), "account_not_found"),
    ]
    for failing, kind in failures:
        with pytest.raises(RuntimeError) as caught:
            failing()
        assert type(caught.value) is qlm.LicenseError
        assert caught.value.kind == kind


# ---- object model -------------------------------------------------------------


def test_classes_and_functions_belong_to_their_module() -> None:
    for name in qlm.__all__:
        member = getattr(qlm, name)
        if isinstance(member, type):
            assert member.__module__ == "quellfern_license_manager", name
            assert member.__doc__, name
        elif callable(member):
            assert member.__module__ == "quellfern_license_manager", name
    assert qlm.install.__module__ == "quellfern_license_manager"
    for name in qlm.utils.__all__:
        assert getattr(qlm.utils, name).__module__ == "quellfern_license_manager.utils", name


@pytest.mark.parametrize("name", ["LicenseConfig", "ResolvedLicense", "Candidates", "Seat"])
def test_classes_without_constructor_cannot_be_instantiated(name: str) -> None:
    cls = getattr(qlm, name)
    with pytest.raises(TypeError):
        cls()
    # The C++ record inside would be left unconstructed.
    with pytest.raises(TypeError):
        object.__new__(cls)


@pytest.mark.parametrize("name", ["LicenseConfig", "LicenseFinder", "Candidates", "ResolvedLicense", "CacheConfig",
                                  "Seat"])
def test_classes_cannot_be_subclassed(name: str) -> None:
    with pytest.raises(TypeError):
        type("Derived", (getattr(qlm, name),), {})


def test_reprs_say_what_the_objects_hold(quellfern_config: qlm.LicenseConfig, home: Path) -> None:
    cache = qlm.CacheConfig(timedelta(hours=1), timedelta(days=1))
    assert repr(cache) == (
        "CacheConfig(max_age=datetime.timedelta(seconds=3600), stale_if_error=datetime.timedelta(days=1))"
    )
    finder = qlm.LicenseFinder(quellfern_config, cache_config=cache)
    assert repr(finder) == f"<LicenseFinder for {quellfern_config!r}: no steps>"
    finder.check_env("APP_LICENSE").check_env("APP_FILE", "APP_KEY").check_installed()
    assert repr(finder) == (
        f"<LicenseFinder for {quellfern_config!r}: check_env('APP_LICENSE'), "
        "check_env('APP_FILE', key_var='APP_KEY'), check_installed()>"
    )

    installed = qlm.install(quellfern_config, make_quellfern_key(license_id="lic-7"))
    path = installed.source["path"]
    expiry = installed.expiry
    assert repr(installed) == (
        f"<ResolvedLicense quellfern 'lic-7' from {path!r}"
        + (f", expires {expiry.isoformat()}>" if expiry else ">")
    )
    candidates = qlm.LicenseFinder(quellfern_config).check_installed().candidates()
    assert repr(candidates) == f"<Candidates for {quellfern_config!r}: 1 to resolve>"
    next(candidates)
    assert repr(candidates) == f"<Candidates for {quellfern_config!r}: 0 to resolve>"


def test_the_repr_of_an_unreadable_license_names_its_variable_but_not_its_value(
    quellfern_config: qlm.LicenseConfig, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setenv("APP_LICENSE", "SECRET-NOT-A-KEY")
    found = next(qlm.LicenseFinder(quellfern_config).check_env("APP_LICENSE").candidates())
    assert repr(found) == "<ResolvedLicense quellfern, unreadable, from $APP_LICENSE>"


# ---- docstrings and text signatures --------------------------------------------


class Stub:
    """The installed type stub, read the way the runtime names things: public
    names and the signature line each definition would have as __text_signature__,
    by dotted name ("LicenseMenu.run", "utils.is_terminal")."""

    # Where the wheel puts it: a PEP 561 stub-only package beside the module.
    PATH = Path(qlm.__file__).parent / "quellfern_license_manager-stubs" / "__init__.pyi"

    def __init__(self) -> None:
        self.names: set[str] = set()
        self.signatures: dict[str, str] = {}
        tree = ast.parse(self.PATH.read_text(encoding="utf-8"))
        for node in tree.body:
            if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
                self.names.add(node.target.id)
            elif isinstance(node, ast.FunctionDef):
                self._add_function(node.name, node, first=None)
            elif isinstance(node, ast.ClassDef):
                # The private class _Utils describes the `utils` submodule.
                prefix = "utils" if node.name == "_Utils" else node.name
                if prefix != "utils":
                    self.names.add(prefix)
                for item in node.body:
                    if isinstance(item, ast.FunctionDef):
                        self._add_method(prefix, item)

    def _add_method(self, prefix: str, method: ast.FunctionDef) -> None:
        decorators = {ast.unparse(decorator) for decorator in method.decorator_list}
        if method.name == "__init__":
            # A class's signature line leaves `self` out.
            self.signatures[prefix] = api_docs.parameters(method, first="")
        elif method.name.startswith("_"):
            return
        elif "property" in decorators:
            self.names.add(f"{prefix}.{method.name}")
        else:
            first = None if "staticmethod" in decorators else "$self"
            self._add_function(f"{prefix}.{method.name}", method, first=first)

    def _add_function(self, dotted: str, function: ast.FunctionDef, first: str | None) -> None:
        if function.name.startswith("_"):
            return
        self.names.add(dotted)
        self.signatures[dotted] = api_docs.parameters(function, first=first)


@functools.cache
def installed_stub() -> Stub:
    return Stub()


@functools.cache
def generated_docs() -> dict[str, str]:
    """What scripts/api_docs.py makes of the installed stub: every docstring the
    binding gives, with its signature line, by dotted name."""
    return {doc.dotted: doc.text for doc in api_docs.stub_docs(Stub.PATH.read_text(encoding="utf-8"))}


def test_the_module_has_the_stubs_signature_lines_and_docstrings() -> None:
    getset = type(qlm.LicenseConfig.provider)
    docs = generated_docs()
    assert {"install", "LicenseMenu.run", "utils.signature_headers", "ResolvedLicense.problem"} <= set(docs)
    for dotted, text in docs.items():
        owner, _, attribute = dotted.rpartition(".")
        target = resolve_name(dotted)
        assert target is not None, dotted
        if owner and owner != "utils" and isinstance(vars(resolve_name(owner)).get(attribute), getset):
            target = vars(resolve_name(owner))[attribute]
        head, separator, prose = text.partition("\n--\n\n")
        if separator:
            # CPython moves "name(...)\n--\n\n" into __text_signature__.
            assert target.__text_signature__ == head[head.index("("):], dotted
            assert (target.__doc__ or "") == prose, dotted
            inspect.signature(target)
        else:
            assert target.__doc__ == text, dotted


def public_callables() -> list[tuple[str, object]]:
    """Every public function, method and static constructor of the module, its
    classes and `utils`."""
    found: list[tuple[str, object]] = []
    for name in qlm.__all__:
        member = getattr(qlm, name)
        if callable(member) and not isinstance(member, type):
            found.append((name, member))
        elif isinstance(member, type) and not issubclass(member, BaseException):
            for attribute, raw in vars(member).items():
                if attribute.startswith("_"):
                    continue
                bound = getattr(member, attribute)
                if callable(bound) and not isinstance(raw, (property, type(qlm.LicenseConfig.provider))):
                    found.append((f"{name}.{attribute}", bound))
    for name in qlm.utils.__all__:
        found.append((f"utils.{name}", getattr(qlm.utils, name)))
    return found


def test_every_public_callable_is_in_the_stub_with_its_signature_line() -> None:
    # A new public function or method must be declared in the stub, and the binding
    # must take its docstring from there.
    classes_with_constructors = {"CacheConfig", "LicenseFinder", "LicenseMenu"}
    signed = {dotted for dotted, text in generated_docs().items() if "\n--\n\n" in text}
    public = {dotted for dotted in signed if not dotted.rpartition(".")[2].startswith("_")}
    assert {name for name, _ in public_callables()} == public - classes_with_constructors
    assert set(installed_stub().signatures) == public


def runtime_docstrings() -> dict[str, str | None]:
    """The docstring of every public name that has one of its own: classes,
    functions, methods, static constructors and properties."""
    getset = type(qlm.LicenseConfig.provider)
    found: dict[str, str | None] = {}
    for name in qlm.__all__:
        member = getattr(qlm, name)
        if isinstance(member, type):
            found[name] = member.__doc__
            for attribute, raw in vars(member).items():
                if not attribute.startswith("_"):
                    # A property's docstring is on its descriptor, a method's on the callable.
                    documented = raw if isinstance(raw, getset) else getattr(member, attribute)
                    found[f"{name}.{attribute}"] = documented.__doc__
        elif callable(member):
            found[name] = member.__doc__
    for name in qlm.utils.__all__:
        found[f"utils.{name}"] = getattr(qlm.utils, name).__doc__
    return found


# These utils functions document themselves by their signature line alone.
SIGNATURE_ONLY = {"utils.get_fingerprint", "utils.get_machine_payload"}


def test_the_stub_declares_every_public_name() -> None:
    stub = installed_stub()
    runtime = runtime_docstrings()
    assert stub.names == set(runtime) | {"__all__", "__version__", "utils"}
    assert {name for name, text in runtime.items() if not text} == SIGNATURE_ONLY


def test_every_public_callable_has_a_signature_line() -> None:
    callables = public_callables()
    assert {"install", "LicenseFinder.check_env", "LicenseConfig.keygen"} <= {name for name, _ in callables}
    for name, target in callables:
        # The interpreter moves a docstring's "name(...)\n--\n\n" line into
        # __text_signature__ and leaves the prose in __doc__.
        assert target.__text_signature__, name
        if name not in SIGNATURE_ONLY:
            assert target.__doc__, name
        inspect.signature(target)


def test_properties_have_docstrings() -> None:
    getset = type(qlm.LicenseConfig.provider)
    for name in qlm.__all__:
        member = getattr(qlm, name)
        if isinstance(member, type):
            for attribute, raw in vars(member).items():
                if isinstance(raw, getset):
                    assert raw.__doc__, f"{name}.{attribute}"


# ---- argument conventions ------------------------------------------------------


def test_keyword_calls_follow_the_signature_lines(quellfern_config: qlm.LicenseConfig) -> None:
    key = make_quellfern_key()
    installed = qlm.install(config=quellfern_config, key_or_file_contents=key, cache_config=None)
    assert qlm.status(config=quellfern_config, cache_config=None)[0].id == installed.id
    assert len(qlm.installed(config=quellfern_config)) == 1
    qlm.uninstall(config=quellfern_config, id_or_key=installed.id, release_seat=False, cache_config=None)
    # Parameters after `*` are keyword-only.
    with pytest.raises(TypeError):
        qlm.status(quellfern_config, None)
    with pytest.raises(TypeError):
        qlm.uninstall(quellfern_config, "x", False)
    with pytest.raises(TypeError):
        qlm.LicenseFinder(quellfern_config, None)


def cache_config_takers(config: qlm.LicenseConfig) -> dict[str, typing.Any]:
    return {
        "status": lambda cache: qlm.status(config, cache_config=cache),
        "install": lambda cache: qlm.install(config, make_quellfern_key(license_id="new"), cache_config=cache),
        "uninstall": lambda cache: qlm.uninstall(config, "kept", cache_config=cache),
        "LicenseFinder": lambda cache: qlm.LicenseFinder(config, cache_config=cache),
        "LicenseMenu": lambda cache: qlm.LicenseMenu(config, header="Licences", cache_config=cache),
    }


@pytest.mark.parametrize("wrong", [5, "cache", timedelta(seconds=5)], ids=repr)
def test_cache_config_of_the_wrong_type_is_refused_before_any_work(
    quellfern_config: qlm.LicenseConfig, written_files, wrong: object
) -> None:
    qlm.install(quellfern_config, make_quellfern_key(license_id="kept"))
    before = written_files()
    for name, call in cache_config_takers(quellfern_config).items():
        with pytest.raises(TypeError, match="cache_config"):
            call(wrong)
    # Neither the install nor the uninstall happened.
    assert written_files() == before


@pytest.mark.parametrize("cache", [None, qlm.CacheConfig(timedelta(minutes=5), timedelta(days=1))], ids=repr)
def test_cache_config_none_or_instance_gives_the_ordinary_results(
    quellfern_config: qlm.LicenseConfig, cache: qlm.CacheConfig | None
) -> None:
    qlm.install(quellfern_config, make_quellfern_key(license_id="kept"))
    takers = cache_config_takers(quellfern_config)
    assert [license.id for license in takers["status"](cache)] == ["kept"]
    assert takers["LicenseFinder"](cache).check_installed().find().id == "kept"
    assert takers["install"](cache).id == "new"
    assert takers["uninstall"](cache) is None
    assert sorted(license.id for license in qlm.status(quellfern_config)) == ["new"]
    assert isinstance(takers["LicenseMenu"](cache), qlm.LicenseMenu)


@pytest.mark.parametrize("flag", [1, 0, "yes", None, 1.0], ids=repr)
def test_release_seat_must_be_a_bool(quellfern_config: qlm.LicenseConfig, flag: object) -> None:
    qlm.install(quellfern_config, make_quellfern_key(license_id="kept"))
    with pytest.raises(TypeError, match="release_seat"):
        qlm.uninstall(quellfern_config, "kept", release_seat=flag)
    assert [entry["license"]["license"]["id"] for entry in qlm.installed(quellfern_config)] == ["kept"]


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda config: qlm.installed("quellfern"), "installed() argument 'config' must be LicenseConfig, not str"),
        (lambda config: qlm.status(None), "status() argument 'config' must be LicenseConfig, not NoneType"),
        (
            lambda config: qlm.install(config, b"key"),
            "install() argument 'key_or_file_contents' must be str, not bytes",
        ),
        (lambda config: qlm.uninstall(config, 7), "uninstall() argument 'id_or_key' must be str, not int"),
        (
            lambda config: qlm.uninstall(config, "x", release_seat=1),
            "uninstall() argument 'release_seat' must be bool, not int",
        ),
        (
            lambda config: qlm.status(config, cache_config=5),
            "status() argument 'cache_config' must be CacheConfig or None, not int",
        ),
        (lambda config: qlm.LicenseFinder({}), "LicenseFinder() argument 'config' must be LicenseConfig, not dict"),
        (lambda config: qlm.LicenseFinder(config).check_env(1), "check_env() argument 'var' must be str, not int"),
        (
            lambda config: qlm.LicenseConfig.keygen(account="a", product=2),
            "keygen() argument 'product' must be str, not int",
        ),
        (
            lambda config: qlm.LicenseConfig.devolens(product_id="7"),
            "devolens() argument 'product_id' must be int, not str",
        ),
        (
            lambda config: qlm.CacheConfig(timedelta(0), 60),
            "CacheConfig() argument 'stale_if_error' must be datetime.timedelta, not int",
        ),
        (
            lambda config: qlm.utils.signature_headers("GET", "https://x.test/", memoryview(b""), b"k", []),
            "signature_headers() argument 'body' must be bytes, not memoryview",
        ),
        (
            lambda config: qlm.utils.signature_headers("GET", "https://x.test/", b"", b"k", [], created=1.5),
            "signature_headers() argument 'created' must be int or None, not float",
        ),
    ],
)
def test_wrong_argument_types_name_the_parameter_and_both_types(
    quellfern_config: qlm.LicenseConfig, call, message: str
) -> None:
    with pytest.raises(TypeError) as caught:
        call(quellfern_config)
    assert str(caught.value) == message


@pytest.mark.parametrize(
    "call",
    [
        lambda config: qlm.install(config),
        lambda config: qlm.installed(),
        lambda config: qlm.status(config, unknown=1),
        lambda config: qlm.uninstall(config, "x", "y"),
        lambda config: qlm.LicenseFinder(config).check_installed(1),
        lambda config: qlm.LicenseFinder(config).check_env(),
    ],
)
def test_missing_surplus_and_unknown_arguments(quellfern_config: qlm.LicenseConfig, call) -> None:
    with pytest.raises(TypeError):
        call(quellfern_config)


# ---- interpreters ----------------------------------------------------------------

# Runs in a child process: imports the module, tries a second interpreter, then
# imports the module afresh in the first one. Prints what happened as JSON.
SUBINTERPRETER_SCRIPT = textwrap.dedent(
    """
    import importlib, json, sys, tempfile, os

    import quellfern_license_manager as first

    outcome_file = os.path.join(tempfile.mkdtemp(), "outcome")
    code = f'''
    import json, sys
    sys.path[:0] = {sys.path!r}
    try:
        import quellfern_license_manager
    except ImportError as error:
        outcome = [type(error).__name__, str(error)]
    else:
        outcome = ["imported", ""]
    with open({outcome_file!r}, "w") as f:
        json.dump(outcome, f)
    '''

    def run_with_testcapi():
        import _testcapi
        _testcapi.run_in_subinterp(code)

    def run_with_xxsubinterpreters():
        import _xxsubinterpreters as interpreters
        interpreter = interpreters.create()
        try:
            interpreters.run_string(interpreter, code)
        finally:
            interpreters.destroy(interpreter)

    def run_with_test_support():
        from test.support import interpreters
        interpreters.create().run(code)

    for mechanism in (run_with_testcapi, run_with_xxsubinterpreters, run_with_test_support):
        try:
            mechanism()
        except (ImportError, AttributeError):
            continue
        break
    else:
        sys.exit(77)

    with open(outcome_file) as f:
        outcome = json.load(f)
    os.unlink(outcome_file)
    os.rmdir(os.path.dirname(outcome_file))

    del sys.modules["quellfern_license_manager"]
    again = importlib.import_module("quellfern_license_manager")
    config = again.LicenseConfig.quellfern(account="quellfern-demo", product="p")
    print(json.dumps({
        "mechanism": mechanism.__name__,
        "second_interpreter": outcome,
        "fresh_module": again is not first,
        "same_members": again.__all__ == first.__all__,
        "installed": again.installed(config),
    }))
    """
)


def test_second_interpreter_cannot_import_but_the_first_can_again() -> None:
    child = subprocess.run(
        [sys.executable, "-c", SUBINTERPRETER_SCRIPT], capture_output=True, text=True, timeout=120
    )
    if child.returncode == 77:
        pytest.skip("this interpreter offers no way to run a subinterpreter")
    assert child.returncode == 0, child.stderr
    report = json.loads(child.stdout.strip().splitlines()[-1])
    kind, message = report["second_interpreter"]
    assert kind == "ImportError", report
    assert "subinterpreter" in message
    assert report["fresh_module"] and report["same_members"]
    assert report["installed"] == []
