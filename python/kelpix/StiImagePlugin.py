"""The "STI" format for Pillow: reading and writing STI images (.sti) through kelpix.

Reading: an 8-bit image opens in mode "P" with one frame per page (n_frames, seek, tell), the
file's 256-entry palette, info["transparency"] == 0 and info["offset"] == the page's display
offsets; a 16-bit image opens as one "RGB" frame with the pixels the extract command writes. An
image without pages cannot be shown and raises KelpixError.

Writing (im.save("x.sti"), with save_all=True and append_images=[...] for several frames), one page
per frame, each frame's display offsets from its info["offset"]:
- all frames of mode "P": indices kept exactly, with the palette of the first frame;
- otherwise every frame as "RGB" pixels, matched like the add command: the palette is built from
  the colours in order of first appearance, the first pixel's colour becoming the transparent
  entry 0 unless transparency=(r, g, b) names it; or, with adapt=True, each pixel takes the nearest
  entry of palette= (768 bytes). If any frame has an alpha channel, pixels of alpha 0 take entry 0
  and opaque colours are collected from entry 1 on.
"""

from PIL import Image, ImageChops, ImageFile, ImagePalette, ImageSequence

from . import _image
from ._image import KelpixError, lib

FORMAT = "STI"
MAGIC = b"STCI"
KELPIX_INDEX_RANGE = 20
# Tried first as the stand-in colour of transparent pixels; then colours spread over the cube.
_KEY_CANDIDATES = [(255, 0, 255)] + [((i * 0x9E3779B1) >> 8 & 0xFFFFFF).to_bytes(3, "big") for i in range(1, 256)]


def _accept(prefix):
    return prefix[:4] == MAGIC


def _set_mode(image, mode):
    # Pillow 10.1 made mode a read-only property over _mode.
    if isinstance(getattr(type(image), "mode", None), property):
        image._mode = mode
    else:
        image.mode = mode


class StiImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "STI sprite image"
    # The file is read whole on opening; later frames come from memory, so the file object is kept
    # only so that Pillow closes it as it closes its own.
    _close_exclusive_fp_after_loading = False

    def _open(self):
        self._sti = _image.load(self.fp.read())
        count = len(self._sti.pages)
        if count == 0:
            self._sti.close()
            raise KelpixError(KELPIX_INDEX_RANGE, "the STI image has no pages, so there is no frame to show")
        self._fp = self.fp
        self.n_frames = count
        self.is_animated = count > 1
        if self._sti.is_16bit:
            _set_mode(self, "RGB")
        else:
            _set_mode(self, "P")
            self.palette = ImagePalette.raw("RGB", self._sti.palette)
            self.info["transparency"] = 0
        self._frame = -1
        self._seek(0)

    def seek(self, frame):
        if not self._seek_check(frame):
            return
        self._seek(frame)

    def _seek(self, frame):
        width, height, x, y = _image.Page(self._sti, frame)._info()
        self._frame = frame
        self._size = (width, height)
        # Each frame gets a new core image, and in mode "P" the palette is put into it again.
        self.im = None
        if self.mode == "P":
            self.info["offset"] = (x, y)
            self.palette.dirty = 1
        if width > 0 and height > 0:
            self.tile = [(FORMAT, (0, 0, width, height), 0, (self._sti, frame))]
        else:
            self.tile = []
            self.load_prepare()

    def tell(self):
        return self._frame

    # Pages come from the kelpix image, not from the file: these keep Pillow from reading it.
    def load_read(self, size):
        return b""

    def load_seek(self, position):
        pass

    def _close_sti(self):
        sti = getattr(self, "_sti", None)
        if sti is not None:
            sti.close()

    def close(self):
        self._close_sti()
        super().close()

    def __exit__(self, *args):
        self._close_sti()
        super().__exit__(*args)


class StiDecoder(ImageFile.PyDecoder):
    """Fills a frame with its page: palette indices in mode "P", red, green, blue in mode "RGB"."""

    _pulls_fd = True

    def decode(self, buffer):
        sti, index = self.args
        size = self.state.xsize * self.state.ysize
        if self.mode == "P":
            data = sti._decode(lib.kelpix_page_indices, index, size)
        else:
            data = sti._decode(lib.kelpix_page_rgb, index, size * 3)
        self.set_as_raw(data)
        return -1, 0


