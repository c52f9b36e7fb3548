#!/usr/bin/env bash
# The sanitizer build tree, build/check, shared by `make check` and `make test`:
# one build of the core with AddressSanitizer and UndefinedBehaviorSanitizer
# (g++, -O1) that both the GoogleTest suite and the extension module link, so
# CTest and pytest check the same objects. It is the `dev` preset of
# CMakePresets.json (configure, build and test), which says everything about it
# but the compiler launcher; it turns off -Wmaybe-uninitialized, which GCC's
# flow analysis, confused by the sanitizers' instrumentation, reports where the
# optimised build sees nothing. Sourced after setup.sh; defines the qlm_check_*
# functions below.
#
# The module of this tree is imported by an interpreter that was built without
# ASan, so pytest runs with the ASan runtime preloaded (LD_PRELOAD) and with
# leak detection off: the interpreter keeps memory to the end on purpose, and
# every leak of the core's own is already caught by the GoogleTests.

# The dev preset's binaryDir.
QLM_CHECK_DIR="$QLM_ROOT/build/check"

# A step of a run of several: a failure is recorded in the array `failed` (which
# the caller declares) rather than ending the run; every step's time is kept for
# qlm_step_table.
qlm_step_times=()
qlm_run_step() {
  local name=$1
  shift
  qlm_log "$name"
  local status=0 started=$SECONDS
  "$@" || status=$?
  local took=$((SECONDS - started))
  if ((status != 0)); then
    failed+=("$name")
    qlm_step_times+=("$(printf '%6ds  %s (FAILED)' "$took" "$name")")
    printf 'error: %s failed (exit status %d) after %ds\n' "$name" "$status" "$took" >&2
  else
    qlm_step_times+=("$(printf '%6ds  %s' "$took" "$name")")
  fi
  return "$status"
}

qlm_step_table() {
  qlm_log "time per step"
  printf '%s\n' "${qlm_step_times[@]}"
}

# -DCMAKE_CXX_COMPILER_LAUNCHER=ccache when ccache is installed and the compiler
# is not ccache already (a masquerading symlink).
qlm_compiler_launcher() {
  local ccache compiler
  ccache=$(command -v ccache) || return 0
  compiler=$(command -v "${CXX:-c++}") || return 0
  if [[ $(basename "$(readlink -f "$compiler")") != ccache ]]; then
    printf '%s\n' "-DCMAKE_CXX_COMPILER_LAUNCHER=$ccache"
  fi
}

qlm_check_configure() {
  local launcher=()
  mapfile -t launcher < <(qlm_compiler_launcher)
  # Ninja re-runs CMake by itself when a CMakeLists.txt or a globbed folder
  # changes, so configuring is needed only for a new tree or new settings.
  local stamp_file="$QLM_CHECK_DIR/.qlm-settings" stamp
  stamp=$({
    cat "$QLM_ROOT/CMakePresets.json"
    printf '%s\n' "${launcher[@]}"
  } | sha256sum | cut -d' ' -f1)
  if [[ -f $QLM_CHECK_DIR/build.ninja && -f $stamp_file && $(<"$stamp_file") == "$stamp" ]]; then
    return 0
  fi
  (cd "$QLM_ROOT" && cmake --preset dev "${launcher[@]}") && printf '%s\n' "$stamp" >"$stamp_file"
}

# Configures build/check when needed and builds everything in it.
qlm_check_build() { qlm_check_configure && (cd "$QLM_ROOT" && cmake --build --preset dev); }

# The sanitizer options the dev test preset gives CTest, for pytest.
qlm_check_sanitizer_options() {
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_stack_use_after_return=1:strict_string_checks=1"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1"
}

# The GoogleTest suite (and the other CTest checks) of build/check through the
# dev test preset, all cores busy. Extra CTest options come from QLM_CTEST_ARGS.
qlm_check_ctest() {
  local extra=()
  if [[ -n ${QLM_CTEST_ARGS:-} ]]; then
    read -r -a extra <<<"$QLM_CTEST_ARGS"
  fi
  (cd "$QLM_ROOT" && ctest --preset dev -j "$(nproc)" "${extra[@]}")
}

# One hash over what a CTest run of build/check checks: the programs it runs, the
# lists of tests, and the files of the repository they read (the core's sources
# for the layer check, its test data, the stand-ins, the registry).
qlm_check_ctest_inputs() {
  {
    find "$QLM_CHECK_DIR" -name CTestTestfile.cmake -o -name '*_tests.cmake' -o -name dorv_core_tests \
      -o -name entry_point_check | LC_ALL=C sort | xargs -r -d '\n' sha256sum
    (cd "$QLM_ROOT" && git ls-files -co --exclude-standard -- core testing registry scripts/check_layers.py |
      LC_ALL=C sort | xargs -r -d '\n' sha256sum)
  } | sha256sum | cut -d' ' -f1
}

# qlm_check_ctest, unless nothing it checks changed since its last passing run
# (a change to the Python tests alone, for instance). With QLM_CTEST_ARGS it
# always runs.
qlm_check_ctest_when_changed() {
  local stamp_file="$QLM_CHECK_DIR/.qlm-ctest-passed" stamp
  if [[ -n ${QLM_CTEST_ARGS:-} ]]; then
    qlm_check_ctest
    return
  fi
  stamp=$(qlm_check_ctest_inputs)
  if [[ -f $stamp_file && $(<"$stamp_file") == "$stamp" ]]; then
    qlm_log "ctest: nothing it checks changed since its last passing run"
    return 0
  fi
  rm -f "$stamp_file"
  qlm_check_ctest && printf '%s\n' "$stamp" >"$stamp_file"
}

# pytest over python/tests, importing the module of build/check. Extra pytest
# options come from PYTEST_ADDOPTS, as for any pytest run.
qlm_check_pytest() {
  local runtime status=0
  runtime=$(cmake -L -N "$QLM_CHECK_DIR" 2>/dev/null | sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p')
  runtime=$("${runtime:-c++}" -print-file-name=libasan.so)
  [[ -e $runtime ]] || qlm_die "no AddressSanitizer runtime (libasan.so) beside the compiler"
  (
    qlm_check_sanitizer_options
    export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"
    export LD_PRELOAD="$runtime${LD_PRELOAD:+ $LD_PRELOAD}"
    export PYTHONPATH="$QLM_CHECK_DIR/python${PYTHONPATH:+:$PYTHONPATH}"
    cd "$QLM_ROOT" && "$QLM_VENV/bin/python" -m pytest python/tests
  ) || status=$?
  if ((status == 5)); then
    printf 'error: pytest collected no tests under python/tests\n' >&2
  fi
  return "$status"
}
