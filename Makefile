# Entry points for people and CI. The work is done by the scripts in scripts/,
# which install what is missing first, so every target works on a fresh machine.

SHELL := /bin/bash
.DEFAULT_GOAL := help

# Sources clang-format looks after.
FORMAT_DIRS := core python/src bench fuzz
FORMAT_FILES = $(shell find $(FORMAT_DIRS) -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) 2>/dev/null)

.PHONY: help demo check test setup build wheel wheel-windows windows-module-check macos-check windows-check freeze-check pictures bench fuzz sanitize tidy format format-check clean distclean

help:
	@echo "make setup         install everything the other targets need (Debian packages, .venv; needs the"
	@echo "                   package registries) and build the module into .venv; afterwards all runs offline"
	@echo "make build         same as setup: (re)build and install the module into .venv"
	@echo "make demo          set up, then run the demo (examples/demo.py)"
	@echo "make check         the loop after a change: build/check (core, GoogleTests and module, once, with"
	@echo "                   ASan and UBSan), CTest on every core, pytest against that module, clang-tidy on"
	@echo "                   the files changed since origin/main (or the last commit)"
	@echo "make test          set up, then every check CI runs: CTest and pytest on build/check, pytest against"
	@echo "                   the repaired wheel in a fresh environment, the macOS compile, the Windows build"
	@echo "                   and the Windows module tested under Wine, mypy and basedpyright over examples/,"
	@echo "                   clang-format, clang-tidy over every unit; ends with each step's time"
	@echo "make wheel         build the self-contained manylinux wheel into dist/"
	@echo "make wheel-windows build the Windows x86-64 wheel (cp311-abi3-win_amd64, cross-built) into dist/"
	@echo "make windows-module-check"
	@echo "                   build the module for Windows and try it in an embeddable Windows CPython 3.11"
	@echo "                   under Wine (the probe module first, then the module against the stand-ins)"
	@echo "make macos-check   compile every source of the core and the binding for macOS (zig c++, objects only)"
	@echo "make windows-check build the core and its GoogleTests for Windows x86-64 (mingw-w64, static) and run"
	@echo "                   them under Wine; the Linux-only tests are in core/tests/linux_only.cmake"
	@echo "make freeze-check  freeze a small app with PyInstaller from the wheel and run it"
	@echo "make pictures      redraw the README's pictures (docs/*.svg) from a run of the example app"
	@echo "make bench         build and run the benchmarks in bench/ (BENCH='name ...' picks some)"
	@echo "make fuzz          build the fuzz/ harnesses (clang, ASan, UBSan) and run each FUZZ_SECONDS (60)"
	@echo "make sanitize      only the GoogleTests of make check: build/check (ASan, UBSan) through CTest"
	@echo "make tidy          run clang-tidy over the C++ sources (.clang-tidy; TIDY='regex ...' picks files)"
	@echo "make format        clang-format the C++ sources in place"
	@echo "make format-check  report C++ sources that clang-format would change"
	@echo "make clean         remove the build trees (build/)"
	@echo "make distclean     remove build/, the virtual environment (.venv) and dist/"

demo:
	@bash scripts/demo.sh

check:
	@bash scripts/check.sh

test:
	@bash scripts/test.sh

setup build:
	@bash scripts/setup.sh

wheel:
	@bash scripts/wheel.sh

wheel-windows:
	@bash scripts/wheel_windows.sh

windows-module-check:
	@bash scripts/windows_module_check.sh

macos-check:
	@bash scripts/macos_check.sh

windows-check:
	@bash scripts/windows_check.sh

freeze-check:
	@bash scripts/freeze_check.sh

pictures:
	@bash -c 'source scripts/setup.sh && qlm_setup && "$$QLM_VENV/bin/python" scripts/pictures.py'

bench:
	@bash scripts/bench.sh $(BENCH)

fuzz:
	@bash scripts/fuzz.sh $(FUZZ)

sanitize:
	@bash scripts/sanitize.sh

tidy:
	@bash scripts/tidy.sh $(TIDY)

format format-check:
	@bash -c 'source scripts/setup.sh && qlm_ensure_system_packages'
	@files="$(FORMAT_FILES)"; \
	if [[ -z $$files ]]; then echo "no C++ sources to format"; exit 0; fi; \
	if [[ "$@" == format ]]; then clang-format -i $$files; \
	else clang-format --dry-run --Werror $$files; fi

clean:
	rm -rf build

distclean: clean
	rm -rf .venv dist
