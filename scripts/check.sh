#!/usr/bin/env bash
# `make check`, the loop to run after a change: builds build/check (the core, the
# GoogleTest suite and the extension module, once, with ASan and UBSan; see
# check_tree.sh), runs the GoogleTests through CTest on every core (unless
# nothing they check changed since their last passing run), runs pytest
# against the module of that tree, and runs clang-tidy over the C++ files changed
# since origin/main (without that branch: since the last commit) and the files
# that include a changed header. Every step runs even when an earlier one
# failed; the exit status is non-zero when any failed. Needs no network once
# `make setup` has run.

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
# shellcheck source=scripts/check_tree.sh
source "$QLM_ROOT/scripts/check_tree.sh"

started=$SECONDS
qlm_ensure_system_packages
qlm_ensure_venv
qlm_ensure_python_packages
qlm_use_venv_tools

failed=()
if qlm_run_step "build build/check (ASan, UBSan)" qlm_check_build; then
  qlm_run_step "ctest" qlm_check_ctest_when_changed || true
  qlm_run_step "pytest against the module of build/check" qlm_check_pytest || true
else
  failed+=("ctest (not run)" "pytest (not run)")
fi
qlm_run_step "clang-tidy on the changed files" bash "$QLM_ROOT/scripts/tidy.sh" --changed || true

qlm_step_table
elapsed=$((SECONDS - started))
if ((${#failed[@]} > 0)); then
  printf '==> FAILED after %ds: %s\n' "$elapsed" "$(IFS=,; echo "${failed[*]}")" >&2
  exit 1
fi
qlm_log "make check passed in ${elapsed}s"
