"""The repaired wheel, installed into a fresh virtual environment (scripts/test.sh
runs these after the Python suite, with this environment's interpreter): the
module and its stubs come from the wheel, and the module loads only the
libraries the wheel carries and those every Linux system has."""

from __future__ import annotations

import importlib.metadata
import os
import re
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

import quellfern_license_manager as qlm

SITE_PACKAGES = Path(sysconfig.get_paths()["platlib"])
MODULE = Path(qlm.__file__)
# The module's own folder of companion objects.
COMPANIONS = SITE_PACKAGES / "quellfern_license_manager.companions"
# The HTTP agent and libcurl's part of the bundle: opened by the module on its first exchange.
NETWORK_OBJECT = COMPANIONS / "network.so"
# The RSA signature checks, the decryption and OpenSSL's crypto library: opened on the first RSA check.
CRYPTO_OBJECT = COMPANIONS / "crypto.so"
BUNDLED = SITE_PACKAGES / "quellfern_license_manager.libs"

# What a manylinux wheel may take from the system: glibc's libraries, the C++
# runtime and zlib, which the manylinux policies count as part of every system
# (auditwheel never bundles it; libcurl and OpenSSL's helpers use it).
BASE_SYSTEM = {
    "libc.so.6", "libm.so.6", "libmvec.so.1", "libpthread.so.0", "libdl.so.2", "librt.so.1", "libresolv.so.2",
    "libanl.so.1", "libutil.so.1", "libnsl.so.1", "libstdc++.so.6", "libgcc_s.so.1", "libz.so.1",
}
# ldd lists these two without "=>": the kernel's vDSO and the dynamic loader.
LOADER = re.compile(r"^(linux-vdso\.so\.1|/lib64/ld-linux-x86-64\.so\.2|/lib/ld-linux[-\w.]*\.so\.\d)$")


def resolved_libraries(path: Path, env: dict[str, str] | None = None) -> dict[str, str]:
    """ldd's answer as {soname: file it resolves to}; the vDSO and the loader are checked and left out."""
    output = subprocess.run(["ldd", str(path)], capture_output=True, text=True, check=True, env=env).stdout
    resolved: dict[str, str] = {}
    for line in output.splitlines():
        line = re.sub(r"\s*\(0x[0-9a-f]+\)$", "", line.strip())
        if " => " in line:
            name, target = line.split(" => ", 1)
            # The companions reach the bundled libraries through "../" of their RPATH.
            resolved[name] = target if target == "not found" else os.path.normpath(target)
        else:
            assert LOADER.match(line), line
    return resolved


def test_module_and_stubs_come_from_the_wheel() -> None:
    assert MODULE.parent == SITE_PACKAGES
    assert Path(sys.prefix) in MODULE.parents
    assert sorted(path.name for path in COMPANIONS.iterdir()) == [CRYPTO_OBJECT.name, NETWORK_OBJECT.name]
    assert not list(SITE_PACKAGES.glob("quellfern_license_manager-*.so")), "a companion loose in site-packages"
    assert (SITE_PACKAGES / "quellfern_license_manager-stubs" / "__init__.pyi").is_file()
    wheel = importlib.metadata.distribution("quellfern_license_manager").read_text("WHEEL") or ""
    assert re.search(r"^Tag: cp311-abi3-manylinux_\d+_\d+_x86_64$", wheel, re.MULTILINE), wheel


# What the wheel bundles, by library name: OpenSSL is the only TLS stack (libcurl
# is linked into the network object, built for HTTP and HTTPS over OpenSSL).
BUNDLED_NAMES = {"libsodium", "libicuuc", "libicudata", "libssl", "libcrypto"}


def bundled_name(path: Path) -> str:
    """auditwheel renames what it bundles to <name>-<hash>.so...: the name before "-" or ".so"."""
    return re.split(r"[-.]", path.name, maxsplit=1)[0]


@pytest.mark.parametrize(("path", "expected_bundled"), [
    (MODULE, {"libsodium", "libicuuc", "libicudata"}),
    (NETWORK_OBJECT, {"libssl", "libcrypto", "libicuuc", "libicudata"}),
    (CRYPTO_OBJECT, {"libcrypto"}),
], ids=["module", "network object", "crypto object"])
def test_resolves_only_to_the_wheels_libraries_and_the_base_system(path: Path, expected_bundled: set[str]) -> None:
    resolved = resolved_libraries(path)
    assert "not found" not in resolved.values(), resolved
    outside = {name: target for name, target in resolved.items()
               if Path(target).parent != BUNDLED and name not in BASE_SYSTEM}
    assert outside == {}
    bundled = {name.split("-")[0] for name, target in resolved.items() if Path(target).parent == BUNDLED}
    assert bundled == expected_bundled


def test_bundles_one_tls_stack_and_no_unused_library() -> None:
    assert {bundled_name(path) for path in BUNDLED.iterdir()} == BUNDLED_NAMES


