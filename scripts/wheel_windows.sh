#!/usr/bin/env bash
# `make wheel-windows`: the wheel for Windows x86-64 in dist/,
# quellfern_license_manager-<version>-cp311-abi3-win_amd64.whl. A release build
# (build/win/wheel): it never reads QLM_STANDIN_ADDRESSES, whatever the registry,
# which is checked on the built files. The module is linked -static, so the
# libraries it uses (libcurl, OpenSSL, libsodium, ICU with the cut-down data,
# zlib, libstdc++, winpthreads) travel inside it; their licences go into the
# wheel's .dist-info (scripts/windows_wheel.py).

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
# shellcheck source=scripts/windows_module.sh
source "$QLM_ROOT/scripts/windows_module.sh"

qlm_win_module_prerequisites

build="$QLM_ROOT/build/win/wheel"
qlm_win_build_module "$build" -DQLM_STANDIN_ADDRESSES=OFF >/dev/null
staging="$build/staging"
rm -rf "$staging"
# Stripped, as scikit-build-core installs the Linux module.
cmake --install "$build" --prefix "$staging" --strip >/dev/null
cp -R "$QLM_ROOT/python/quellfern_license_manager_pyinstaller" "$staging/"
find "$staging" -name __pycache__ -prune -exec rm -rf {} +
# The stand-in address reader names its variable; a release build has no such text.
if grep -rlaF QLM_STANDIN_ADDRESSES "$staging"; then
  qlm_die "the Windows wheel's build reads QLM_STANDIN_ADDRESSES (files above); it must be a release build"
fi
rm -f "$QLM_ROOT"/dist/quellfern_license_manager-*-win_amd64.whl
wheel=$("$QLM_VENV/bin/python" "$QLM_ROOT/scripts/windows_wheel.py" "$staging" "$QLM_ROOT/dist")
size=$(stat -c %s "$wheel")
qlm_log "$(realpath --relative-to="$QLM_ROOT" "$wheel"): $((size / 1024)) KiB ($size bytes)"
