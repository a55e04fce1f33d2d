#!/usr/bin/env bash
# Checks that a program loads every library named after it and neither
# libclamav nor libntlm (a program built on the store, the page models
# and the window library only), then runs it (not with --no-run: a
# windowed program that needs a display).
#   check-lean-links.sh [--no-run] PROGRAM LIBRARY...
set -euo pipefail
run=1
if [ "$1" = --no-run ]; then
  run=0
  shift
fi
program=$1
shift
loaded=$(ldd "$program")
echo "$loaded"
fail=0
if grep -q 'not found' <<<"$loaded"; then
  echo "a library of $program is not found"
  fail=1
fi
for lib in "$@"; do
  grep -q "^[[:space:]]*$lib " <<<"$loaded" || { echo "not loaded: $lib"; fail=1; }
done
if grep -E 'libclamav|libntlm' <<<"$loaded"; then
  echo "$program loads the virus engine or the login relay's library"
  fail=1
fi
[ $fail -eq 0 ] || exit 1
if [ $run -eq 1 ]; then
  "$program"
fi
