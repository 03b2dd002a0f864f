#!/bin/sh
# The kelpix benchmark: builds what it needs, makes the workloads, times each one and its I/O floor
# with hyperfine, measures peak memory with GNU time, runs the in-process kernels under Google
# Benchmark and the peers (Pillow, ImageMagick) where present, and prints one table.
#
#   bench/run.sh [--only LETTERS] [--runs N] [--slow-runs N] [--no-kernels] [--no-peers]
#                [--build DIR] [--work DIR] [--fresh] [--side PIXELS] [--pages N] [--baseline PATH]
#
#   --only      the workloads to run (default ABCDEFGHIJKLMNOP; see the table)
#   --runs      timed runs of each quick workload (default 10); --slow-runs of the workloads of
#               32,767 files or pages (default 3)
#   --build     the build directory (default build-bench, configured Release if missing)
#   --work      where the inputs and results go (default $TMPDIR/kelpix-bench); inputs are made
#               once and kept until bench_make changes; --fresh makes them anew
#   --side, --pages  smaller workloads for a quick try (default 4096 and 32767)
#   --baseline  another kelpix binary (e.g. one built before a change), timed in the same runs, so
#               that the table shows before and after side by side
#
# Needs: cmake and a C++17 compiler; hyperfine and GNU time (Debian packages hyperfine and time,
# installed here with apt-get when missing and run as root); python3 for the table; for the
# kernels libbenchmark-dev; for the peers python3-pil and imagemagick (optional).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
only=ABCDEFGHIJKLMNOP
runs=10
slow_runs=3
kernels=yes
peers=yes
build=$root/build-bench
work=${TMPDIR:-/tmp}/kelpix-bench
fresh=no
side=4096
pages=32767
baseline=
while [ $# -gt 0 ]; do
  case $1 in
    --only) only=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --slow-runs) slow_runs=$2; shift 2 ;;
    --no-kernels) kernels=no; shift ;;
    --no-peers) peers=no; shift ;;
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --fresh) fresh=yes; shift ;;
    --side) side=$2; shift 2 ;;
    --pages) pages=$2; shift 2 ;;
    --baseline) baseline=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
    *) echo "run.sh: unknown argument $1 (see the head of bench/run.sh)" >&2; exit 2 ;;
  esac
done

say() { printf '%s\n' "$*" >&2; }

mkdir -p "$build" "$work"
build=$(cd "$build" && pwd)
work=$(cd "$work" && pwd)

# The standard tools.
need_package() {  # command package
  command -v "$1" >/dev/null 2>&1 && return 0
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    say "run.sh: installing $2 (apt-get install -y $2)"
    apt-get install -y "$2" >/dev/null
  else
    say "run.sh: $1 is missing; install it with: sudo apt-get install $2"
    exit 2
  fi
}
need_package hyperfine hyperfine
need_package /usr/bin/time time
need_package python3 python3

# The programs.
if [ ! -f "$build/CMakeCache.txt" ]; then
  launcher=
  command -v ccache >/dev/null 2>&1 && launcher=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELPIX_BUILD_TESTS=OFF $launcher >/dev/null
else
  cmake -S "$root" -B "$build" >/dev/null
fi
targets="kelpix bench_make bench_floor bench_nearest"
if [ $kernels = yes ]; then
  if grep -q '^benchmark_DIR:PATH=.*-NOTFOUND' "$build/CMakeCache.txt" 2>/dev/null ||
     ! grep -q '^benchmark_DIR:PATH=' "$build/CMakeCache.txt"; then
    say "run.sh: Google Benchmark not found (Debian: libbenchmark-dev); kernels skipped"
    kernels=no
  else
    targets="$targets bench_kernels"
  fi
fi
cmake --build "$build" -j2 --target $targets >/dev/null
kelpix=$build/kelpix
floor=$build/bench/bench_floor

# The inputs, made once.
inputs=$work/inputs-$side-$pages
if [ $fresh = yes ] || [ ! -f "$inputs/.complete" ] || [ "$build/bench/bench_make" -nt "$inputs/.complete" ]; then
  say "run.sh: making the workloads in $inputs"
  rm -rf "$inputs"
  "$build/bench/bench_make" "$inputs" --side "$side" --pages "$pages"
  touch "$inputs/.complete"
fi
run=$work/run
results=$work/results
rm -rf "$run" "$results"
mkdir -p "$run" "$results"

size_of() { wc -c < "$1" | tr -d ' '; }
sum_sizes() { du -cb "$@" | tail -n 1 | cut -f 1; }
dir_size() { find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }

