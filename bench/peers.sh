#!/bin/sh
# The peers of the benchmark: the work of workloads A, B, F, N and O done by Pillow (through
# /usr/bin/python3, or $PYTHON) and by ImageMagick, each timed by hyperfine as kelpix is. A peer that
# is not installed is skipped with a line that says so.
#
#   peers.sh INPUTS RUN RESULTS LETTERS RUNS SLOW_RUNS   (as bench/run.sh calls it)
# With $NEAREST (bench_nearest), the share of A's pixels that each peer puts on a nearest colour.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
inputs=$1 run=$2 results=$3 only=$4 runs=$5 slow_runs=$6
python=${PYTHON:-/usr/bin/python3}
mkdir -p "$run/peers"
cd "$run/peers"

wanted() { case $only in *$1*) return 0 ;; *) return 1 ;; esac; }

time_peer() {  # LETTER PEER RUNS COMMAND
  hyperfine -N --style basic --warmup 0 --runs "$3" --export-json "$results/$1.$2.json" \
    --command-name "$2" "$4" >"$results/$1.$2.log" 2>&1
}

if "$python" -c "import PIL.Image" 2>/dev/null; then
  pil="$python $here/peers.py"
  if wanted A; then
    echo "peers: Pillow A" >&2
    time_peer A pillow "$runs" "$pil quantize $inputs/photo.bmp $inputs/palette.bin pil-a.bmp $results/A.pillow.calls"
    [ -z "${NEAREST:-}" ] || "$NEAREST" "$inputs/photo.bmp" "$inputs/palette.bin" pil-a.bmp > "$results/A.pillow.nearest"
  fi
  if wanted B; then
    echo "peers: Pillow B" >&2
    time_peer B pillow "$runs" \
      "$pil adaptive $inputs/sheet.bmp pil-b.bmp $results/B.pillow.calls"
  fi
  if wanted F; then
    echo "peers: Pillow F" >&2
    time_peer F pillow "$runs" \
      "$pil rgb16 $inputs/rgb565.bmp pil-f.bmp $results/F.pillow.calls"
  fi
  if wanted N; then
    echo "peers: Pillow N" >&2
    time_peer N pillow "$runs" \
      "$pil savepng $inputs/png/000.png pil-n.png $results/N.pillow.calls"
  fi
  if wanted O; then
    echo "peers: Pillow O" >&2
    time_peer O pillow "$runs" \
      "$pil loadpng $inputs/png/000.png $results/O.pillow.calls"
  fi
else
  echo "peers: Pillow skipped: $python cannot import PIL (Debian: python3-pil)" | tee "$results/pillow.skipped" >&2
fi

# ImageMagick 7 calls it magick, 6 convert; a program of that name that is not ImageMagick is passed over.
magick=
for candidate in magick convert; do
  if command -v "$candidate" >/dev/null 2>&1 && "$candidate" -version 2>/dev/null | grep -q '^Version: ImageMagick'; then
    magick=$candidate
    break
  fi
done
if [ -n "$magick" ]; then
  # Remapping a photo takes ImageMagick tens of seconds a run: the slow run count.
  if wanted A; then
    echo "peers: ImageMagick A" >&2
    time_peer A imagemagick "$slow_runs" "$magick $inputs/photo.bmp +dither -remap $inputs/palette.bmp im-a.bmp"
    [ -z "${NEAREST:-}" ] || "$NEAREST" "$inputs/photo.bmp" "$inputs/palette.bin" im-a.bmp > "$results/A.imagemagick.nearest"
  fi
  if wanted B; then
    echo "peers: ImageMagick B" >&2
    time_peer B imagemagick "$slow_runs" \
      "$magick $inputs/sheet.bmp +dither -colors 256 -type Palette im-b.bmp"
  fi
  if wanted F; then
    echo "peers: ImageMagick F" >&2
    time_peer F imagemagick "$runs" \
      "$magick $inputs/rgb565.bmp -type TrueColor BMP3:im-f.bmp"
  fi
else
  echo "peers: ImageMagick skipped: neither magick nor convert is ImageMagick here (Debian: imagemagick)" |
    tee "$results/imagemagick.skipped" >&2
fi
