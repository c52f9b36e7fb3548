#!/usr/bin/env bash
# Builds the benchmarks (every bench/*.cpp, against an optimised core), runs
# them and every bench/*_bench.py (with the venv's Python and the installed module)
# one after the other, and ends with one Markdown table of the figures they
# report (their "RESULT<TAB>figure<TAB>measured<TAB>aim<TAB>pass|miss" lines).
# Exits non-zero when a benchmark fails or a figure misses its aim. With
# arguments, runs only the benchmarks named (file names without extension).

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

qlm_ensure_system_packages
qlm_ensure_venv
qlm_ensure_python_packages
qlm_use_venv_tools

build_dir="$QLM_ROOT/build/bench"

# Benchmarks: bench/*.cpp programs (built here) and bench/*_bench.py scripts (run with
# the venv's Python against the installed module). Names without extension.
cpp_names=()
py_names=()
for source in "$QLM_ROOT"/bench/*.cpp; do
  [[ -f $source ]] && cpp_names+=("$(basename "$source" .cpp)")
done
for source in "$QLM_ROOT"/bench/*_bench.py; do
  [[ -f $source ]] && py_names+=("$(basename "$source" .py)")
done
if (($# > 0)); then
  wanted=" $* "
  picked_cpp=()
  picked_py=()
  for name in "${cpp_names[@]}"; do [[ $wanted == *" $name "* ]] && picked_cpp+=("$name"); done
  for name in "${py_names[@]}"; do [[ $wanted == *" $name "* ]] && picked_py+=("$name"); done
  for name in "$@"; do
    if [[ " ${cpp_names[*]} ${py_names[*]} " != *" $name "* ]]; then
      printf 'error: no benchmark named %s (bench/%s.cpp or bench/%s.py)\n' "$name" "$name" "$name" >&2
      exit 1
    fi
  done
  cpp_names=("${picked_cpp[@]}")
  py_names=("${picked_py[@]}")
fi

if ((${#cpp_names[@]} + ${#py_names[@]} == 0)); then
  qlm_log "bench/ has no benchmarks yet"
  exit 0
fi

# The Python benchmarks need the module installed and the baseline program built.
if ((${#py_names[@]} > 0)); then
  qlm_setup
fi
if [[ ! -f $build_dir/build.ninja || ! -f $build_dir/CMakeCache.txt ]]; then
  cmake -S "$QLM_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQLM_BUILD_BENCH=ON -DQLM_BUILD_TESTS=OFF -DQLM_BUILD_PYTHON=OFF
fi
cmake --build "$build_dir"

results=$(mktemp)
trap 'rm -f "$results"' EXIT
failed=()

# Runs one benchmark, showing its output and keeping its RESULT lines.
run_bench() {
  local name=$1
  shift
  qlm_log "bench $name"
  local output="$results.$name"
  if ! (cd "$QLM_ROOT" && "$@") | tee "$output"; then
    failed+=("$name")
  fi
  grep $'^RESULT\t' "$output" >>"$results" || true
  rm -f "$output"
}

for name in "${cpp_names[@]}"; do
  run_bench "$name" "$build_dir/bench/$name"
done
for name in "${py_names[@]}"; do
  QLM_BENCH_BASELINE="$build_dir/bench/list_and_read_files" run_bench "$name" "$QLM_VENV/bin/python" "$QLM_ROOT/bench/$name.py"
done

printf '\n| Figure | Measured | Aim | |\n|---|---|---|---|\n'
misses=0
while IFS=$'\t' read -r _ figure measured aim verdict; do
  printf '| %s | %s | %s | %s |\n' "$figure" "$measured" "$aim" "$verdict"
  # "info" rows give a mark to compare with, not an aim.
  if [[ $verdict == miss ]]; then misses=$((misses + 1)); fi
done <"$results"

if ((${#failed[@]} > 0)); then
  printf '==> benchmarks failed: %s\n' "${failed[*]}" >&2
  exit 1
fi
if ((misses > 0)); then
  printf '==> %d figure(s) missed their aim\n' "$misses" >&2
  exit 1
fi
