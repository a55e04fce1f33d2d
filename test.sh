#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build,
# the same suite under AddressSanitizer + UndefinedBehaviorSanitizer, and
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

echo "== build (fuzz targets)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHM_FUZZ=ON -DHM_GUI=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_all

status=0
echo "== tests (sanitizers)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600 || status=1

echo "== fuzz"
scripts/run-fuzz.sh "$top/build-fuzz/bin" || status=1

echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 || status=1
exit $status
