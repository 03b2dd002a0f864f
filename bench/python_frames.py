#!/usr/bin/env python3
"""Reading every page of a large image into Pillow frames, one by one, against the command line's
extract of the same pages.

Usage: PYTHONPATH=build/python python3 bench/python_frames.py build/kelpix [--pages N] [--runs R]
(with a Python that has Pillow: Debian's /usr/bin/python3 with python3-pil). The image, 32 x 32
pages of transparent and coloured runs, is made with the kelpix package in a temporary directory.
Prints the median time of each way and their ratio.
"""

import argparse
import os
import statistics
import subprocess
import tempfile
import time

from PIL import Image

import kelpix

SIDE = 32


def page_indices(number):
    rows = []
    for y in range(SIDE):
        start = (number + y) % SIDE
        rows.append(bytes(0 if (x + start) % 11 < 4 else 1 + (number + x * y) % 255 for x in range(SIDE)))
    return b"".join(rows)


def make_image(path, pages):
    with kelpix.new() as image:
        image.palette = bytes((i * 37) & 0xFF for i in range(768))
        for number in range(pages):
            image.add(SIDE, SIDE, indices=page_indices(number), offset=(-number % 64, number % 64))
        image.save(path)


def pillow_frames(path):
    with Image.open(path) as im:
        for number in range(im.n_frames):
            im.seek(number)
            im.load()


def direct_pages(path):
    with kelpix.open(path) as image:
        for page in image.pages:
            page.indices


def median_seconds(work, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kelpix_program")
    parser.add_argument("--pages", type=int, default=32767)
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    program = os.path.abspath(options.kelpix_program)

    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "large.sti")
        make_image(path, options.pages)
        names = os.path.join(directory, "names.txt")
        with open(names, "w") as out:
            out.write("\n".join(f"{number:03}.bmp" for number in range(options.pages)))
        extract_dir = os.path.join(directory, "out")
        os.mkdir(extract_dir)

        def extract():
            subprocess.run([program, "e", path, "@" + names], cwd=extract_dir, check=True)

        figures = {
            "Pillow frames (seek + load)": median_seconds(lambda: pillow_frames(path), options.runs),
            "kelpix pages (indices)": median_seconds(lambda: direct_pages(path), options.runs),
            "command line e @list": median_seconds(extract, options.runs),
        }
    print(f"{options.pages} pages of {SIDE} x {SIDE}, median of {options.runs} runs:")
    for name, seconds in figures.items():
        print(f"  {name:30} {seconds:7.3f} s")
    ratio = figures["Pillow frames (seek + load)"] / figures["command line e @list"]
    print(f"  Pillow frames / extract: {ratio:.2f}")


if __name__ == "__main__":
    main()
