"""A small application frozen with PyInstaller from the installed wheel (make
freeze-check, scripts/freeze_check.sh, which names the interpreter PyInstaller
is installed in through QLM_FREEZE_PYTHON; skipped otherwise): the frozen
program, run with no Python interpreter or module path around it, installs and
checks a Quellfern key (Ed25519) and a Devolens file (RSA, so the crypto object
and OpenSSL must have come along through the wheel's PyInstaller hook)."""

from __future__ import annotations

import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
from keys import QUELLFERN_ACCOUNT_ALIAS, QUELLFERN_PRODUCT_ID, make_devolens_file, make_quellfern_key  # noqa: E402

APP = """\
import os
import quellfern_license_manager as qlm

configs = {"quellfern": qlm.LicenseConfig.quellfern(account=os.environ["APP_ACCOUNT"], product=os.environ["APP_PRODUCT"]),
           "devolens": qlm.LicenseConfig.devolens(product_id=31415)}
for name, config in configs.items():
    qlm.install(config, os.environ["APP_" + name.upper()])
    found = qlm.LicenseFinder(config).check_installed().find()
    print(name, "valid" if found is not None and found.is_valid else "invalid")
print("module", qlm.__file__)
"""

DEVOLENS_FILE = make_devolens_file({
    "ProductId": 31415, "ID": 1, "Key": "ABCDE-FGHIJ-KLMNO", "Created": 1717243200, "Expires": 1906545600,
    "Notes": None, "Block": False, "GlobalId": 42, "MaxNoOfMachines": 0, "SignDate": 1717243200,
    "Customer": None, "ActivatedMachines": None,
})


@pytest.mark.skipif("QLM_FREEZE_PYTHON" not in os.environ, reason="make freeze-check runs this")
def test_the_frozen_app_finds_the_companions_and_checks_both_licenses(tmp_path: Path) -> None:
    (tmp_path / "app.py").write_text(APP)
    started = time.monotonic()
    subprocess.run([os.environ["QLM_FREEZE_PYTHON"], "-m", "PyInstaller", "--onedir", "--noconfirm", "--log-level",
                    "WARN", "--distpath", str(tmp_path / "dist"), "--workpath", str(tmp_path / "work"),
                    "--specpath", str(tmp_path), str(tmp_path / "app.py")], check=True, cwd=tmp_path)
    frozen = tmp_path / "dist" / "app"
    size = sum(path.stat().st_size for path in frozen.rglob("*") if path.is_file())
    print(f"\nfrozen in {time.monotonic() - started:.0f} s; dist/app holds {size / 1e6:.1f} MB")

    empty, home = tmp_path / "empty", tmp_path / "home"
    empty.mkdir()
    home.mkdir()
    env = {"HOME": str(home), "PATH": str(empty), "APP_ACCOUNT": QUELLFERN_ACCOUNT_ALIAS,
           "APP_PRODUCT": QUELLFERN_PRODUCT_ID, "APP_QUELLFERN": make_quellfern_key(), "APP_DEVOLENS": DEVOLENS_FILE}
    started = time.monotonic()
    done = subprocess.run([str(frozen / "app")], capture_output=True, text=True, env=env, cwd=empty, timeout=120)
    print(f"the frozen app ran in {time.monotonic() - started:.2f} s")
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[:2] == ["quellfern valid", "devolens valid"], done.stdout
    assert Path(lines[2].removeprefix("module ")).is_relative_to(frozen), lines[2]
