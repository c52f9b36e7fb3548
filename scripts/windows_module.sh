#!/usr/bin/env bash
# Building the extension module for Windows x86-64 (sourced after setup.sh by
# windows_module_check.sh and wheel_windows.sh): the module's CMake build
# (python/CMakeLists.txt's Windows branch, python/windows/python3.cmake) with the
# cross toolchain and the static libraries of scripts/windows_libraries.sh, and
# the probe module of the harness.

# What the Windows module needs beyond the Windows build of the core (which
# set-up installs, with osslsigncode for the interpreter's signatures and
# CPython 3.11's headers, and whose libraries scripts/windows_libraries.sh
# builds): the Windows interpreter of scripts/windows_python.sh.
qlm_win_module_prerequisites() {
  qlm_ensure_system_packages
  qlm_ensure_venv
  qlm_ensure_python_packages
  qlm_use_venv_tools
  qlm_windows_sources
}

# ccache, when there is one, as the Windows build of the core uses it.
QLM_WIN_LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  QLM_WIN_LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER="$(command -v ccache)")
fi

# The probe module, built in build/win/probe; its folder is printed.
qlm_win_build_probe() {
  local build="$QLM_ROOT/build/win/probe"
  cmake -S "$QLM_ROOT/python/windows/probe" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$QLM_WIN_TOOLCHAIN" "${QLM_WIN_LAUNCHER[@]}" >/dev/null || return
  cmake --build "$build" >&2 || return
  printf '%s\n' "$build"
}

# The module in the build tree $1 (further arguments go to CMake); the folder
# that holds it is printed.
qlm_win_build_module() {
  local build=$1
  shift
  local prefix
  prefix=$(qlm_windows_libraries) || return
  cmake -S "$QLM_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$QLM_WIN_TOOLCHAIN" \
    -DQLM_WINDOWS_PREFIX="$prefix" -DQLM_BUILD_TESTS=OFF -DQLM_BUILD_PYTHON=ON \
    -DPython3_EXECUTABLE="$QLM_VENV/bin/python" "${QLM_WIN_LAUNCHER[@]}" "$@" >/dev/null || return
  nice cmake --build "$build" --target quellfern_license_manager -j "$(qlm_win_jobs)" >&2 || return
  printf '%s\n' "$build/python"
}
