#!/usr/bin/env bash
# The C++ core's GoogleTest suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer and run through CTest: the build/check tree of
# `make check` (check_tree.sh), without pytest and clang-tidy. Any sanitizer
# report ends its test with a failure. Extra CTest options go through
# QLM_CTEST_ARGS, as for scripts/test.sh.

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
# shellcheck source=scripts/check_tree.sh
source "$QLM_ROOT/scripts/check_tree.sh"

qlm_ensure_system_packages
qlm_ensure_venv
qlm_ensure_python_packages
qlm_use_venv_tools

qlm_check_build
qlm_check_ctest
