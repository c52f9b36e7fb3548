#!/usr/bin/env bash
# The whole test suite, as CI runs it (.ci/run). The core is compiled twice,
# once per kind of build the checks need:
#   - set-up: the module, optimised, installed into .venv (setup.sh); the wheel
#     is later made from the same build tree, so nothing is compiled again;
#   - build/check (check_tree.sh): the core, the GoogleTest suite and the module,
#     once, with AddressSanitizer and UndefinedBehaviorSanitizer.
# Then: the GoogleTests through CTest and pytest against the module of
# build/check, where any sanitizer report is a failure; the self-contained wheel
# installed into a fresh virtual environment and tested there (python/tests and
# python/wheel_tests); every source compiled for macOS (scripts/macos_check.sh);
# the core and its GoogleTests built for Windows and run under Wine
# (scripts/windows_check.sh), and the module built for Windows and tried in a
# Windows CPython under Wine (scripts/windows_module_check.sh); mypy and
# basedpyright over the examples; clang-format (make format-check) and
# clang-tidy over every unit (scripts/tidy.sh). Every step runs even when an
# earlier one failed; the exit status is non-zero when any failed. The time of each step is listed at the end.
#
# Extra pytest options can be given through PYTEST_ADDOPTS, extra CTest options
# through QLM_CTEST_ARGS (for instance QLM_CTEST_ARGS="-R Base64").

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
# shellcheck source=scripts/check_tree.sh
source "$QLM_ROOT/scripts/check_tree.sh"

started=$SECONDS
failed=()
# The set-up builds what every later step uses: a failure ends the run.
qlm_setup
qlm_step_times+=("$(printf '%6ds  %s' "$((SECONDS - started))" "set-up")")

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

if qlm_run_step "build build/check (ASan, UBSan)" qlm_check_build; then
  qlm_run_step "ctest (ASan, UBSan)" qlm_check_ctest || true
  qlm_run_step "pytest against the module of build/check (ASan, UBSan)" qlm_check_pytest || true
else
  failed+=("ctest (not run)" "pytest (not run)")
fi
qlm_run_step "pytest against the repaired wheel in a fresh environment" run_wheel_tests || true
qlm_run_step "compile for macOS (make macos-check)" bash "$QLM_ROOT/scripts/macos_check.sh" || true
qlm_run_step "build for Windows and test under Wine (make windows-check)" bash "$QLM_ROOT/scripts/windows_check.sh" || true
qlm_run_step "Windows module under Wine (make windows-module-check)" bash "$QLM_ROOT/scripts/windows_module_check.sh" || true
if examples_present; then
  qlm_run_step "mypy --strict examples/" run_mypy || true
  qlm_run_step "basedpyright examples/" run_basedpyright || true
else
  qlm_log "mypy, basedpyright: skipped, examples/ has no Python files yet"
fi
qlm_run_step "clang-format check" make -C "$QLM_ROOT" --no-print-directory format-check || true
qlm_run_step "clang-tidy" bash "$QLM_ROOT/scripts/tidy.sh" || true

qlm_step_table
elapsed=$((SECONDS - started))
if ((${#failed[@]} > 0)); then
  printf '==> FAILED after %ds: %s\n' "$elapsed" "$(IFS=,; echo "${failed[*]}")" >&2
  exit 1
fi
qlm_log "all test steps passed in ${elapsed}s"
