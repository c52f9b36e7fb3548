#!/usr/bin/env bash
# The C++ core's GoogleTest suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer (g++, -O1, in build/sanitize) and run through CTest.
# Any sanitizer report ends its test with a failure. Extra CTest options go
# through QLM_CTEST_ARGS, as for scripts/test.sh.

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

qlm_ensure_system_packages
qlm_ensure_venv
qlm_ensure_python_packages
qlm_use_venv_tools

build_dir="$QLM_ROOT/build/sanitize"
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all"

if [[ ! -f $build_dir/build.ninja || ! -f $build_dir/CMakeCache.txt ]]; then
  cmake -S "$QLM_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_CXX_FLAGS="-O1 -g1 -fno-omit-frame-pointer $sanitizers" -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" \
    -DQLM_BUILD_PYTHON=OFF -DQLM_BUILD_TESTS=ON -DQLM_BUILD_BENCH=OFF
fi
cmake --build "$build_dir"

extra=()
if [[ -n ${QLM_CTEST_ARGS:-} ]]; then
  read -r -a extra <<<"$QLM_CTEST_ARGS"
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1"
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error --timeout 900 -j "$(nproc)" "${extra[@]}"
