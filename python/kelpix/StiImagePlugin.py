"""The "STI" format for Pillow: reading and writing STI images (.sti) through kelpix.

Reading: an 8-bit image opens in mode "P" with one frame per page (n_frames, seek, tell), the
file's 256-entry palette, info["transparency"] == 0 and info["offset"] == the page's display
offsets; a 16-bit image opens as one "RGB" frame with the pixels the extract command writes. An
image without pages cannot be shown and raises KelpixError. Every frame is held to Pillow's
Image.MAX_IMAGE_PIXELS before it is decoded (DecompressionBombWarning, DecompressionBombError).

Writing (im.save("x.sti"), with save_all=True and append_images=[...] for several frames), one page
per frame, each frame's display offsets from its info["offset"]. Every frame keeps its colours:
- a frame of mode "P" whose palette holds the STI palette's colours at the indices it uses (and
  whose transparency is entry 0, or none) keeps its indices exactly;
- any other frame is matched by colour. Without adapt, exactly: the palette is the first frame's
  when that is of mode "P" (with room left after its entries), otherwise a new one built from the
  colours in order of first appearance, entry 0 being transparency=(r, g, b), or a colour no opaque
  pixel has when a frame has alpha, or else the first pixel's colour (whose pixels are then
  transparent), as the add command builds it. Colours that do not fit raise ValueError. With
  adapt=True, each pixel takes the nearest entry of palette= (768 bytes) or, without it, of the
  first frame's palette; opaque pixels that thereby become transparent are reported with a
  warning (kelpix.LostPixelsWarning for those whose nearest entry is entry 0).
- Pixels of alpha below 128 (and of a "P" frame's transparent index) take entry 0.
"""

import io
import sys
import warnings

from PIL import Image, ImageFile, ImagePalette, ImageSequence

from . import PALETTE_SIZE, KelpixError
from . import load as _load_sti
from . import new as _new_sti

FORMAT = "STI"
MAGIC = b"STCI"
KELPIX_INDEX_RANGE = 20
ENTRIES = PALETTE_SIZE // 3
# Tried in turn as the colour of entry 0 when frames with alpha build a new palette.
_KEY_CANDIDATES = [(255, 0, 255)] + [tuple(((i * 0x9E3779B1) >> 8 & 0xFFFFFF).to_bytes(3, "big"))
                                     for i in range(1, 4096)]


def _accept(prefix):
    return prefix[:4] == MAGIC


def _set_mode(image, mode):
    # Plugins set the mode attribute before Pillow 10.1 and its internal _mode from then on, as
    # Pillow's guide to writing plugins says for each version.
    if isinstance(getattr(Image.Image, "mode", None), property):
        image._mode = mode
    else:
        image.mode = mode


def _check_pixels(size):
    """Pillow's own limit on decompression bombs, for a frame about to be decoded."""
    limit = Image.MAX_IMAGE_PIXELS
    pixels = size[0] * size[1]
    if limit is None or pixels <= limit:
        return
    text = f"the frame has {pixels} pixels, more than the limit of {limit} (Image.MAX_IMAGE_PIXELS)"
    if pixels > 2 * limit:
        raise Image.DecompressionBombError(text)
    warnings.warn(text, Image.DecompressionBombWarning)


class StiImageFile(ImageFile.ImageFile):
    """Frames come from the image read whole on opening: loading a frame decodes its page into
    memory and reads it with the raw decoder."""

    format = FORMAT
    format_description = "STI sprite image"
    # Later frames never read the file, but it stays open until the image is closed, as with
    # Pillow's other multi-frame formats.
    _close_exclusive_fp_after_loading = False

    def _open(self):
        self._sti = _load_sti(self.fp.read())
        count = len(self._sti.pages)
        if count == 0:
            self._sti.close()
            raise KelpixError(KELPIX_INDEX_RANGE, "the STI image has no pages, so there is no frame to show")
        # Pillow closes _fp with the image; fp becomes each frame's pixels.
        self._fp = self.fp
        self.n_frames = count
        self.is_animated = count > 1
        _set_mode(self, "RGB" if self._sti.is_16bit else "P")
        self._palette_bytes = None if self._sti.is_16bit else self._sti.palette
        if self._palette_bytes is not None:
            self.info["transparency"] = 0
        self._loaded_frame = None
        self._seek(0)

    def seek(self, frame):
        if not self._seek_check(frame):
            return
        self._seek(frame)
        _check_pixels(self.size)  # Image.open checks the first frame
        # The frame's own core image, with the palette, as Pillow's multi-frame formats make it:
        # a seek leaves an image that writers can step through.
        self.load_prepare()

    def _seek(self, frame):
        page = self._sti.pages[frame]
        self._frame = frame
        self._size = page.size
        if self._palette_bytes is not None:
            self.info["offset"] = page.offset
            # A new frame may need a new core image, which takes the palette afresh.
            self.palette = ImagePalette.raw("RGB", self._palette_bytes)
        self.tile = []

    def tell(self):
        return self._frame

    def load(self):
        if self._loaded_frame != self._frame and self._sti is not None:
            self._loaded_frame = self._frame
            width, height = self.size
            if width > 0 and height > 0:
                # The size was held to Pillow's limit on opening or seeking.
                pixels = self._sti.pages[self._frame].decode(rgb=self.mode == "RGB", pixel_limit=None)
                self.fp = io.BytesIO(pixels)
                self.tile = [("raw", (0, 0, width, height), 0, self.mode)]
            else:
                # A page without pixels (a damaged record's side): an empty frame, no tile to read.
                self.tile = []
                self.load_prepare()
        return super().load()

    def _close_sti(self):
        sti, self._sti = getattr(self, "_sti", None), None
        if sti is not None:
            sti.close()

    def close(self):
        self._close_sti()
        super().close()

    def __exit__(self, *args):
        self._close_sti()
        super().__exit__(*args)


