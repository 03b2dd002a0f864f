#!/usr/bin/env bash
# Builds the browser workbench into build-wasm/web/ from the JavaScript package in build-wasm/js/
# (made by tools/build-wasm.sh). Open build-wasm/web/index.html from disk or serve the folder.
#   KELPIX_JS_DIR  the package folder (default build-wasm/js)
set -euo pipefail
cd "$(dirname "$0")/.."
js_dir=${KELPIX_JS_DIR:-build-wasm/js}
out=${1:-build-wasm/web}
(cd web && npm install --no-audit --no-fund --loglevel=error >/dev/null)
node web/app/build.mjs "$js_dir" "$out"