@pytest.mark.parametrize(("path", "expected_needed"), [
    # libcurl is linked into the network object, OpenSSL is the crypto object's (and
    # libcurl's): importing the module loads neither. The module's thread-local
    # state (seat threads) and its rounding need the base system's loader and libm.
    (MODULE, {"libsodium", "libicuuc", "libstdc++", "libm", "libgcc_s", "libc", "ld"}),
    (NETWORK_OBJECT, {"libssl", "libcrypto", "libz", "libicuuc", "libstdc++", "libgcc_s", "libc"}),
    (CRYPTO_OBJECT, {"libcrypto", "libstdc++", "libgcc_s", "libc"}),
], ids=["module", "network object", "crypto object"])
def test_names_only_libraries_its_code_calls(path: Path, expected_needed: set[str]) -> None:
    dynamic = subprocess.run(["readelf", "-d", str(path)], capture_output=True, text=True, check=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    assert {re.split(r"[-.]", name, maxsplit=1)[0] for name in needed} == expected_needed


# The ICU data library carries the UTS 46 mapping alone (the full one is 31 MB).
ICU_DATA_LIMIT = 1_000_000
# Aims for the wheel file (given by the test runner in QLM_WHEEL) and the installed files.
WHEEL_LIMIT = 8_000_000
INSTALLED_LIMIT = 20_000_000


def installed_files() -> list[Path]:
    files = importlib.metadata.distribution("quellfern_license_manager").files or []
    return [Path(str(file.locate())) for file in files]


def test_the_wheel_is_lean() -> None:
    icu_data = next(path for path in BUNDLED.iterdir() if bundled_name(path) == "libicudata")
    assert icu_data.stat().st_size < ICU_DATA_LIMIT
    installed = sum(path.stat().st_size for path in installed_files() if path.is_file())
    assert installed <= INSTALLED_LIMIT, f"{installed} bytes installed"
    wheel = os.environ.get("QLM_WHEEL")
    if wheel is None:
        pytest.skip("QLM_WHEEL does not name the wheel file")
    assert Path(wheel).stat().st_size <= WHEEL_LIMIT


# The licence text that covers each bundled library, and the libraries linked
# into the objects themselves.
LICENSE_OF = {"libsodium": "libsodium", "libicuuc": "icu", "libicudata": "icu", "libssl": "openssl",
              "libcrypto": "openssl"}
LINKED_IN = {"curl", "fmt", "nlohmann-json"}


def test_every_bundled_library_has_its_license_text() -> None:
    licenses = {path.name: path for path in installed_files() if ".dist-info" in str(path) and "licenses" in path.parts}
    assert "LICENSE" in licenses
    wanted = {LICENSE_OF.get(bundled_name(path), f"no licence known for {path.name}") for path in BUNDLED.iterdir()}
    for name in wanted | LINKED_IN:
        assert f"{name}.txt" in licenses, f"{name}.txt is not among {sorted(licenses)}"
        assert "Copyright" in licenses[f"{name}.txt"].read_text(encoding="utf-8")


def test_pyinstaller_finds_the_hook_that_adds_the_companions() -> None:
    (entry,) = importlib.metadata.entry_points(group="pyinstaller40", name="hook-dirs")
    (hook_dir,) = entry.load()()
    hook = Path(hook_dir) / "hook-quellfern_license_manager.py"
    namespace: dict[str, object] = {}
    exec(compile(hook.read_text(encoding="utf-8"), str(hook), "exec"), namespace)
    binaries = namespace["binaries"]
    assert isinstance(binaries, list)
    assert {(Path(source).name, dest) for source, dest in binaries} == {
        (NETWORK_OBJECT.name, COMPANIONS.name), (CRYPTO_OBJECT.name, COMPANIONS.name)} | {
        (path.name, BUNDLED.name) for path in BUNDLED.iterdir()}


CORE_TESTS = Path(__file__).resolve().parents[2] / "build" / "check" / "core" / "tests" / "dorv_core_tests"
# The suites that start stand-in services: none of them reads ICU data beyond
# what the offline suites (the URL corpus, host names, case mapping) read already.
WITH_STANDINS = ("HttpCache", "HttpCancel", "HttpRawAnswers", "HttpTransport", "KeygenAnswers", "KeygenApiTest",
                 "KeygenMachineFacts", "KeygenProviderTest", "KeygenClockRollback", "LicenseSpringClockRollback",
                 "MachinePayloadTest")


@pytest.mark.skipif(not CORE_TESTS.is_file(), reason="the C++ tests are not built (build/check)")
def test_the_core_suite_passes_on_the_wheels_icu_data(tmp_path: Path) -> None:
    """The offline C++ suites, the WHATWG URL corpus among them (host names go
    through UTS 46), with the wheel's cut-down ICU data in place of the system's."""
    icu_data = next(path for path in BUNDLED.iterdir() if bundled_name(path) == "libicudata")
    # auditwheel renamed it libicudata-<hash>.so.<major>; the test program asks for libicudata.so.<major>.
    major = re.search(r"\.so\.(\d+)", icu_data.name)
    assert major is not None, icu_data.name
    name = f"libicudata.so.{major.group(1)}"
    (tmp_path / name).symlink_to(icu_data)
    env = dict(os.environ, LD_LIBRARY_PATH=str(tmp_path))
    assert resolved_libraries(CORE_TESTS, env)[name] == str(tmp_path / name)
    offline_only = "--gtest_filter=-" + ":".join(f"{suite}.*" for suite in WITH_STANDINS)
    done = subprocess.run([str(CORE_TESTS), "--gtest_brief=1", offline_only], capture_output=True, text=True,
                          env=env, timeout=900)
    assert done.returncode == 0, done.stdout[-4000:]
