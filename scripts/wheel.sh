#!/usr/bin/env bash
# Set-up, then the self-contained wheel in dist/ (see qlm_build_wheel in
# setup.sh), and its size.

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

qlm_setup
wheel=$(qlm_build_wheel)
size=$(stat -c %s "$wheel")
qlm_log "$(realpath --relative-to="$QLM_ROOT" "$wheel"): $((size / 1024)) KiB ($size bytes)"
