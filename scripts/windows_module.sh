#!/usr/bin/env bash
# Building the extension module for Windows x86-64 (sourced after setup.sh by
# windows_module_check.sh and wheel_windows.sh): the cross toolchain and the
# static dependencies of scripts/windows_libraries.sh, the module's CMake build
# (python/CMakeLists.txt's Windows branch, python/windows/python3.cmake), and the
# probe module of the harness.

# shellcheck source=scripts/windows_libraries.sh
source "$QLM_ROOT/scripts/windows_libraries.sh"
# shellcheck source=scripts/windows_python.sh
source "$QLM_ROOT/scripts/windows_python.sh"

# What the Windows module needs beyond the Windows build of the core: CPython
# 3.11's headers (Debian 12's own), and osslsigncode for the interpreter's
# signatures.
QLM_WINDOWS_MODULE_DEBIAN_PACKAGES=(libpython3.11-dev osslsigncode)

qlm_win_module_prerequisites() {
  qlm_ensure_system_packages
  qlm_ensure_debian_packages "${QLM_WINDOWS_DEBIAN_PACKAGES[@]}" "${QLM_WINDOWS_MODULE_DEBIAN_PACKAGES[@]}"
  qlm_ensure_venv
  qlm_ensure_python_packages
  qlm_use_venv_tools
}

# The probe module, built in build/win/probe; its folder is printed.
qlm_win_build_probe() {
  local build="$QLM_ROOT/build/win/probe"
  cmake -S "$QLM_ROOT/python/windows/probe" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$QLM_WIN_TOOLCHAIN" >/dev/null || return
  cmake --build "$build" >&2 || return
  printf '%s\n' "$build"
}

# The module in the build tree $1 (further arguments go to CMake), with the
# objects it opens beside it; the folder that holds them is printed.
qlm_win_build_module() {
  local build=$1
  shift
  local prefix
  prefix=$(qlm_windows_libraries) || return
  cmake -S "$QLM_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$QLM_WIN_TOOLCHAIN" \
    -DQLM_WINDOWS_PREFIX="$prefix" -DQLM_BUILD_TESTS=OFF -DQLM_BUILD_PYTHON=ON \
    -DPython3_EXECUTABLE="$QLM_VENV/bin/python" "$@" >/dev/null || return
  nice cmake --build "$build" --target quellfern_license_manager -j "$(qlm_win_jobs)" >&2 || return
  printf '%s\n' "$build/python"
}
