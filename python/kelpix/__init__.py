"""kelpix: STI images from Python.

The direct API: kelpix.open(path), kelpix.load(data) and kelpix.new() give an Image with its
pages, palette and the operations to add, replace and delete pages and to save. Importing kelpix
also registers the format "STI" with Pillow, when Pillow is installed.

kelpix.pixel_limit bounds what decoding a page may allocate, as Pillow's Image.MAX_IMAGE_PIXELS
does: a PixelLimitWarning above it, PixelLimitError above twice as many pixels; None: no limit.
"""

import importlib.util

from ._image import (DEFAULT_PIXEL_LIMIT, PALETTE_SIZE, Image, KelpixError, LostPixelsWarning, Page, Pages,
                     PixelLimitError, PixelLimitWarning, RangeError, load, new, open, strerror, version)

__all__ = ["DEFAULT_PIXEL_LIMIT", "PALETTE_SIZE", "Image", "KelpixError", "LostPixelsWarning", "Page", "Pages",
           "PixelLimitError", "PixelLimitWarning", "RangeError", "load", "new", "open", "pixel_limit", "strerror",
           "version"]
__version__ = version()
pixel_limit = DEFAULT_PIXEL_LIMIT

if importlib.util.find_spec("PIL") is not None:
    from . import StiImagePlugin  # noqa: F401 - registers the format with Pillow