# One workload: a set-up run of kelpix under GNU time (peak memory, and the size of what it writes,
# which the floor then writes too), then kelpix and its floor timed by hyperfine, each after its
# own preparation.
#   workload LETTER RUNS DIR "TITLE" "PREPARE" "KELPIX ARGS" "FLOOR STEPS (SIZE stands for the
#            output's size)" "INPUT FILES" OUTPUT KIND(file|dir|stdout) ["CHECK"]
# CHECK runs in DIR after the set-up run, on what it wrote.
workload() {
  letter=$1 n=$2 dir=$3 title=$4 prepare=$5 args=$6 steps=$7 in_files=$8 output=$9 kind=${10} check=${11:-}
  case $only in *$letter*) ;; *) return 0 ;; esac
  say "run.sh: $letter  $title"
  (cd "$dir" && sh -c "$prepare")
  status=0
  (cd "$dir" && /usr/bin/time -f %M -o "$results/$letter.peak" $kelpix $args >"$run/stdout" 2>"$run/stderr") || status=$?
  if [ $status -ne 0 ]; then
    say "run.sh: kelpix $args exited with $status: $(cat "$run/stderr")"
    exit 1
  fi
  case $kind in
    file) out_size=$(size_of "$output") ;;
    dir) out_size=$(dir_size "$output") ;;
    stdout) out_size=$(size_of "$run/stdout") ;;
  esac
  [ -z "$check" ] || (cd "$dir" && sh -c "$check")
  in_size=$(sum_sizes $in_files)
  steps=$(printf '%s' "$steps" | sed "s/SIZE/$out_size/g")
  printf '%s\t%s\t%s\t%s\n' "$letter" "$title" "$in_size" "$out_size" > "$results/$letter.meta"
  # With a baseline, the three commands are timed in one hyperfine run, one after the other. Each
  # run starts after a sync, so that the flush of a saving command pays only for its own file and
  # not for what an earlier workload (thousands of extracted files) left to be written.
  set -- --prepare "sh -c '$prepare; sync'" --command-name "kelpix" "$kelpix $args" \
         --prepare "sh -c '$prepare; sync'" --command-name "floor" "$floor $steps"
  [ -z "$baseline" ] || set -- "$@" --prepare "sh -c '$prepare; sync'" --command-name "baseline" "$baseline $args"
  (cd "$dir" && hyperfine -N --style basic --warmup 0 --runs "$n" \
      --export-json "$results/$letter.json" "$@" >"$results/$letter.log" 2>&1)
}

I=$inputs
mkdir -p "$run/out" "$run/f"
workload A "$runs" "$run" "aa: ${side}² photo onto a 256-colour palette" \
  "cp $I/palette.sti a.sti" "aa a.sti $I/photo.bmp" \
  "--read $I/photo.bmp --read a.sti --durable a.sti SIZE" "$I/photo.bmp $I/palette.sti" "$run/a.sti" file \
  "$kelpix e a.sti 000.bmp && $build/bench/bench_nearest $I/photo.bmp $I/palette.bin 000.bmp > $results/A.nearest"
workload B "$runs" "$run" "a: ${side}² sprite sheet (~250 colours), new palette" \
  "cp $I/palette.sti b.sti" "a b.sti $I/sheet.bmp" \
  "--read $I/sheet.bmp --read b.sti --durable b.sti SIZE" "$I/sheet.bmp $I/palette.sti" "$run/b.sti" file
workload C "$slow_runs" "$run/out" "e: $pages pages of 32×32 through an @list" \
  "find . -mindepth 1 -delete" "e $I/pages.sti @$I/all.txt" \
  "--read $I/pages.sti --read $I/all.txt --files $I/extract.txt ." "$I/pages.sti $I/all.txt" "$run/out" dir
workload D "$runs" "$run" "l: list of $pages pages" \
  "true" "l $I/pages.sti" \
  "--read $I/pages.sti --stdout SIZE" "$I/pages.sti" "" stdout
workload E "$runs" "$run" "d: every fourth name of $pages" \
  "cp $I/pages.sti e.sti" "d e.sti @$I/every4.txt" \
  "--read e.sti --read $I/every4.txt --durable e.sti SIZE" "$I/pages.sti $I/every4.txt" "$run/e.sti" file
workload F "$runs" "$run/f" "e: 16-bit image of ${side}²" \
  "rm -f 000.bmp" "e $I/rgb.sti 000.bmp" \
  "--read $I/rgb.sti --write 000.bmp SIZE" "$I/rgb.sti" "$run/f/000.bmp" file
workload G "$slow_runs" "$I/bmp" "ma @all: refresh $pages pages of 32×32, adapted" \
  "cp $I/pages.sti $run/g.sti" "ma $run/g.sti @$I/all.txt" \
  "--read $run/g.sti --read $I/all.txt --read-list $I/all.txt . --durable $run/g.sti SIZE" \
  "$I/pages.sti $I/all.txt $I/bmp/*" "$run/g.sti" file
