#!/usr/bin/env bash
# CI for the browser workbench: the native command line (the oracle), the JavaScript package, the
# workbench, then its tests in headless Chromium, served over http and opened from disk.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
for pkg in chromium emscripten cmake g++; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi

cmake -S . -B build >/dev/null && cmake --build build -j2 --target kelpix
bash tools/build-wasm.sh
bash tools/build-web.sh
node --test web/test/app/
