#!/usr/bin/env bash
# Builds the libFuzzer harnesses (fuzz/*_fuzz.cpp) with clang, ASan and UBSan into
# build/fuzz and runs each for FUZZ_SECONDS (default 60), starting from its seed
# corpus in fuzz/corpus/<harness>. With arguments, runs only the harnesses named.
# New inputs go to build/fuzz/corpus/<harness>, crashing ones to
# build/fuzz/artifacts/. The exit status is non-zero when any harness failed.

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

# clang and its fuzzer runtime come with the set-up's packages (QLM_CLANG_VERSION).
qlm_ensure_system_packages
qlm_ensure_venv
qlm_ensure_python_packages
qlm_use_venv_tools

seconds=${FUZZ_SECONDS:-60}
build_dir="$QLM_ROOT/build/fuzz"

if [[ ! -f $build_dir/build.ninja || ! -f $build_dir/CMakeCache.txt ]]; then
  cmake -S "$QLM_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_COMPILER="clang++-$QLM_CLANG_VERSION" \
    -DCMAKE_CXX_FLAGS="-O1 -g" -DQLM_BUILD_FUZZ=ON -DQLM_BUILD_TESTS=OFF -DQLM_BUILD_PYTHON=OFF -DQLM_BUILD_BENCH=OFF
fi
cmake --build "$build_dir"

names=("$@")
if ((${#names[@]} == 0)); then
  for source in "$QLM_ROOT"/fuzz/*_fuzz.cpp; do
    names+=("$(basename "$source" .cpp)")
  done
fi

# The harnesses read only what they are given, but a reader that looks for a home
# directory finds an empty one that is thrown away afterwards.
scratch_home=$(mktemp -d)
trap 'rm -rf "$scratch_home"' EXIT

failed=()
for name in "${names[@]}"; do
  program="$build_dir/fuzz/$name"
  if [[ ! -x $program ]]; then
    printf 'error: no harness named %s (fuzz/%s.cpp)\n' "$name" "$name" >&2
    failed+=("$name")
    continue
  fi
  qlm_log "fuzz $name for ${seconds}s"
  corpus="$build_dir/corpus/$name"
  mkdir -p "$corpus" "$build_dir/artifacts" "$build_dir/logs"
  seeds=()
  if [[ -d $QLM_ROOT/fuzz/corpus/$name ]]; then
    seeds=("$QLM_ROOT/fuzz/corpus/$name")
  fi
  status=0
  HOME="$scratch_home" XDG_CACHE_HOME="$scratch_home/.cache" "$program" -max_total_time="$seconds" \
    -artifact_prefix="$build_dir/artifacts/$name-" -print_final_stats=1 "$corpus" "${seeds[@]}" \
    >"$build_dir/logs/$name.log" 2>&1 || status=$?
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units' "$build_dir/logs/$name.log" || true
  if ((status != 0)); then
    printf 'error: %s failed (exit status %d), see %s\n' "$name" "$status" "$build_dir/logs/$name.log" >&2
    failed+=("$name")
  fi
done

if ((${#failed[@]} > 0)); then
  printf '==> harnesses failed: %s\n' "${failed[*]}" >&2
  exit 1
fi
qlm_log "every harness ran ${seconds}s without a finding"
