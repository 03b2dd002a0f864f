"""The direct API: STI images, their pages and their palette, over the C interface."""

import collections.abc
import ctypes
import operator
import os
import sys
import warnings

from ._native import lib

PALETTE_SIZE = 768
# As Pillow's Image.MAX_IMAGE_PIXELS: decoding a page of more pixels warns, of more than twice as
# many raises PixelLimitError. The package's attribute kelpix.pixel_limit is the setting (None: no
# limit); this is its default.
DEFAULT_PIXEL_LIMIT = 89_478_485
_INT_MIN, _INT_MAX = -(2 ** 31), 2 ** 31 - 1
# The C interface's codes that have exceptions of their own.
_E_PIXEL_LIMIT = -7
_E_RANGE = -8


class KelpixError(OSError):
    """A failure reported by the library: `code` is its result code, `message` the code's text."""

    def __init__(self, code, message=None):
        self.code = code
        self.message = message if message is not None else strerror(code)
        super().__init__(self.message)
        # OSError's own constructor takes (errno, text); these are the library's codes, not errno.
        self.args = (self.code, self.message)

    def __str__(self):
        return f"{self.message} (code {self.code})"


class PixelLimitError(KelpixError):
    """A page has more than twice kelpix.pixel_limit pixels: decoding it is refused (code -7)."""


class RangeError(KelpixError, ValueError):
    """A number outside the range the operation takes, such as a display offset beyond 16 bits
    (code -8); a ValueError too."""


class PixelLimitWarning(RuntimeWarning):
    """A page has more than kelpix.pixel_limit pixels."""


class LostPixelsWarning(UserWarning):
    """Adding or replacing a page made pixels transparent for want of a palette entry: their
    colours are not in the palette (exact matching), or entry 0 is their nearest (adapt=True).
    `count` is how many."""

    def __init__(self, count):
        self.count = count
        super().__init__(f"{count} pixels became transparent: no palette entry holds their colour, or entry 0 "
                         "(transparent) is the nearest; adapt=True matches them to the nearest colours, a palette "
                         "with room keeps them")


_PACKAGE_LIMIT = object()  # decode()'s default: the limit set on the package


def _package_pixel_limit():
    return getattr(sys.modules[__package__], "pixel_limit", DEFAULT_PIXEL_LIMIT)


def check_pixels(width, height, limit):
    """Warns above limit pixels and raises PixelLimitError above twice as many; None: no limit."""
    if limit is None:
        return
    pixels = width * height
    if pixels > 2 * limit:
        raise PixelLimitError(_E_PIXEL_LIMIT, f"the page has {pixels} pixels ({width} x {height}), more than twice the "
                                    f"limit of {limit}; raise kelpix.pixel_limit to decode it")
    if pixels > limit:
        warnings.warn(f"the page has {pixels} pixels ({width} x {height}), more than the limit of {limit}",
                      PixelLimitWarning, stacklevel=3)


def strerror(code):
    """The library's text for a result code."""
    return lib.kelpix_strerror(code).decode("utf-8", "replace")


def version():
    """The library's version, "MAJOR.MINOR.PATCH"."""
    return lib.kelpix_version().decode("ascii")


def _check(code, range_text=None):
    """Raises the exception of a failure; range_text says what was out of range for RangeError."""
    if code == _E_RANGE and range_text is not None:
        raise RangeError(code, f"{strerror(code)}: {range_text}")
    if code != 0:
        raise {_E_PIXEL_LIMIT: PixelLimitError, _E_RANGE: RangeError}.get(code, KelpixError)(code)


def _offset_text(offset):
    return f"display offsets are -32768 to 32767, not {tuple(offset)}"


def _hand_limit_to_library(limit):
    """The library refuses what the package refuses: more than twice limit pixels (0: no limit)."""
    pixels = 0 if limit is None else 2 * limit
    if lib.kelpix_get_pixel_limit() != pixels:
        lib.kelpix_set_pixel_limit(pixels)


def _encode_path(path):
    # The library takes paths as UTF-8; on POSIX systems the file system's own bytes pass unchanged.
    path = os.fspath(path)
    if sys.platform == "win32":
        encoded = path.encode("utf-8") if isinstance(path, str) else path
    else:
        encoded = os.fsencode(path)
    # The library would read the path only up to the NUL, and so open another file.
    if b"\0" in encoded:
        raise ValueError("embedded null byte in the path")
    return encoded