# Writing.


def _frames(im, save_all):
    """Every frame to write, as images of their own: the image's frames (or its current one), then
    those of append_images."""
    if not save_all:
        return [im.copy()]
    frames = []
    for source in [im] + list(im.encoderinfo.get("append_images", [])):
        current = source.tell() if hasattr(source, "tell") else 0
        frames.extend(frame.copy() for frame in ImageSequence.Iterator(source))
        if hasattr(source, "seek"):
            source.seek(current)
    return frames


def _palette_entries(frame):
    """A "P" frame's palette as a list of (r, g, b)."""
    palette = bytes(frame.getpalette() or b"")[:PALETTE_SIZE]
    return [tuple(palette[i:i + 3]) for i in range(0, len(palette) - 2, 3)]


def _keeps_indices(frame, palette):
    """True when a "P" frame's indices mean the same colours in palette, entry 0 being transparent."""
    if frame.mode != "P" or frame.info.get("transparency", 0) != 0:
        return False
    own = _palette_entries(frame)
    used = [index for _, index in frame.getcolors(ENTRIES)]
    return all(index < len(own) and index < len(palette) and own[index] == palette[index] for index in used)


def _rgba(frame):
    """The frame as RGBA, alpha 0 where below 128 and 255 elsewhere; None when it has no alpha."""
    has_alpha = "A" in frame.getbands() or "transparency" in frame.info
    if not has_alpha:
        return frame.convert("RGB").convert("RGBA"), False
    rgba = frame.convert("RGBA")
    alpha = rgba.getchannel("A").point([0] * 128 + [255] * 128)
    rgba.putalpha(alpha)
    # Transparent pixels are all the same value, whatever colour they had.
    rgba.paste((0, 0, 0, 0), mask=alpha.point([255] + [0] * 255))
    return rgba, True


def _pixel_words(rgba):
    """The RGBA frame's pixels as 32-bit words, one per pixel."""
    return memoryview(rgba.tobytes()).cast("I")


def _word(colour, alpha=255):
    return int.from_bytes(bytes((*colour, alpha)), sys.byteorder)


def _colour(word):
    return tuple(word.to_bytes(4, sys.byteorder)[:3])


class _ExactPalette:
    """Palette entries in use and the lowest opaque entry of each colour; new colours are appended
    while there is room."""

    def __init__(self, entries):
        self.entries = list(entries)
        self.index = {}
        for number, colour in enumerate(self.entries):
            if number > 0:
                self.index.setdefault(_word(colour), number)

    def add_frame(self, words, transparent_words):
        """The frame's indices; raises ValueError when its colours do not fit."""
        new = [word for word in dict.fromkeys(words) if word not in self.index and word not in transparent_words]
        room = ENTRIES - len(self.entries)
        if len(new) > room:
            raise ValueError(f"the frames have more colours than an STI palette holds ({ENTRIES} entries, entry 0 "
                             f"transparent): {len(new)} colours not in the palette, room for {room}; save with "
                             "adapt=True and palette=... (768 bytes) to match them to the nearest colours")
        for word in new:
            self.index[word] = len(self.entries)
            self.entries.append(_colour(word))
        table = dict(self.index)
        table.update((word, 0) for word in transparent_words)
        return bytes(map(table.__getitem__, words))

    def as_bytes(self):
        data = b"".join(bytes(colour) for colour in self.entries)
        return data + bytes(PALETTE_SIZE - len(data))


