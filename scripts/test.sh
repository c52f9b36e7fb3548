#!/usr/bin/env bash
# The whole test suite: set-up, the C++ core's GoogleTest suite through CTest,
# the Python tests with pytest, the same tests against the self-contained wheel
# installed into a fresh virtual environment, every source compiled for macOS
# (scripts/macos_check.sh), mypy and basedpyright over the
# examples, the GoogleTest suite again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (scripts/sanitize.sh), and the static checks of the
# C++ sources: clang-format (make format-check) and clang-tidy (scripts/tidy.sh).
# Every step runs even when an earlier one failed; the exit status is non-zero
# when any failed.
#
# Extra pytest options can be given through PYTEST_ADDOPTS, extra CTest options
# through QLM_CTEST_ARGS (for instance QLM_CTEST_ARGS="-R Base64").

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

started=$SECONDS
qlm_setup

build_dir="$QLM_ROOT/build/tests"
failed=()

# Runs one step; a failure is recorded rather than ending the run.
run_step() {
  local name=$1
  shift
  qlm_log "$name"
  local status=0
  "$@" || status=$?
  if ((status != 0)); then
    failed+=("$name")
    printf 'error: %s failed (exit status %d)\n' "$name" "$status" >&2
  fi
  return "$status"
}

configure_core() {
  # Ninja re-runs CMake by itself when a CMakeLists.txt or a globbed directory
  # changes, so configuring is only needed once per build tree.
  if [[ -f $build_dir/build.ninja && -f $build_dir/CMakeCache.txt ]]; then
    return 0
  fi
  cmake -S "$QLM_ROOT" -B "$build_dir" -G Ninja -DQLM_BUILD_PYTHON=OFF -DQLM_BUILD_TESTS=ON -DQLM_BUILD_BENCH=OFF
}

build_core() { configure_core && cmake --build "$build_dir"; }

run_ctest() {
  local extra=()
  if [[ -n ${QLM_CTEST_ARGS:-} ]]; then
    read -r -a extra <<<"$QLM_CTEST_ARGS"
  fi
  ctest --test-dir "$build_dir" --output-on-failure --no-tests=error --timeout 600 \
    -j "$(nproc)" "${extra[@]}"
}

run_pytest() {
  local status=0
  (cd "$QLM_ROOT" && "$QLM_VENV/bin/python" -m pytest python/tests) || status=$?
  if ((status == 5)); then
    printf 'error: pytest collected no tests under python/tests\n' >&2
  fi
  return "$status"
}

wheel_env="$QLM_ROOT/build/wheel-test"

# The suite's own packages (pytest, pexpect, ...) reach the fresh environment
# through a .pth file naming a directory of links into .venv; the module, its
# stubs and its metadata are left out, so only the wheel's are found.
borrow_test_packages() {
  local from to borrowed="$wheel_env/borrowed" entry
  from=$("$QLM_VENV/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
  to=$("$wheel_env/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
  mkdir -p "$borrowed"
  for entry in "$from"/*; do
    case ${entry##*/} in
      quellfern_license_manager*) ;;
      *) ln -s "$entry" "$borrowed/" ;;
    esac
  done
  printf '%s\n' "$borrowed" >"$to/qlm-test-packages.pth"
}

# Builds and repairs the wheel (as `make wheel` does), installs it into a new
# virtual environment, and runs the Python suite there, followed by the checks
# of what the wheel holds and which libraries the module loads.
run_wheel_tests() {
  local wheel
  wheel=$(qlm_build_wheel) || return
  rm -rf "$wheel_env"
  "$QLM_VENV/bin/python" -m venv --without-pip "$wheel_env/venv" || return
  "$QLM_VENV/bin/python" -m pip --python "$wheel_env/venv/bin/python" install --disable-pip-version-check -q \
    --no-index --no-deps "$wheel" || return
  borrow_test_packages || return
  (cd "$QLM_ROOT" && QLM_WHEEL="$wheel" "$wheel_env/venv/bin/python" -m pytest python/tests python/wheel_tests)
}

examples_present() { compgen -G "$QLM_ROOT/examples/*.py" >/dev/null; }

# Both type checkers find the module's types the way an application's would: in
# the stub package installed into .venv beside the module, no search path set.
run_mypy() { (cd "$QLM_ROOT" && "$QLM_VENV/bin/python" -m mypy --strict examples/); }
run_basedpyright() { (cd "$QLM_ROOT" && "$QLM_VENV/bin/basedpyright" --pythonpath "$QLM_VENV/bin/python" examples/); }

if run_step "build the core tests" build_core; then
  run_step "ctest" run_ctest || true
else
  failed+=("ctest (not run)")
fi
run_step "pytest" run_pytest || true
run_step "pytest against the repaired wheel in a fresh environment" run_wheel_tests || true
run_step "compile for macOS (make macos-check)" bash "$QLM_ROOT/scripts/macos_check.sh" || true
if examples_present; then
  run_step "mypy --strict examples/" run_mypy || true
  run_step "basedpyright examples/" run_basedpyright || true
else
  qlm_log "mypy, basedpyright: skipped, examples/ has no Python files yet"
fi

# Last, as it builds the core a second time: any sanitizer report fails its test.
run_step "ctest built with ASan and UBSan" bash "$QLM_ROOT/scripts/sanitize.sh" || true

# The static checks: formatting, then clang-tidy (.clang-tidy says which checks).
run_step "clang-format check" make -C "$QLM_ROOT" --no-print-directory format-check || true
run_step "clang-tidy" bash "$QLM_ROOT/scripts/tidy.sh" || true

elapsed=$((SECONDS - started))
if ((${#failed[@]} > 0)); then
  printf '==> FAILED after %ds: %s\n' "$elapsed" "$(IFS=,; echo "${failed[*]}")" >&2
  exit 1
fi
qlm_log "all test steps passed in ${elapsed}s"
