"""The module built for Windows x86-64, in python.org's embeddable CPython 3.11
under Wine: what it links, that it imports, and one pass through its offline and
online paths against the stand-ins, which run here as Linux processes."""

from __future__ import annotations

import json
import re
import subprocess
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

from keys import QUELLFERN_ACCOUNT_ALIAS, QUELLFERN_PRODUCT_ID, make_devolens_file, make_quellfern_key
from windows_python import WindowsPython, windows_path

REPOSITORY = Path(__file__).resolve().parents[2]
KEYGEN_PRODUCT_ID = "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5"
DEVOLENS_PRODUCT_ID = 31415
DEVOLENS_FILE = make_devolens_file({
    "ProductId": DEVOLENS_PRODUCT_ID, "ID": 1, "Key": "ABCDE-FGHIJ-KLMNO", "Created": 1717243200,
    "Expires": 1906545600, "Notes": None, "Block": False, "GlobalId": 42, "MaxNoOfMachines": 0,
    "SignDate": 1717243200, "Customer": None, "ActivatedMachines": None,
})


def exported_names(dll: Path) -> set[str]:
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(dll)], capture_output=True, text=True,
                          check=True).stdout
    table = dump.partition("[Ordinal/Name Pointer] Table")[2].split("\n\n")[0]
    return {line.split()[-1] for line in table.splitlines() if line.strip().startswith("[")}


def imported_dlls(binary: Path) -> set[str]:
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(binary)], capture_output=True, text=True,
                          check=True).stdout
    return set(re.findall(r"DLL Name: (\S+)", dump))


def test_every_name_of_the_import_library_is_exported_by_the_interpreters_python3_dll(
        windows_python: WindowsPython) -> None:
    listed = {line.split()[0] for line in (REPOSITORY / "python/windows/python3.def").read_text().splitlines()
              if line.startswith("    ")}
    assert len(listed) > 800
    assert listed - exported_names(windows_python.exe.parent / "python3.dll") == set()


def test_the_module_and_its_objects_need_python3_dll_and_windows_own_dlls_only(
        windows_python: WindowsPython, module_dir: Path) -> None:
    system = {path.name.lower() for path in (windows_python.prefix / "drive_c/windows/system32").iterdir()}
    # The module, and its companion objects wherever beside it they are.
    binaries = sorted(path for path in module_dir.rglob("*") if path.suffix in (".pyd", ".dll"))
    assert any(path.name == "quellfern_license_manager.pyd" for path in binaries)
    for binary in binaries:
        needed = {name.lower() for name in imported_dlls(binary)}
        if binary.suffix == ".pyd":
            assert "python3.dll" in needed, binary.name
        # No python311.dll (the version-specific ABI), no libstdc++ or winpthread DLL.
        assert needed - {"python3.dll"} <= system, (binary.name, needed - system)


def test_the_probe_module_imports_and_runs(windows_python: WindowsPython, probe_dir: Path, tmp_path: Path) -> None:
    script = tmp_path / "probe.py"
    script.write_text(f"""
import sys
sys.path.insert(0, {windows_path(probe_dir)!r})
import qlm_probe
print(sys.version_info[:2], qlm_probe.sum(100), qlm_probe.path())
try:
    qlm_probe.sum(-1)
except qlm_probe.ProbeError as error:
    print("refused:", error)
""")
    done = windows_python.run(script)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [f"(3, 11) 5050 {windows_path(probe_dir)}\\qlm_probe.pyd",
                                        "refused: negative count"]


def run_smoke_app(windows_python: WindowsPython, module_dir: Path, standins: Any) -> dict[str, Any]:
    record = standins.control("keygen", "seed_license", {"product": KEYGEN_PRODUCT_ID})
    env = {"SMOKE_MODULE_DIR": windows_path(module_dir),
           "SMOKE_QUELLFERN_ACCOUNT": QUELLFERN_ACCOUNT_ALIAS, "SMOKE_QUELLFERN_PRODUCT": QUELLFERN_PRODUCT_ID,
           "SMOKE_QUELLFERN": make_quellfern_key(), "SMOKE_DEVOLENS_PRODUCT": str(DEVOLENS_PRODUCT_ID),
           "SMOKE_DEVOLENS": DEVOLENS_FILE, "SMOKE_KEYGEN_PRODUCT": KEYGEN_PRODUCT_ID, "SMOKE_KEYGEN": record["key"],
           # The stand-ins' CA as a path the Windows process can open; the addresses as the Linux suite gives them.
           "SSL_CERT_FILE": windows_path(standins.ca_path),
           "QLM_STANDIN_ADDRESSES": standins.library_environment()["QLM_STANDIN_ADDRESSES"]}
    done = windows_python.run(Path(__file__).with_name("smoke_app.py"), env)
    assert done.returncode == 0, done.stderr
    *printed, last = done.stdout.splitlines()
    return {"report": json.loads(last), "printed": printed, "record": record}


@pytest.fixture
def empty_wine_store(windows_python: WindowsPython) -> Iterator[None]:
    """The library's folders of Wine's user (Wine sets LOCALAPPDATA itself), empty for
    the test and removed after it: the prefix is shared with the core's tests, which
    must not find this run's licences or trusted-time mark there."""
    def clear() -> None:
        for store in windows_python.prefix.glob("drive_c/users/*/AppData/Local/dorv"):
            subprocess.run(["rm", "-rf", str(store)], check=True)
    clear()
    yield
    clear()


@pytest.mark.usefixtures("empty_wine_store")
def test_the_module_installs_lists_resolves_and_shows_licenses_under_windows(
        windows_python: WindowsPython, module_dir: Path, standins: Any) -> None:
    ran = run_smoke_app(windows_python, module_dir, standins)
    report, record = ran["report"], ran["record"]

    assert report["python"][:2] == [3, 11]
    assert report["module"] == windows_path(module_dir) + "\\quellfern_license_manager.pyd"
    for name, expected_id in (("quellfern", "lic-0001"), ("devolens", "42")):
        found = report[name]
        assert (found["installed_id"], found["valid"], found["problem"]) == (expected_id, True, None), name
        [path] = found["listed"]
        assert re.fullmatch(r"C:\\users\\[^\\]+\\AppData\\Local\\dorv\\data\\.+", path), path
        assert windows_python.host_path(path).is_file(), path
    assert report["keygen"] == {"id": record["id"], "valid": True, "problem": None}

    # The fingerprint is the prefix's MachineGuid, and the one the machine was activated with.
    machine_guid = windows_python.registry_value(r"HKLM\SOFTWARE\Microsoft\Cryptography", "MachineGuid")
    assert report["fingerprint"] == machine_guid
    [activation] = [json.loads(entry["body"]) for entry in standins.log("keygen")
                    if entry["method"] == "POST" and entry["path"].endswith("/machines")]
    assert activation["data"]["attributes"]["fingerprint"] == report["fingerprint"]
    # The prefix is set to report Windows 10.
    assert re.fullmatch(r"Windows 10\.0\.\d+ \(x86_64\)", activation["data"]["attributes"]["platform"])

    panel = report["panel"].splitlines()
    assert "License ID    lic-0001" in panel
    assert panel[-1] == f"Source: installed license at {report['quellfern']['listed'][0]}"
    # pretty_print() writes the same panel and a line feed to standard output (a pipe here).
    assert ran["printed"] == (report["panel"] + "\n").splitlines()
