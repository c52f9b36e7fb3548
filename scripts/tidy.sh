#!/usr/bin/env bash
# clang-tidy over the project's own C++ (.clang-tidy at the root says which
# checks): the core, its tests, the extension module and the benchmarks. The
# compile commands come from a configure-only tree in build/tidy. Any finding
# fails the run. A unit that passed before in exactly the same form (same
# clang-tidy, .clang-tidy, compile command and preprocessed text) is not checked
# again (scripts/tidy_units.py; QLM_TIDY_CACHE=off checks every unit).
#
#   tidy.sh                  every translation unit
#   tidy.sh REGEX...         the files whose path matches (Python regular expressions)
#   tidy.sh --changed        the files changed since origin/main (without that branch:
#                            since the last commit), and the files including a changed header

# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

# Where the project's own translation units are.
tidy_dirs=(core/src core/tests python/src python/native_tests bench)

qlm_ensure_system_packages
qlm_ensure_venv
qlm_ensure_python_packages
qlm_use_venv_tools

# The units to check when only some files changed: changed .cpp files, and the
# .cpp files that include a changed header by its include path.
changed_units() {
  local base=HEAD
  if git -C "$QLM_ROOT" rev-parse --verify -q origin/main >/dev/null; then
    base=origin/main
  fi
  local path header
  {
    git -C "$QLM_ROOT" diff --name-only "$base" -- "${tidy_dirs[@]}" core/include
    git -C "$QLM_ROOT" ls-files --others --exclude-standard -- "${tidy_dirs[@]}" core/include
  } | sort -u | while read -r path; do
    [[ -f $QLM_ROOT/$path ]] || continue
    case $path in
      *.cpp) printf '%s\n' "$path" ;;
      *.hpp | *.h)
        # "dorv/net/http.hpp", "net/agent_environment.hpp", or a name beside its includer.
        header=${path#core/include/}
        header=${header#core/src/}
        header=${header#core/tests/}
        header=${header#python/src/}
        (cd "$QLM_ROOT" && grep -rlF --include='*.cpp' "#include \"$header\"" "${tidy_dirs[@]}") || true
        ;;
    esac
  done | sort -u
}

files=("$@")
if [[ ${1:-} == --changed ]]; then
  files=()
  while read -r path; do
    # The path as a regular expression that matches it alone.
    files+=("^$(printf '%s' "$QLM_ROOT/$path" | sed 's/[][\.*^$+?(){}|]/\\&/g')\$")
  done < <(changed_units)
  if ((${#files[@]} == 0)); then
    qlm_log "clang-tidy: no C++ file changed"
    exit 0
  fi
  qlm_log "clang-tidy on ${#files[@]} file(s)"
elif ((${#files[@]} == 0)); then
  # Every translation unit of the project's own; generated sources stay out.
  files=("$QLM_ROOT/(core/src|core/tests|python/src|python/native_tests|bench)/")
fi

build_dir="$QLM_ROOT/build/tidy"
cmake -S "$QLM_ROOT" -B "$build_dir" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DQLM_BUILD_PYTHON=ON -DQLM_BUILD_TESTS=ON -DQLM_BUILD_BENCH=ON -DPython3_EXECUTABLE="$QLM_VENV/bin/python" \
  -DPython_EXECUTABLE="$QLM_VENV/bin/python" >/dev/null
# The module's docstring header, made by the build (the other generated headers
# are made at configure time).
cmake --build "$build_dir" --target qlm_api_docs >/dev/null

# tidy_units.py runs the units in parallel and passes over those that passed
# before in exactly the same form (its cache, beside ccache's).
"$QLM_VENV/bin/python" "$QLM_ROOT/scripts/tidy_units.py" "clang-tidy-$QLM_CLANG_VERSION" "$build_dir" "$QLM_ROOT" \
  "${files[@]}"
