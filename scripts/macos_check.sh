#!/usr/bin/env bash
# `make macos-check`: every source of the core and the binding compiled to an
# object for aarch64-macos and x86_64-macos with `zig c++` (the ziglang package
# in .venv), against copies of the third-party headers only. No link. The
# objects and the ninja file that makes them are in build/macos-check; a second
# run compiles only what changed.

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

qlm_ensure_system_packages
qlm_ensure_venv
qlm_ensure_python_packages
qlm_use_venv_tools

out="$QLM_ROOT/build/macos-check"
tree="$out/tree"
# A configure-only tree: its compile commands give each source's defines and
# flags; of its generated sources only the registry tables and the module's
# docstring header are built here (the build ID header is made at configure time).
cmake -S "$QLM_ROOT" -B "$tree" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DQLM_BUILD_PYTHON=ON \
  -DQLM_BUILD_TESTS=OFF -DQLM_BUILD_BENCH=OFF -DPython_EXECUTABLE="$QLM_VENV/bin/python" \
  -DPython3_EXECUTABLE="$QLM_VENV/bin/python" >/dev/null
ninja -C "$tree" core/generated/registry_tables.cpp qlm_api_docs >/dev/null
"$QLM_VENV/bin/python" "$QLM_ROOT/scripts/macos_check.py" "$tree/compile_commands.json" "$out" \
  "$QLM_VENV/bin/python" -m ziglang
ninja -C "$out" -k 0 "$@"
