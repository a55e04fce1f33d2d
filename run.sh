#!/usr/bin/env bash
# Installs what is missing, builds, and starts hmpro.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ -x build/bin/hmpro ]; then
  exec build/bin/hmpro "$@"
fi
echo "hmpro is not built yet; the libraries are in build/bin" >&2
