"""Images are freed: opening and closing a file ten thousand times does not grow the process."""

import gc
import os
import resource

import pytest
from PIL import Image

import kelpix
import stifiles

ROUNDS = 10_000


def resident_bytes():
    """The process's resident size now (Linux), else its peak so far."""
    try:
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except OSError:
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def with_close(path):
    image = kelpix.open(path)
    len(image.pages[0].indices)
    image.close()


def with_context(path):
    with kelpix.open(path) as image:
        len(image.pages[-1].to_rgb())


def dropped(path):
    # Never closed: freed when the last reference goes.
    len(kelpix.open(path).pages[1].indices)


def through_pillow(path):
    with Image.open(path) as im:
        im.seek(1)
        im.load()


@pytest.mark.parametrize("use", [with_close, with_context, dropped, through_pillow],
                         ids=lambda use: use.__name__)
def test_opening_and_closing_does_not_grow(tmp_path, use):
    # A page of 256 x 256 makes each image hold about 100 KB, so that ten thousand lost images
    # would be a gigabyte.
    pages = stifiles.sample_pages() + [(256, 256, bytes(range(256)) * 256, (0, 0))]
    path = tmp_path / "big.sti"
    path.write_bytes(stifiles.sti_8bit(pages, stifiles.sample_palette()))
    for _ in range(200):  # warm up allocators and caches
        use(path)
    gc.collect()
    before = resident_bytes()
    for _ in range(ROUNDS):
        use(path)
    gc.collect()
    grown = resident_bytes() - before
    assert grown < 8 * 1024 * 1024, f"grew by {grown} bytes over {ROUNDS} rounds"