# Writing.


def _frames(im, save_all):
    """Every frame to write, as images of their own: the image's frames (or its current one), then
    those of append_images."""
    sources = [im] + (list(im.encoderinfo.get("append_images", [])) if save_all else [])
    frames = []
    for number, source in enumerate(sources):
        if number == 0 and not save_all:
            frames.append(source.copy())
            continue
        current = source.tell() if hasattr(source, "tell") else 0
        frames.extend(frame.copy() for frame in ImageSequence.Iterator(source))
        if hasattr(source, "seek"):
            source.seek(current)
    return frames


def _palette_bytes(frame):
    palette = bytes(frame.getpalette() or b"")[: _image.PALETTE_SIZE]
    return palette + bytes(_image.PALETTE_SIZE - len(palette))


def _opaque_colour_present(frame, colour):
    red, green, blue, alpha = frame.split()
    mask = ImageChops.darker(red.point(_equal_table(colour[0])), green.point(_equal_table(colour[1])))
    mask = ImageChops.darker(mask, blue.point(_equal_table(colour[2])))
    mask = ImageChops.darker(mask, alpha.point([0] + [255] * 255))
    return mask.getbbox() is not None


def _equal_table(value):
    return [255 if v == value else 0 for v in range(256)]


def _free_colour(frames):
    """A colour that no opaque pixel of the RGBA frames has, to stand for their transparent pixels."""
    for colour in _KEY_CANDIDATES:
        colour = tuple(colour)
        if not any(_opaque_colour_present(frame, colour) for frame in frames):
            return colour
    raise ValueError("no colour is left free to stand for transparent pixels; give transparency=(r, g, b)")


def _paint_transparent(frame, colour):
    """The RGBA frame's red, green, blue bytes with every pixel of alpha 0 in the given colour."""
    rgb = frame.convert("RGB")
    rgb.paste(colour, mask=frame.getchannel("A").point([255] + [0] * 255))
    return rgb.tobytes()


def _write(im, fp, save_all):
    options = im.encoderinfo
    adapt = bool(options.get("adapt", False))
    palette = options.get("palette")
    transparency = options.get("transparency")
    if palette is not None and not adapt:
        raise ValueError("palette= goes with adapt=True")
    if adapt and palette is None:
        raise ValueError("adapt=True needs palette= (768 bytes: red, green, blue for each entry)")

    frames = _frames(im, save_all)
    indexed = [frame.mode == "P" for frame in frames]
    with _image.new() as sti:
        if all(indexed):
            if adapt:
                raise ValueError("adapt=True applies to RGB and RGBA frames; convert mode P frames to RGB first")
            sti.palette = _palette_bytes(frames[0])
            for frame in frames:
                sti.add(frame.width, frame.height, indices=frame.tobytes(), offset=frame.info.get("offset", (0, 0)))
        elif any(indexed):
            raise ValueError("frames of mode P cannot be saved together with frames of other modes")
        else:
            if adapt:
                sti.palette = bytes(palette)
            if any("A" in frame.getbands() for frame in frames):
                frames_rgba = [frame.convert("RGBA") for frame in frames]
                if adapt:
                    key = tuple(sti.palette[:3])
                elif transparency is not None:
                    key = tuple(transparency)
                else:
                    key = _free_colour(frames_rgba)
                pixels = [_paint_transparent(frame, key) for frame in frames_rgba]
                transparency = key
            else:
                pixels = [frame.convert("RGB").tobytes() for frame in frames]
            for frame, rgb in zip(frames, pixels):
                sti.add(frame.width, frame.height, rgb=rgb, offset=frame.info.get("offset", (0, 0)), adapt=adapt,
                        transparent=None if adapt else transparency)
        fp.write(sti.to_bytes())


def _save(im, fp, filename):
    _write(im, fp, save_all=False)


def _save_all(im, fp, filename):
    _write(im, fp, save_all=True)


Image.register_open(FORMAT, StiImageFile, _accept)
Image.register_save(FORMAT, _save)
Image.register_save_all(FORMAT, _save_all)
Image.register_extension(FORMAT, ".sti")
Image.register_decoder(FORMAT, StiDecoder)
