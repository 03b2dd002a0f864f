#!/bin/sh
# CI of the JavaScript package: installs what a fresh Debian machine lacks (emscripten, Chromium),
# builds the package (tools/build-wasm.sh) and runs its tests in Node and in headless Chromium, with
# the native command line as the oracle, and checks kelpix.d.ts with TypeScript's compiler.
#   tools/ci-web.sh [NATIVE_BUILD_DIR]   (default build; its kelpix is built when missing)
# Node 18 or later with npm must be on the machine (npm is not taken from apt).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
native=${1:-$root/build}
case $native in /*) ;; *) native=$root/$native ;; esac
cd "$root"

need=
for pkg in emscripten chromium chromium-driver; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need="$need $pkg"
done
if [ -n "$need" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq $need
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "ci-web.sh: npm is missing (it comes with Node 18+; do not install Debian's npm package)" >&2
  exit 1
fi
node -e 'if (+process.versions.node.split(".")[0] < 18) { console.error("ci-web.sh: Node 18 or later is needed"); process.exit(1); }'

# The oracle: the native command line.
if [ ! -x "$native/kelpix" ]; then
  cmake -S . -B "$native" >/dev/null
  cmake --build "$native" --target kelpix -j2
fi

tools/build-wasm.sh "$root/build-wasm"

cd web
npm ci --no-audit --no-fund
KELPIX_CLI="$native/kelpix" KELPIX_JS="$root/build-wasm/js" KELPIX_REQUIRE_BROWSER=1 node --test test/js/
npx tsc -p test/js/tsconfig.json
echo "ci-web.sh: the JavaScript package passed"
