#!/usr/bin/env bash
# `make windows-module-check`: the extension module cross-built for Windows
# x86-64 (mingw-w64, the stable ABI of CPython 3.11) and tried in python.org's
# embeddable CPython 3.11 under Wine:
#   1. the probe module (python/windows/probe) is built and imported first, so
#      a failure there points at the harness (headers, import library,
#      interpreter, Wine) rather than at the library;
#   2. the module is built in build/win/module, a build for the demo registry
#      that reads QLM_STANDIN_ADDRESSES (unlike the wheel of make wheel-windows);
#   3. python/windows_tests runs on Linux with pytest and starts the Windows
#      interpreter under Wine (scripts/windows_python.sh) with the stand-ins
#      running here as Linux processes.
# Wine's server runs from before the first Windows process to the end.

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
# shellcheck source=scripts/windows_module.sh
source "$QLM_ROOT/scripts/windows_module.sh"

qlm_win_module_prerequisites

probe=$(qlm_win_build_probe)
module=$(qlm_win_build_module "$QLM_ROOT/build/win/module" -DQLM_STANDIN_ADDRESSES=AUTO)
python_home=$(qlm_win_python_home)

trap qlm_win_wine_stop EXIT
qlm_win_wine_start
cd "$QLM_ROOT"
QLM_WINDOWS_PYTHON="$python_home/python.exe" QLM_WINDOWS_MODULE_DIR="$module" QLM_WINDOWS_PROBE_DIR="$probe" \
  "$QLM_VENV/bin/python" -m pytest -p no:cacheprovider python/windows_tests "$@"
