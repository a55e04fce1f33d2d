#!/usr/bin/env bash
# Installs what is missing, builds the programs (hmpro and what it starts or
# loads: the wizard, the viewers, sweep, twreg and the files beside them;
# no test, no benchmark: ./test.sh builds those), and starts hmpro: with
# its tray icon when there is a display, else without windows.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target programs
args=("$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  args+=(-headless)
  echo "hmpro: no display, running without windows; stop it with Ctrl+C or: build/bin/hmpro -stop"
else
  echo "hmpro: running in the notification area; stop it from its menu or with: build/bin/hmpro -stop"
fi
exec build/bin/hmpro "${args[@]}"
