#!/usr/bin/env bash
# clang-tidy over the project's own C++ (.clang-tidy at the root says which
# checks): the core, its tests, the extension module and the benchmarks. The
# compile commands come from a configure-only tree in build/tidy. Any finding
# fails the run. With arguments, checks only the files whose path matches them
# (run-clang-tidy's regular expressions).

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

# clang-tidy 19 understands the core's C++23; Debian 12's default (14) does not.
clang_version=19

qlm_ensure_system_packages
qlm_ensure_debian_packages "clang-tidy-$clang_version"
qlm_ensure_venv
qlm_ensure_python_packages
qlm_use_venv_tools

build_dir="$QLM_ROOT/build/tidy"
cmake -S "$QLM_ROOT" -B "$build_dir" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DQLM_BUILD_PYTHON=ON -DQLM_BUILD_TESTS=ON -DQLM_BUILD_BENCH=ON -DPython3_EXECUTABLE="$QLM_VENV/bin/python" -DPython_EXECUTABLE="$QLM_VENV/bin/python" \
  >/dev/null

files=("$@")
if ((${#files[@]} == 0)); then
  # Every translation unit of the project's own; generated sources stay out.
  files=("$QLM_ROOT/(core/src|core/tests|python/src|python/native_tests|bench)/")
fi
"run-clang-tidy-$clang_version" -p "$build_dir" -quiet -j "$(nproc)" "${files[@]}"
