#!/usr/bin/env bash
# `make freeze-check`: the wheel (as `make wheel` builds it) and PyInstaller from
# PyPI go into a scratch environment, and python/wheel_tests/test_frozen_app.py
# freezes a small application there and runs the frozen program.

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

qlm_setup
wheel=$(qlm_build_wheel)
scratch="$QLM_ROOT/build/freeze-check"
rm -rf "$scratch"
"$QLM_VENV/bin/python" -m venv "$scratch/venv"
qlm_log "installing PyInstaller and the wheel into a scratch environment"
"$scratch/venv/bin/python" -m pip install --disable-pip-version-check --progress-bar off -q pyinstaller "$wheel"
cd "$QLM_ROOT" && QLM_FREEZE_PYTHON="$scratch/venv/bin/python" \
  "$QLM_VENV/bin/python" -m pytest -s python/wheel_tests/test_frozen_app.py
