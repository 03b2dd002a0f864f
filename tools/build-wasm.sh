#!/bin/sh
# Builds the JavaScript package with Debian's emscripten into build-wasm/js/:
#   tools/build-wasm.sh [BUILD_DIR]
# (apt-get install emscripten; Node 18 or later runs the package.)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-wasm}
# libspng and zlib from Debian's source packages, into a cache outside the tree.
bash "$root/tools/fetch-sources.sh"
# emscripten's link step looks for its JavaScript modules (acorn) among Debian's node modules.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
# emcmake would name a test emulator with a flag that Node 20 refuses; nothing here runs under it.
launcher=
if command -v ccache >/dev/null 2>&1; then
  launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086
emcmake cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CROSSCOMPILING_EMULATOR= $launcher >/dev/null
cmake --build "$build" --target kelpix_js -j2
echo "build-wasm.sh: the package is in $build/js"