def _write(im, fp, save_all):
    options = im.encoderinfo
    adapt = bool(options.get("adapt", False))
    palette = options.get("palette")
    transparency = options.get("transparency")
    if palette is not None and not adapt:
        raise ValueError("palette= goes with adapt=True")
    if palette is not None and len(bytes(palette)) != PALETTE_SIZE:
        raise ValueError("palette= is 768 bytes: red, green, blue for each of the 256 entries")

    frames = _frames(im, save_all)
    first_indexed = frames[0].mode == "P" and frames[0].info.get("transparency", 0) == 0
    if palette is not None:
        entries = [tuple(bytes(palette)[i:i + 3]) for i in range(0, PALETTE_SIZE, 3)]
    elif first_indexed:
        entries = _palette_entries(frames[0])
    elif adapt:
        raise ValueError("adapt=True needs palette= (768 bytes: red, green, blue for each entry) "
                         "or a first frame of mode P")
    else:
        entries = None

    converted = [None if entries is not None and _keeps_indices(frame, entries) else _rgba(frame)
                 for frame in frames]
    with _new_sti() as sti:
        if adapt:
            # Nearest matching looks at all 256 entries: fill the rest with the last colour, which
            # can never be nearer than that entry itself.
            entries = entries + [entries[-1]] * (ENTRIES - len(entries))
            sti.palette = b"".join(bytes(colour) for colour in entries)
            for number, (frame, rgba) in enumerate(zip(frames, converted)):
                offset = frame.info.get("offset", (0, 0))
                if rgba is None:
                    sti.add(frame.width, frame.height, indices=frame.tobytes(), offset=offset)
                    continue
                rgba, has_alpha = rgba
                rgb = rgba.convert("RGB")
                if has_alpha:
                    rgb.paste(entries[0], mask=rgba.getchannel("A").point([255] + [0] * 255))
                # The library warns of pixels whose nearest entry is entry 0 (LostPixelsWarning).
                sti.add(frame.width, frame.height, rgb=rgb.tobytes(), offset=offset, adapt=True)
                if has_alpha:
                    # Opaque pixels of entry 0's own colour become transparent too, by the add rules.
                    key = _word(entries[0])
                    opaque_key = sum(1 for word in _pixel_words(rgba) if word == key)
                    if opaque_key:
                        warnings.warn(f"frame {number}: {opaque_key} opaque pixels have entry 0's colour and "
                                      "became transparent")
        else:
            if entries is None:
                entries = [_new_palette_key(converted, transparency)]
                key_transparent = True
            else:
                key_transparent = False
            exact = _ExactPalette(entries)
            pages = []
            for frame, rgba in zip(frames, converted):
                if rgba is None:
                    pages.append(frame.tobytes())
                    continue
                rgba, has_alpha = rgba
                transparent = {0}
                if key_transparent:
                    # As the add command: every pixel of the colour of entry 0 is transparent.
                    transparent.add(_word(entries[0]))
                pages.append(exact.add_frame(_pixel_words(rgba), transparent))
            sti.palette = exact.as_bytes()
            for frame, indices in zip(frames, pages):
                sti.add(frame.width, frame.height, indices=indices, offset=frame.info.get("offset", (0, 0)))
        fp.write(sti.to_bytes())


def _new_palette_key(converted, transparency):
    """Entry 0 of a new palette: the colour given, a colour no opaque pixel has when a frame has
    alpha, or else the first pixel's colour."""
    if transparency is not None:
        key = tuple(transparency)
        if len(key) != 3 or not all(isinstance(c, int) and 0 <= c <= 255 for c in key):
            raise ValueError(f"transparency= is a colour (r, g, b) of values 0 to 255, not {transparency!r}")
        return key
    if any(has_alpha for _, has_alpha in converted):
        used = set()
        for rgba, _ in converted:
            used.update(_pixel_words(rgba))
        for colour in _KEY_CANDIDATES:
            if _word(colour) not in used:
                return colour
        raise ValueError("no colour is left free to stand for transparent pixels; give transparency=(r, g, b)")
    first = converted[0][0]
    return first.getpixel((0, 0))[:3] if first.width and first.height else (0, 0, 0)


def _save(im, fp, filename):
    _write(im, fp, save_all=False)


def _save_all(im, fp, filename):
    _write(im, fp, save_all=True)


Image.register_open(FORMAT, StiImageFile, _accept)
Image.register_save(FORMAT, _save)
Image.register_save_all(FORMAT, _save_all)
Image.register_extension(FORMAT, ".sti")
