#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build,
# the same suite under AddressSanitizer + UndefinedBehaviorSanitizer, the
# tests of the threads under ThreadSanitizer (docs/design/threads.md), and
# a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD
jobs=$(nproc)

scripts/install-deps.sh test
# The public mail corpus for the MIME tests and benchmarks (outside the
# repository); without it those tests are skipped.
scripts/fetch-corpus.sh >/dev/null || echo "test.sh: mail corpus not available"

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

echo "== build (sanitizers)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHM_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"

# Only the tests of the threads and what they link (target tsan_tests):
# no windows, no benchmarks.
echo "== build (thread sanitizer)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHM_TSAN=ON -DHM_GUI=OFF \
  -DHM_FAULT_TRIALS=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target tsan_tests

echo "== build (fuzz targets)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHM_FUZZ=ON -DHM_GUI=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_all

status=0
failed=()
echo "== tests (sanitizers)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600 ||
  { status=1; failed+=("tests (sanitizers)"); }

echo "== tests (thread sanitizer)"
TSAN_OPTIONS=second_deadlock_stack=1 \
  ctest --test-dir build-tsan -L tsan --no-tests=error --output-on-failure -j "$jobs" --timeout 600 ||
  { status=1; failed+=("tests (thread sanitizer)"); }

echo "== fuzz"
scripts/run-fuzz.sh "$top/build-fuzz/bin" > build-fuzz/run.log 2>&1 || { status=1; failed+=("fuzz"); }
cat build-fuzz/run.log

echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 || { status=1; failed+=("tests"); }

# A summary at the very end, where a reader of the last lines looks: what
# failed, and in which pass.
if [ "$status" -ne 0 ]; then
  echo "== FAILED: ${failed[*]}"
  for pass in "${failed[@]}"; do
    case $pass in
      "tests (sanitizers)") dir=build-asan ;;
      "tests (thread sanitizer)") dir=build-tsan ;;
      tests) dir=build ;;
      *) { grep -A 30 "FAILED" build-fuzz/run.log | head -n 40; } || true; continue ;;
    esac
    echo "-- failed in $dir:"
    cat "$dir/Testing/Temporary/LastTestsFailed.log" 2>/dev/null || true
  done
fi
exit $status
