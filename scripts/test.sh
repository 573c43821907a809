#!/usr/bin/env bash
# Installs the test tooling, then builds and runs every test:
#   1. unit and concurrency tests under AddressSanitizer + UBSan
#   2. concurrency tests under ThreadSanitizer
#   3. the Release binary end to end (needs root for live capture)
#   4. the page's script linted (ESLint), then the page in a real browser
#   5. the Debian package: built, installed, run by a group member, removed
#   6. the Windows build (mingw-w64) run under Wine
#   7. each fuzzer for a bounded time
#   8. clang-tidy over src/ and tools/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# The decoder, name and capture-file tests read the shared capture files
# beside the clone; without them ctest reports those tests as skipped. CI
# must run them, so there a missing folder fails the run at once.
captures="$root/../shared/captures"
if [[ ! -d "$captures" ]]; then
  if [[ "${CI:-}" == true ]]; then
    echo "test: $captures is missing; CI runs the tests over the capture files" >&2
    exit 1
  fi
  echo "test: $captures is missing; the tests over capture files are reported as skipped"
fi
"$root/scripts/install.sh" --test

jobs=$(nproc)
fuzz_seconds=${HOSTLOOM_FUZZ_SECONDS:-60}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

step() { printf '\n==== %s\n' "$*"; }

step "unit tests (ASan + UBSan)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --test-dir build/asan --output-on-failure -j "$jobs" -L 'unit|concurrency'

step "concurrency tests (TSan)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target concurrency_tests
ctest --test-dir build/tsan --output-on-failure -L concurrency

step "end-to-end tests (Release binary)"
cmake --preset test >/dev/null
cmake --build --preset test -j "$jobs" --target e2e_tests
ctest --test-dir build/test --output-on-failure -L e2e

step "page lint"
node_modules/.bin/eslint --max-warnings 0 web/shell.html

if [[ -d tests/browser ]]; then
  step "browser tests"
  HOSTLOOM_BINARY="$root/build/test/src/app/hostloom" "$root/scripts/browser_tests.sh"
fi

step "Debian package"
if (( EUID == 0 )); then
  HOSTLOOM_JOBS=$jobs "$root/scripts/package.sh"
  "$root/scripts/package_check.sh"
else
  echo "skipped: installing the package needs root"
fi

step "Windows build under Wine"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
cmake --build --preset test -j "$jobs" --target wine_tests
ctest --test-dir build/test --output-on-failure -L wine
if [[ -d tests/browser ]]; then
  # The same page tests, against hostloom.exe, one file at a time, in a
  # fresh prefix of their own that the script boots.
  wine_prefix="$root/build/windows/wine-prefix-browser"
  rm -rf "$wine_prefix"
  HOSTLOOM_WINE_PREFIX="$wine_prefix" HOSTLOOM_BINARY="$root/build/windows/src/app/hostloom.exe" \
    HOSTLOOM_ARTIFACT_DIR="$root/build/browser-artifacts-wine" \
    "$root/scripts/browser_tests.sh" --sequential
fi

if [[ -d fuzz ]] && ls fuzz/*/CMakeLists.txt >/dev/null 2>&1; then
  step "fuzzing (${fuzz_seconds}s per target)"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs" --target fuzzers
  for target in build/fuzz/fuzz/*/fuzz_*; do
    [[ -x "$target" ]] || continue
    name=$(basename "$target")
    corpus_seed="fuzz/${name#fuzz_}/corpus"
    work=$(mktemp -d)
    echo "-- $name"
    seeds=()
    [[ -d "$corpus_seed" ]] && seeds+=("$corpus_seed")
    extra=""
    if [[ ( "$name" == fuzz_decode || "$name" == fuzz_names ) && -d "$root/../shared/captures" ]]; then
      extra=$(mktemp -d)
      "build/fuzz/fuzz/${name#fuzz_}/${name#fuzz_}_corpus_from_captures" "$root/../shared/captures" "$extra"
      seeds+=("$extra")
    fi
    # Capture files are this fuzzer's inputs as they stand.
    if [[ "$name" == fuzz_capture_file && -d "$root/../shared/captures" ]]; then
      seeds+=("$root/../shared/captures")
    fi
    "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$work" "${seeds[@]}" 2>&1 | tail -n 3
    rm -rf "$work" ${extra:+"$extra"}
  done
fi

step "clang-tidy"
"$root/scripts/tidy.sh"