def _c_int(value, what):
    """value as an integer that a C int holds; never cut to fit."""
    value = operator.index(value)
    if not _INT_MIN <= value <= _INT_MAX:
        raise OverflowError(f"{what} {value} is out of range")
    return value


def _as_bytes(data):
    return data if isinstance(data, bytes) else bytes(data)


def _offset_arg(offset):
    if offset is None:
        return None
    x, y = map(operator.index, offset)
    # The library refuses offsets beyond 16 bits (RangeError); beyond a C int they cannot reach it.
    if not (_INT_MIN <= x <= _INT_MAX and _INT_MIN <= y <= _INT_MAX):
        raise RangeError(_E_RANGE, _offset_text(offset))
    return (ctypes.c_int * 2)(x, y)


def _colour_arg(colour):
    if colour is None:
        return None
    colour = tuple(map(operator.index, colour))
    if len(colour) != 3 or not all(0 <= c <= 255 for c in colour):
        raise ValueError(f"a colour is three values 0 to 255, red, green, blue, not {colour!r}")
    return bytes(colour)


def _pixels(indices, rgb, adapt, transparent):
    """Checks that exactly one kind of pixels is given and returns (is_rgb, bytes)."""
    if (indices is None) == (rgb is None):
        raise TypeError("give the page's pixels as indices= or as rgb=, not both or neither")
    if indices is not None and (adapt or transparent is not None):
        raise TypeError("adapt and transparent apply to rgb= pixels only")
    return (rgb is not None, _as_bytes(rgb if rgb is not None else indices))


_UNSET = object()


class Page:
    """One page of an image, addressed by its position: a view that reads the image when asked."""

    __slots__ = ("_image", "index")

    def __init__(self, image, index):
        self._image = image
        self.index = index

    def _info(self):
        width, height, x, y = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        _check(lib.kelpix_page_info(self._image._handle, self.index, ctypes.byref(width), ctypes.byref(height),
                                    ctypes.byref(x), ctypes.byref(y)))
        return width.value, height.value, x.value, y.value

    @property
    def width(self):
        return self._info()[0]

    @property
    def height(self):
        return self._info()[1]

    @property
    def size(self):
        """(width, height)."""
        width, height, _, _ = self._info()
        return (width, height)

    @property
    def offset(self):
        """The display offsets (x, y)."""
        _, _, x, y = self._info()
        return (x, y)

    @property
    def indices(self):
        """The palette indices, rows from the top, one byte a pixel."""
        return self.decode()

    def to_rgb(self):
        """The pixels as red, green, blue bytes, rows from the top: the extract command's pixels."""
        return self.decode(rgb=True)

    def decode(self, rgb=False, *, pixel_limit=_PACKAGE_LIMIT):
        """The page's pixels: palette indices, or with rgb=True red, green, blue bytes.

        The page's size is checked first against pixel_limit (default kelpix.pixel_limit; None: no
        limit): as with Pillow's limit, a PixelLimitWarning above it and PixelLimitError above
        twice as many, before anything is allocated.
        """
        width, height, _, _ = self._info()
        limit = _package_pixel_limit() if pixel_limit is _PACKAGE_LIMIT else pixel_limit
        check_pixels(width, height, limit)
        _hand_limit_to_library(limit)
        function = lib.kelpix_page_rgb if rgb else lib.kelpix_page_indices
        return self._image._decode(function, self.index, width * height * (3 if rgb else 1))

    def to_bmp(self):
        """The page as the bytes of the BMP file that the extract command writes."""
        return self._image._file_bytes(lib.kelpix_page_bmp, self.index)

    def to_png(self):
        """The page as the bytes of the PNG file that the extract command writes for NNN.png: an
        indexed PNG with the image's palette, entry 0 transparent and the display offsets in an oFFs
        chunk (a 16-bit image's picture: an RGB PNG)."""
        return self._image._file_bytes(lib.kelpix_page_png, self.index)

    def __repr__(self):
        width, height, x, y = self._info()
        return f"<kelpix.Page {self.index}: {width}x{height} at ({x}, {y})>"


