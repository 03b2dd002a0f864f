"""kelpix: STI images from Python.

The direct API: kelpix.open(path), kelpix.load(data) and kelpix.new() give an Image with its
pages, palette and the operations to add, replace and delete pages and to save. Importing kelpix
also registers the format "STI" with Pillow, when Pillow is installed.
"""

import importlib.util

from ._image import Image, KelpixError, Page, Pages, load, new, open, strerror, version

__all__ = ["Image", "KelpixError", "Page", "Pages", "load", "new", "open", "strerror", "version"]
__version__ = version()

if importlib.util.find_spec("PIL") is not None:
    from . import StiImagePlugin  # noqa: F401 - registers the format with Pillow