workload H "$slow_runs" "$I/bmp" "m @all: the same refresh without adaptation" \
  "cp $I/pages.sti $run/h.sti" "m $run/h.sti @$I/all.txt" \
  "--read $run/h.sti --read $I/all.txt --read-list $I/all.txt . --durable $run/h.sti SIZE" \
  "$I/pages.sti $I/all.txt $I/bmp/*" "$run/h.sti" file
workload I "$slow_runs" "$I/bmp" "aa @all: add $pages pages of 32×32, adapted" \
  "cp $I/palette.sti $run/i.sti" "aa $run/i.sti @$I/all.txt" \
  "--read $run/i.sti --read $I/all.txt --read-list $I/all.txt . --durable $run/i.sti SIZE" \
  "$I/palette.sti $I/all.txt $I/bmp/*" "$run/i.sti" file
workload J "$slow_runs" "$I/bmp" "a @all: the same adding without adaptation" \
  "cp $I/palette.sti $run/j.sti" "a $run/j.sti @$I/all.txt" \
  "--read $run/j.sti --read $I/all.txt --read-list $I/all.txt . --durable $run/j.sti SIZE" \
  "$I/palette.sti $I/all.txt $I/bmp/*" "$run/j.sti" file

workload K "$runs" "$I/refresh" "m: refresh a ${side}² page from its unchanged bitmap (repeated colours)" \
  "cp $I/refresh.sti $run/k.sti" "m $run/k.sti 000.bmp" \
  "--read $run/k.sti --read 000.bmp --durable $run/k.sti SIZE" "$I/refresh.sti $I/refresh/000.bmp" "$run/k.sti" file \
  "cmp -s $run/k.sti $I/refresh.sti && echo 'K: the image came back unchanged' > $results/K.note || echo 'K: the image was CHANGED' > $results/K.note"
workload L "$runs" "$I/refresh" "ma: the same refresh with adaptation" \
  "cp $I/refresh.sti $run/l.sti" "ma $run/l.sti 000.bmp" \
  "--read $run/l.sti --read 000.bmp --durable $run/l.sti SIZE" "$I/refresh.sti $I/refresh/000.bmp" "$run/l.sti" file \
  "cmp -s $run/l.sti $I/refresh.sti && echo 'L: the image came back unchanged' > $results/L.note || echo 'L: the image was CHANGED' > $results/L.note"

# PNG: the inputs come from kelpix itself, made once per build of it: the page of refresh.sti as an
# indexed PNG (in that image's palette), and the names and sizes of every page of pages.sti as PNG.
P=$I/png
if [ ! -f "$P/.complete" ] || [ "$kelpix" -nt "$P/.complete" ]; then
  rm -rf "$P"
  mkdir -p "$P/out"
  sed 's/\.bmp$/.png/' "$I/all.txt" > "$P/all.txt"
  (cd "$P" && $kelpix e "$I/refresh.sti" 000.png)
  (cd "$P/out" && $kelpix e "$I/pages.sti" "@$P/all.txt" && find . -type f -printf '%f %s\n' > "$P/extract.txt")
  rm -rf "$P/out"
  touch "$P/.complete"
fi
mkdir -p "$run/outpng" "$run/n"
workload M "$slow_runs" "$run/outpng" "e: $pages pages of 32×32 as PNG through an @list" \
  "find . -mindepth 1 -delete" "e $I/pages.sti @$P/all.txt" \
  "--read $I/pages.sti --read $P/all.txt --files $P/extract.txt ." "$I/pages.sti $P/all.txt" "$run/outpng" dir
workload N "$runs" "$run/n" "e: a ${side}² 8-bit page as PNG" \
  "rm -f 000.png" "e $I/refresh.sti 000.png" \
  "--read $I/refresh.sti --write 000.png SIZE" "$I/refresh.sti" "$run/n/000.png" file
workload O "$runs" "$run" "a: a ${side}² indexed PNG in the image's palette" \
  "cp $I/refresh.sti o.sti" "a o.sti $P/000.png" \
  "--read $P/000.png --read o.sti --durable o.sti SIZE" "$I/refresh.sti $P/000.png" "$run/o.sti" file
workload P "$runs" "$run" "a: the same picture as a 24-bit BMP" \
  "cp $I/refresh.sti p.sti" "a p.sti $I/refresh/000.bmp" \
  "--read $I/refresh/000.bmp --read p.sti --durable p.sti SIZE" "$I/refresh.sti $I/refresh/000.bmp" "$run/p.sti" file

if [ $kernels = yes ]; then
  say "run.sh: the in-process kernels (Google Benchmark)"
  "$build/bench/bench_kernels" --benchmark_out="$results/kernels.json" --benchmark_out_format=json >/dev/null
fi
if [ $peers = yes ]; then
  NEAREST=$build/bench/bench_nearest sh "$root/bench/peers.sh" "$inputs" "$run" "$results" "$only" "$runs" "$slow_runs"
fi

python3 "$root/bench/table.py" "$results"