class Pages(collections.abc.Sequence):
    """The pages of an image in file order; it follows the image as pages are added and deleted."""

    __slots__ = ("_image",)

    def __init__(self, image):
        self._image = image

    def __len__(self):
        return self._image._page_count()

    def __getitem__(self, index):
        count = len(self)
        if isinstance(index, slice):
            return [Page(self._image, i) for i in range(*index.indices(count))]
        index = index.__index__()
        if index < 0:
            index += count
        if not 0 <= index < count:
            raise IndexError("page index out of range")
        return Page(self._image, index)


class Image:
    """An STI image held in memory. Use it as a context manager, or call close(), to free it."""

    def __init__(self, handle, path=None):
        self._handle = handle
        self.path = path

    # Lifetime.

    def close(self):
        """Frees the image; later calls on it raise KelpixError. Closing twice does nothing."""
        handle, self._handle = self._handle, None
        if handle is not None:
            lib.kelpix_close(handle)

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()

    def __del__(self):
        # A fallback for images nobody closed; the module may already be gone at interpreter exit.
        if getattr(self, "_handle", None) is not None and lib is not None:
            self.close()

    @property
    def closed(self):
        return self._handle is None

    # Reading.

    def _page_count(self):
        count = ctypes.c_int()
        _check(lib.kelpix_page_count(self._handle, ctypes.byref(count)))
        return count.value

    def _decode(self, function, index, size):
        buffer = ctypes.create_string_buffer(size)
        _check(function(self._handle, index, buffer, size))
        return buffer.raw

    @property
    def pages(self):
        return Pages(self)

    @property
    def is_16bit(self):
        """True for a 16-bit image: one page of RGB pixels, no palette."""
        value = ctypes.c_int()
        _check(lib.kelpix_is_16bit(self._handle, ctypes.byref(value)))
        return bool(value.value)

    @property
    def palette(self):
        """The palette: 768 bytes, red, green, blue for each of the 256 entries."""
        buffer = ctypes.create_string_buffer(PALETTE_SIZE)
        _check(lib.kelpix_get_palette(self._handle, buffer, PALETTE_SIZE))
        return buffer.raw

    @palette.setter
    def palette(self, value):
        value = _as_bytes(value)
        _check(lib.kelpix_set_palette(self._handle, value, len(value)))

    # Changing pages.

    def add(self, width=None, height=None, indices=None, rgb=None, *, png=None, offset=_UNSET, adapt=False,
            transparent=None):
        """Appends a page and returns it.

        png: the bytes of a PNG file, taken as the add command takes one (no width or height then):
        pixels of alpha below 128 become entry 0; an indexed PNG whose palette agrees with the
        image's at every index it uses is taken index for index; one added to an image without pages
        brings its palette; the other pixels are matched like rgb. offset defaults to the file's oFFs
        chunk, else (0, 0).

        indices: width * height palette indices, kept exactly. rgb: width * height * 3 bytes of red,
        green, blue, matched to the palette as the add command does: without adapt, new colours are
        appended to the palette (an image without pages starts a new one, with `transparent` as
        entry 0 when given); with adapt, each pixel takes its nearest palette entry. Pixels that
        become transparent for want of a palette entry are counted in lost_pixels and reported with
        a LostPixelsWarning. Display offsets lie in -32768 .. 32767 (else RangeError).
        """
        if png is not None:
            return self._put_png(None, png, None if offset is _UNSET else offset, adapt, transparent,
                                 width, height, indices, rgb)
        if offset is _UNSET:
            offset = (0, 0)
        width, height = _c_int(width, "width"), _c_int(height, "height")
        is_rgb, data = _pixels(indices, rgb, adapt, transparent)
        if is_rgb:
            code = lib.kelpix_add_rgb(self._handle, width, height, data, len(data), _offset_arg(offset),
                                      1 if adapt else 0, _colour_arg(transparent))
        else:
            code = lib.kelpix_add_indices(self._handle, width, height, data, len(data), _offset_arg(offset))
        _check(code, _offset_text(offset) if offset is not None else None)
        self._warn_lost_pixels()
        return Page(self, self._page_count() - 1)

    def replace(self, index, width=None, height=None, indices=None, rgb=None, *, png=None, offset=None, adapt=False,
                transparent=None):
        """Replaces the page at position index (it keeps its place) and returns it.

        Pixels as for add(); from rgb or png, a pixel whose colour is unchanged keeps its old index.
        offset None keeps the page's display offsets (for png: takes the file's oFFs chunk when it
        has one).
        """
        if png is not None:
            return self._put_png(index, png, offset, adapt, transparent, width, height, indices, rgb)
        index, width, height = _c_int(index, "page index"), _c_int(width, "width"), _c_int(height, "height")
        is_rgb, data = _pixels(indices, rgb, adapt, transparent)
        if is_rgb:
            code = lib.kelpix_replace_rgb(self._handle, index, width, height, data, len(data),
                                          _offset_arg(offset), 1 if adapt else 0, _colour_arg(transparent))
        else:
            code = lib.kelpix_replace_indices(self._handle, index, width, height, data, len(data),
                                              _offset_arg(offset))
        _check(code, _offset_text(offset) if offset is not None else None)
        self._warn_lost_pixels()
        return Page(self, index)

    def _put_png(self, index, png, offset, adapt, transparent, *others):
        if any(other is not None for other in others) or transparent is not None:
            raise TypeError("png= comes alone: no width, height, indices, rgb or transparent with it")
        data = _as_bytes(png)
        if index is None:
            code = lib.kelpix_add_png(self._handle, data, len(data), 1 if adapt else 0, _offset_arg(offset), None)
            index = None
        else:
            index = _c_int(index, "page index")
            code = lib.kelpix_replace_png(self._handle, index, data, len(data), 1 if adapt else 0,
                                          _offset_arg(offset))
        _check(code, _offset_text(offset) if offset is not None else None)
        self._warn_lost_pixels(stacklevel=4)
        return Page(self, self._page_count() - 1 if index is None else index)

    def _file_bytes(self, function, *args):
        data = ctypes.c_void_p()
        size = ctypes.c_size_t()
        _check(function(self._handle, *args, ctypes.byref(data), ctypes.byref(size)))
        try:
            return ctypes.string_at(data, size.value)
        finally:
            lib.kelpix_free(data)

    def palette_file(self, format):
        """The palette as a palette file's bytes: "gpl" (GIMP), "pal" (JASC-PAL) or "act" (768 bytes)."""
        if format not in ("gpl", "pal", "act"):
            raise ValueError(f"a palette file format is 'gpl', 'pal' or 'act', not {format!r}")
        return self._file_bytes(lib.kelpix_palette_file, format.encode())

    @property
    def lost_pixels(self):
        """How many pixels the last add() or replace() made transparent for want of a palette entry
        (each such call also warns with LostPixelsWarning); 0 after pages of indices."""
        count = ctypes.c_size_t()
        _check(lib.kelpix_lost_pixels(self._handle, ctypes.byref(count)))
        return count.value

    def _warn_lost_pixels(self, stacklevel=3):
        lost = self.lost_pixels
        if lost:
            warnings.warn(LostPixelsWarning(lost), stacklevel=stacklevel)

    def delete(self, index):
        """Removes the page at position index; the pages after it move up by one."""
        _check(lib.kelpix_delete_page(self._handle, _c_int(index, "page index")))

    # Writing.

    def to_bytes(self):
        """The image as saving writes it."""
        data = ctypes.c_void_p()
        size = ctypes.c_size_t()
        _check(lib.kelpix_save_to_memory(self._handle, ctypes.byref(data), ctypes.byref(size)))
        try:
            return ctypes.string_at(data, size.value)
        finally:
            lib.kelpix_free(data)

    def save(self, path=None):
        """Saves the image safely: the file is replaced in one step once the new contents are whole.

        Without a path, the file the image was opened from. A file that does not exist yet is
        created, never over a file of that name that appeared meanwhile.
        """
        _check(lib.kelpix_save(self._handle, None if path is None else _encode_path(path)))

    def __repr__(self):
        if self._handle is None:
            return "<kelpix.Image closed>"
        return f"<kelpix.Image {len(self.pages)} pages{' (16-bit)' if self.is_16bit else ''}>"


def _made_by(function, *args, path=None):
    handle = ctypes.c_void_p()
    _check(function(*args, ctypes.byref(handle)))
    return Image(handle.value, path)


def open(path):  # noqa: A001 - the package's counterpart of the built-in open
    """Opens an STI file; the file is read whole and not kept open."""
    return _made_by(lib.kelpix_open, _encode_path(path), path=path)


def load(data):
    """Reads an STI image from bytes."""
    data = _as_bytes(data)
    return _made_by(lib.kelpix_load, data, len(data))


def new():
    """A new empty 8-bit image: no pages, a palette of zeros."""
    return _made_by(lib.kelpix_new)
