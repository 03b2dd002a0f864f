# Prints the benchmark's table from the results that bench/run.sh and bench/peers.sh leave:
# LETTER.json (hyperfine: kelpix and its floor), LETTER.meta (title, input and output bytes),
# LETTER.peak (peak resident KB of kelpix), LETTER.note (what a check of its output found),
# LETTER.PEER.json and LETTER.pillow.calls (the peers), kernels.json (Google Benchmark). The tables
# are Markdown, ready for an issue or the README.
#
#   table.py RESULTS
import glob
import json
import os
import statistics
import sys

results = sys.argv[1]

# What the workloads aim at: the ratio to the floor, and to Pillow where it does the same work.
FLOOR_TARGET = {"A": 1.5, "B": 1.3, "C": 1.05, "D": 1.0, "E": 1.1, "F": 0.8}
PILLOW_TARGET = {"A": 0.5, "B": 0.08, "F": 0.25, "N": 1.0, "O": 1.0}
MEMORY_TARGET = 2.0
# Workloads with adaptation against the same without it.
PAIRS = [("G", "H"), ("I", "J")]
PAIR_TARGET = 1.5
# PNG against BMP: extracting the small pages, adding the large picture.
FORMAT_PAIRS = [("M", "C", 1.5), ("O", "P", 1.5)]


def load(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def medians(letter, name):
    data = load(os.path.join(results, name))
    if not data:
        return {}
    return {r["command"]: r["median"] for r in data["results"]}


def seconds(value):
    if value is None:
        return "–"
    if value >= 1:
        return "%.2f s" % value
    return "%.1f ms" % (value * 1000) if value >= 1e-3 else "%.1f µs" % (value * 1e6)


def ratio(a, b, target=None):
    if a is None or not b:
        return "–"
    text = "%.2f×" % (a / b)
    if target is not None:
        text += " (≤ %g %s)" % (target, "met" if a / b <= target else "MISSED")
    return text


rows = []
timings = {}
before = []
for meta_path in sorted(glob.glob(os.path.join(results, "?.meta"))):
    letter = os.path.basename(meta_path)[0]
    with open(meta_path) as f:
        _, title, in_size, out_size = f.read().rstrip("\n").split("\t")
    own = medians(letter, letter + ".json")
    kelpix, floor = own.get("kelpix"), own.get("floor")
    timings[letter] = kelpix
    if own.get("baseline") is not None:
        before.append([letter + " " + title, seconds(own["baseline"]), seconds(kelpix), ratio(kelpix, own["baseline"])])
    pillow = medians(letter, letter + ".pillow.json").get("pillow")
    calls = []
    try:
        with open(os.path.join(results, letter + ".pillow.calls")) as f:
            calls = [float(line) for line in f if line.strip()]
    except OSError:
        pass
    call = statistics.median(calls) if calls else None
    magick = medians(letter, letter + ".imagemagick.json").get("imagemagick")
    peak_kb = None
    try:
        with open(os.path.join(results, letter + ".peak")) as f:
            peak_kb = int(f.read().split()[-1])
    except (OSError, ValueError, IndexError):
        pass
    in_out = int(in_size) + int(out_size)
    memory = "–"
    if peak_kb is not None:
        memory = "%.0f MB, %s" % (peak_kb / 1024, ratio(peak_kb * 1024, in_out, MEMORY_TARGET))
    pillow_text = "–"
    pillow_ratio = "–"
    if pillow is not None:
        pillow_text = seconds(pillow) + (" (call %s)" % seconds(call) if call is not None else "")
        base = call if letter in ("A", "N", "O") and call else pillow
        pillow_ratio = ratio(kelpix, base, PILLOW_TARGET.get(letter))
        if letter in ("A", "N", "O") and call:
            pillow_ratio += " of the call"
    rows.append([letter + " " + title, seconds(kelpix), seconds(floor), ratio(kelpix, floor, FLOOR_TARGET.get(letter)),
                 pillow_text, pillow_ratio, seconds(magick), ratio(kelpix, magick), memory])

header = ["workload", "kelpix", "floor", "kelpix / floor", "Pillow", "kelpix / Pillow", "ImageMagick",
          "kelpix / ImageMagick", "peak memory, / (input + output)"]
print("| " + " | ".join(header) + " |")
print("|" + "|".join("---" for _ in header) + "|")
for row in rows:
    print("| " + " | ".join(row) + " |")

if before:
    print("\n| workload | before (baseline) | after (kelpix) | after / before |")
    print("|---|---|---|---|")
    for row in before:
        print("| " + " | ".join(row) + " |")

for adapted, plain in PAIRS:
    if timings.get(adapted) and timings.get(plain):
        print("\n%s against %s (adaptation against none): %s" %
              (adapted, plain, ratio(timings[adapted], timings[plain], PAIR_TARGET)))
for png, bmp, target in FORMAT_PAIRS:
    if timings.get(png) and timings.get(bmp):
        print("\n%s against %s (PNG against BMP): %s" % (png, bmp, ratio(timings[png], timings[bmp], target)))
shares = []
for who, name in (("kelpix", "A.nearest"), ("Pillow", "A.pillow.nearest"), ("ImageMagick", "A.imagemagick.nearest")):
    try:
        with open(os.path.join(results, name)) as f:
            shares.append("%s %s %%" % (who, f.read().strip()))
    except OSError:
        pass
if shares:
    print("\nA: pixels on a nearest palette colour: " + ", ".join(shares))
for note in sorted(glob.glob(os.path.join(results, "?.note"))):
    with open(note) as f:
        print("\n" + f.read().strip())
for skipped in sorted(glob.glob(os.path.join(results, "*.skipped"))):
    with open(skipped) as f:
        print("\n" + f.read().strip())

kernels = load(os.path.join(results, "kernels.json"))
if kernels:
    print("\n| kernel (in-process) | CPU time | real time | items per CPU second |")
    print("|---|---|---|---|")
    for bench in kernels["benchmarks"]:
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[bench.get("time_unit", "ns")]
        rate = bench.get("items_per_second")
        print("| %s | %s | %s | %s |" % (bench["name"], seconds(bench["cpu_time"] * unit),
                                         seconds(bench["real_time"] * unit), "%.3g" % rate if rate else "–"))
print("\nmedians of hyperfine runs (whole processes, warm page cache); floors: the reads and writes "
      "alone, with the flush and rename of a safe save for the commands that save")
