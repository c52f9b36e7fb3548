#!/usr/bin/env bash
# `make windows-check`: the core and its GoogleTests built for Windows x86-64
# (mingw-w64 g++, -static; cmake/mingw-w64-x86_64.cmake) against the
# cross-built dependencies of scripts/windows_libraries.sh, and run under Wine
# through CTest. The tests that stay on Linux are listed, with their reasons, in
# core/tests/linux_only.cmake, and CTest names each as disabled.
#
# Wine runs from a prefix of its own under build/win (no display, no debug
# output). Its first process starts Wine's services, which would inherit CTest's
# pipes and keep every test open until they end; so a persistent server is
# started first, the prefix is booted with standard input and output detached
# (the services it starts stay up with the server while CTest runs), and the
# server is stopped at the end.
#
# Extra CTest options come through QLM_CTEST_ARGS (for instance QLM_CTEST_ARGS="-R Base64").

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
# shellcheck source=scripts/check_tree.sh
source "$QLM_ROOT/scripts/check_tree.sh"

qlm_ensure_system_packages
qlm_ensure_venv
qlm_ensure_python_packages
qlm_use_venv_tools
qlm_windows_sources

tree="$QLM_WIN/core"
jobs=$(qlm_win_jobs)

qlm_windows_libraries >/dev/null || qlm_die "the Windows dependencies did not build"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER="$(command -v ccache)")
fi
qlm_log "building the core and its GoogleTests for Windows (the windows preset, build/win/core)"
(cd "$QLM_ROOT" && cmake --preset windows -DQLM_WINDOWS_PREFIX="$QLM_WIN_PREFIX" "${launcher[@]}" >/dev/null) ||
  qlm_die "configuring build/win/core failed"
(cd "$QLM_ROOT" && cmake --build --preset windows -j "$jobs") || qlm_die "the Windows build failed"

export WINEPREFIX="$QLM_WIN/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
# A server left over from an interrupted run would not be persistent.
stop_wine
trap stop_wine EXIT
qlm_log "starting Wine (build/win/wineprefix)"
wineserver -p </dev/null >/dev/null 2>&1 || qlm_die "wineserver did not start for $WINEPREFIX"
wineboot -i </dev/null >/dev/null 2>&1 || qlm_die "wineboot could not set up $WINEPREFIX"
# The tests read the Windows version; a new prefix reports Windows 7.
winecfg -v win10 </dev/null >/dev/null 2>&1 || qlm_die "winecfg could not set the Windows version"

qlm_log "running the GoogleTests under Wine"
read -r -a extra <<<"${QLM_CTEST_ARGS:-}"
# A Wine process now and then ends at its start, before the test's own first
# line (seen once in a fresh prefix on a loaded machine: no output, 0.00 s); a
# test that fails is therefore run once more, and a failure that repeats counts.
ctest --test-dir "$tree" --output-on-failure --no-tests=error --timeout 300 -j "$jobs" --repeat until-pass:2 "${extra[@]}"
