# The peers' side of the benchmark: one operation of Pillow per run, the same work as a kelpix
# workload, timed by hyperfine from bench/peers.sh. The time of the library call alone (without
# starting Python and reading and writing the files) is appended to CALLS, one number a line.
#
#   peers.py quantize PHOTO.bmp PALETTE.bin OUT.bmp CALLS   (A: onto a fixed palette, no dithering)
#   peers.py adaptive SHEET.bmp OUT.bmp CALLS               (B: to a palette of its own)
#   peers.py rgb16 RGB565.bmp OUT.bmp CALLS                 (F: a 16-bit BMP to a 24-bit BMP)
#   peers.py savepng INDEXED.png OUT.png CALLS              (N: an indexed picture saved as PNG, zlib level 1)
#   peers.py loadpng INDEXED.png CALLS                      (O: a PNG opened and loaded)
import sys
import time

from PIL import Image

NONE = Image.Dither.NONE if hasattr(Image, "Dither") else Image.NONE
ADAPTIVE = Image.Palette.ADAPTIVE if hasattr(Image, "Palette") else Image.ADAPTIVE

mode = sys.argv[1]
if mode == "quantize":
    image = Image.open(sys.argv[2])
    image.load()
    palette = Image.new("P", (16, 16))
    with open(sys.argv[3], "rb") as f:
        palette.putpalette(f.read())
    start = time.perf_counter()
    out = image.quantize(palette=palette, dither=NONE)
    call = time.perf_counter() - start
    out.save(sys.argv[4])
elif mode == "adaptive":
    image = Image.open(sys.argv[2])
    image.load()
    start = time.perf_counter()
    out = image.convert("P", palette=ADAPTIVE, colors=256)
    call = time.perf_counter() - start
    out.save(sys.argv[3])
elif mode == "rgb16":
    start = time.perf_counter()
    image = Image.open(sys.argv[2])
    image.load()
    out = image.convert("RGB")
    call = time.perf_counter() - start
    out.save(sys.argv[3])
elif mode == "savepng":
    image = Image.open(sys.argv[2])
    image.load()
    start = time.perf_counter()
    image.save(sys.argv[3], compress_level=1)
    call = time.perf_counter() - start
elif mode == "loadpng":
    start = time.perf_counter()
    image = Image.open(sys.argv[2])
    image.load()
    call = time.perf_counter() - start
else:
    sys.exit("peers.py: unknown operation " + mode)
with open(sys.argv[-1], "a") as f:
    f.write("%.6f\n" % call)
