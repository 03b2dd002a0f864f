#!/bin/sh
# The JavaScript benchmark: the package (build-wasm/js) against the native C interface on the same
# work, medians of RUNS runs, and the size of the wasm gzipped.
#   bench/js/run.sh [--runs N] [--side PIXELS] [--pages N] [--work DIR] [--no-browser]
# Work: pages() plus rgba() of every page of the benchmark's image of many small pages; add of the
# benchmark's photo (SIDE x SIDE, millions of colours) to its palette with adapt.
# Needs what tools/build-wasm.sh and bench/run.sh need, and web/node_modules (npm ci in web/).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=5
side=4096
pages=32767
work=${TMPDIR:-/tmp}/kelpix-bench-js
browser=${CHROMIUM:-/usr/bin/chromium}
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --side) side=$2; shift 2 ;;
    --pages) pages=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --no-browser) browser=; shift ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
build=$root/build-bench
mkdir -p "$work"

# The native side, Release.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELPIX_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target bench_make kelpix_static >/dev/null
cc -O2 -std=c99 -D_POSIX_C_SOURCE=199309L -I"$root/capi" -DKELPIX_STATIC "$root/bench/js/capi_bench.c" \
  "$build/capi/libkelpix.a" "$build/libkelpix_io.a" "$build/libkelpix_formats.a" "$build/libkelpix_core.a" \
  $(pkg-config --libs spng zlib) -lpthread -lstdc++ -lm -o "$work/capi_bench"
# The package.
[ -f "$root/build-wasm/js/kelpix.js" ] || "$root/tools/build-wasm.sh" >/dev/null
NODE_PATH=/usr/share/nodejs cmake --build "$root/build-wasm" --target kelpix_js >/dev/null

# The inputs: the workload maker's, the photo as plain red, green, blue rows.
"$build/bench/bench_make" "$work" --side "$side" --pages "$pages" >/dev/null
node -e '
  const fs = require("fs");
  const file = fs.readFileSync(process.argv[1]);
  const at = file.readUInt32LE(10), width = file.readInt32LE(18), height = Math.abs(file.readInt32LE(22));
  const topDown = file.readInt32LE(22) < 0, stride = (width * 3 + 3) & ~3;
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; ++y) {
    const row = at + (topDown ? y : height - 1 - y) * stride;
    for (let x = 0; x < width; ++x) {
      rgb[(y * width + x) * 3] = file[row + x * 3 + 2];
      rgb[(y * width + x) * 3 + 1] = file[row + x * 3 + 1];
      rgb[(y * width + x) * 3 + 2] = file[row + x * 3];
    }
  }
  fs.writeFileSync(process.argv[2], rgb);' "$work/photo.bmp" "$work/photo.rgb"

"$work/capi_bench" "$work/pages.sti" "$work/palette.sti" "$work/photo.rgb" "$side" "$runs" | sed 's/^/native /' >"$work/times.txt"
node "$root/bench/js/bench.mjs" "$root/build-wasm/js" "$work/pages.sti" "$work/palette.sti" "$work/photo.rgb" \
  "$side" "$runs" $browser >>"$work/times.txt"
wasm=$(wc -c <"$root/build-wasm/js/kelpix.wasm")
gz=$(gzip -9 -c "$root/build-wasm/js/kelpix.wasm" | wc -c)

# The table: each workload's median in ms, native and JavaScript, and the ratio.
awk -v wasm="$wasm" -v gz="$gz" '
  { t[$1 " " $2] = $3; if (!($2 in seen)) { seen[$2] = 1; order[++n] = $2 } }
  END {
    printf "%-12s %10s %10s %7s %10s %7s\n", "work (ms)", "native", "node", "ratio", "chromium", "ratio"
    for (i = 1; i <= n; ++i) {
      w = order[i]; nat = t["native " w]; nd = t["node " w]; ch = t["chromium " w]
      printf "%-12s %10.1f %10.1f %7.2f", w, nat, nd, nd / nat
      if (ch != "") printf " %10.1f %7.2f", ch, ch / nat
      printf "\n"
    }
    printf "kelpix.wasm: %d bytes, %d gzipped (gzip -9)\n", wasm, gz
  }' "$work/times.txt"
