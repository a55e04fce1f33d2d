#!/usr/bin/env bash
# Runs every fuzz target in the given folder for FUZZ_SECONDS (default 30),
# all at once, each on a scratch copy of its corpus in fuzz/corpus/<name>.
set -uo pipefail
bindir=$(cd "$1" && pwd)  # the targets run from a scratch folder
secs=${FUZZ_SECONDS:-30}
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pids=(); names=()
for fz in "$bindir"/fuzz_*; do
  [ -x "$fz" ] || continue
  name=$(basename "$fz")
  mkdir -p "$work/$name"
  [ -d "$src/fuzz/corpus/$name" ] && cp -r "$src/fuzz/corpus/$name/." "$work/$name/"
  ( cd "$work" && "$fz" "$work/$name" -max_total_time="$secs" -rss_limit_mb=2048 \
      -timeout=10 -print_final_stats=0 >"$work/$name.log" 2>&1 ) &
  pids+=($!); names+=("$name")
done

fail=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: ok ($(grep -c '^#' "$work/${names[$i]}.log") status lines)"
  else
    echo "fuzz ${names[$i]}: FAILED"; tail -n 60 "$work/${names[$i]}.log"; fail=1
  fi
done
exit $fail
