"""The "STI" format in Pillow: frames, pixels, the round trip through indexed PNG files, and saving
frames of each mode."""

import io

import pytest
from PIL import Image, ImageSequence, UnidentifiedImageError

import kelpix
import stifiles


def test_frames_of_an_indexed_image(sample):
    path, palette, pages = sample
    with Image.open(path) as im:
        assert (im.format, im.mode, im.n_frames, im.is_animated) == ("STI", "P", len(pages), True)
        assert bytes(im.getpalette()) == palette
        for number, (width, height, indices, offset) in enumerate(pages):
            im.seek(number)
            assert im.tell() == number
            assert im.size == (width, height)
            assert im.info["offset"] == offset
            assert im.info["transparency"] == 0
            assert im.tobytes() == indices
        im.seek(0)  # back to a frame of another size
        assert im.size == pages[0][:2] and im.tobytes() == pages[0][2]
        with pytest.raises(EOFError):
            im.seek(len(pages))


def test_indexed_round_trip_through_png(tmp_path, sample):
    path, _, _ = sample
    original = path.read_bytes()
    offsets = []
    with Image.open(path) as im:
        for number, frame in enumerate(ImageSequence.Iterator(im)):
            frame.save(tmp_path / f"{number}.png")
            offsets.append(frame.info["offset"])
    frames = []
    for number, offset in enumerate(offsets):
        png = Image.open(tmp_path / f"{number}.png")
        assert png.mode == "P"
        png.info["offset"] = offset  # PNG files have no place for display offsets
        frames.append(png)
    frames[0].save(tmp_path / "back.sti", save_all=True, append_images=frames[1:])
    back = (tmp_path / "back.sti").read_bytes()
    # Palette, page table and every page's data as written by hand; the header is the new image's.
    assert back[stifiles.HEADER_SIZE:] == original[stifiles.HEADER_SIZE:]
    assert back[28:30] == original[28:30]  # the page count
    # Reading the saved image and saving all its frames again gives the same bytes.
    with Image.open(tmp_path / "back.sti") as im:
        again = io.BytesIO()
        im.save(again, format="STI", save_all=True)
    assert again.getvalue() == back


def extracted(run_kelpix, path, name, directory):
    assert run_kelpix("e", path, name, cwd=directory) == 0
    return stifiles.read_bmp_24((directory / name).read_bytes())


def test_rgb_pixels_are_those_of_extract(tmp_path, sample, run_kelpix):
    path, _, pages = sample
    # A 16-bit image 3 pixels wide (rows padded in the BMP file), red and blue distinct.
    words = [0xF800, 0x07E0, 0x001F, 0x1234, 0xFFFF, 0x8421]
    rgb_path = tmp_path / "rgb.sti"
    rgb_path.write_bytes(stifiles.sti_16bit(3, 2, words))
    with Image.open(rgb_path) as im, kelpix.open(rgb_path) as image:
        assert (im.mode, im.n_frames, im.size) == ("RGB", 1, (3, 2))
        assert "transparency" not in im.info
        expected = extracted(run_kelpix, rgb_path, "000.bmp", tmp_path)
        assert (3, 2, im.tobytes()) == expected
        assert image.pages[0].to_rgb() == expected[2]
    with Image.open(path) as im, kelpix.open(path) as image:
        for number in range(len(pages)):
            im.seek(number)
            width, height, rgb = extracted(run_kelpix, path, f"{number:03}.bmp", tmp_path)
            assert (width, height) == im.size
            assert im.convert("RGB").tobytes() == rgb == image.pages[number].to_rgb()


def rgb_frame(width, height, colours, offset=(5, -7)):
    frame = Image.frombytes("RGB", (width, height), b"".join(bytes(c) for c in colours))
    frame.info["offset"] = offset
    return frame


ADAPT_PALETTE = bytes(range(256)) * 3


@pytest.mark.parametrize("options", [{}, {"transparency": (0, 0, 255)},
                                     {"adapt": True, "palette": ADAPT_PALETTE}],
                         ids=["first-pixel", "transparency", "adapt"])
def test_rgb_frames_are_added_like_the_add_command(tmp_path, run_kelpix, options):
    red, green, blue, grey = (255, 0, 0), (0, 255, 0), (0, 0, 255), (77, 77, 77)
    frames = [rgb_frame(3, 2, [green, red, blue, red, grey, green]),
              rgb_frame(2, 2, [(1, 2, 3), blue, red, (200, 100, 50)])]
    frames[0].save(tmp_path / "pillow.sti", save_all=True, append_images=frames[1:], **options)

    # The same frames through the command line, into an image without pages.
    names = []
    for number, frame in enumerate(frames):
        names.append(f"{number}.bmp")
        (tmp_path / names[-1]).write_bytes(stifiles.bmp_24(*frame.size, frame.tobytes()))
    (tmp_path / "list.txt").write_text("\n".join(names))
    palette = ADAPT_PALETTE if options.get("adapt") else bytes(768)
    (tmp_path / "cli.sti").write_bytes(stifiles.sti_8bit([], palette))
    colour = list(options.get("transparency", ()))
    command = "aa" if options.get("adapt") else "a"
    assert run_kelpix(command, "cli.sti", "@list.txt", 5, -7, *colour, cwd=tmp_path) == 0

    pillow, cli = (tmp_path / "pillow.sti").read_bytes(), (tmp_path / "cli.sti").read_bytes()
    assert pillow[stifiles.HEADER_SIZE:] == cli[stifiles.HEADER_SIZE:]


def test_rgba_frames_keep_entry_0_for_alpha_0():
    magenta, red, dark = (255, 0, 255, 255), (255, 0, 0, 255), (10, 20, 30, 255)
    clear_dark, clear_white = (10, 20, 30, 0), (255, 255, 255, 0)
    first = Image.frombytes("RGBA", (3, 2), b"".join(bytes(p) for p in
                                                     [clear_white, magenta, red, dark, clear_dark, magenta]))
    second = Image.frombytes("RGBA", (2, 1), b"".join(bytes(p) for p in [(9, 9, 9, 255), clear_dark]))
    out = io.BytesIO()
    first.save(out, format="STI", save_all=True, append_images=[second])
    with kelpix.load(out.getvalue()) as image:
        palette = image.palette
        # Opaque colours from entry 1 on, in order of first appearance; entry 0 is none of them.
        assert palette[3:15] == bytes([255, 0, 255, 255, 0, 0, 10, 20, 30, 9, 9, 9])
        assert palette[0:3] not in (bytes(c[:3]) for c in (magenta, red, dark, (9, 9, 9)))
        assert [p.indices for p in image.pages] == [bytes([0, 1, 2, 3, 0, 1]), bytes([4, 0])]

    out = io.BytesIO()
    first.save(out, format="STI", adapt=True, palette=bytes([10, 20, 30]) + bytes(range(255)) * 3)
    with kelpix.load(out.getvalue()) as image:
        # Alpha 0 takes entry 0 even where the nearest colour would be another entry.
        indices = image.pages[0].indices
        assert indices[0] == 0 and indices[4] == 0
        assert all(indices[i] != 0 for i in (1, 2, 5))


def many_colours(width, height):
    return Image.frombytes("RGB", (width, height), b"".join(bytes((i % 251, i // 251, 7)) for i in range(width * height)))


@pytest.mark.parametrize("frames, options, text", [
    # The greyscale palette of a new "P" image is full: the red frame's colour has no entry.
    ([Image.new("P", (2, 2)), Image.new("RGB", (2, 2), (255, 0, 0))], {}, "more colours"),
    ([many_colours(16, 16), Image.new("RGB", (1, 1), (1, 2, 3))], {}, "more colours"),
    ([Image.new("RGB", (2, 2))], {"adapt": True}, "adapt=True needs palette"),
    ([Image.new("RGB", (2, 2))], {"palette": bytes(768)}, "palette= goes with adapt"),
    ([Image.new("RGB", (2, 2))], {"adapt": True, "palette": bytes(767)}, "768 bytes"),
    ([rgb_frame(1, 1, [(1, 2, 3)], offset=(40000, 0))], {}, "offsets"),
], ids=["P-palette-full", "257-colours", "adapt-without-palette", "palette-without-adapt", "short-palette",
        "offset-beyond-16-bits"])
def test_unsupported_saves_are_refused(frames, options, text):
    with pytest.raises(ValueError, match=text):
        frames[0].save(io.BytesIO(), format="STI", save_all=True, append_images=frames[1:], **options)


def indexed(palette, size, indices, transparency=0):
    frame = Image.frombytes("P", size, bytes(indices))
    frame.putpalette(b"".join(bytes(c) for c in palette))
    if transparency is not None:
        frame.info["transparency"] = transparency
    return frame


def saved_frames_rgba(frames, **options):
    """The frames saved as one STI image and read back as RGBA, alpha 0 for entry 0."""
    out = io.BytesIO()
    frames[0].save(out, format="STI", save_all=True, append_images=frames[1:], **options)
    with Image.open(io.BytesIO(out.getvalue())) as im:
        return [frame.convert("RGBA").tobytes() for frame in ImageSequence.Iterator(im)]


RED, BLUE, GREEN, BLACK = (255, 0, 0), (0, 0, 255), (0, 255, 0), (0, 0, 0)


def rgba_bytes(*pixels):
    return b"".join(bytes(p if len(p) == 4 else (*p, 255)) for p in pixels)


@pytest.mark.parametrize("frames, options, expected", [
    # Each frame's palette differs: the blue frame must read back blue, found in the first palette.
    ([indexed([BLACK, RED, BLUE], (2, 1), [1, 2]), indexed([BLACK, BLUE], (2, 1), [1, 0])], {},
     [rgba_bytes(RED, BLUE), rgba_bytes(BLUE, (0, 0, 0, 0))]),
    # A colour missing from the first palette takes an entry after it.
    ([indexed([BLACK, RED], (1, 1), [1]), indexed([BLACK, GREEN, BLUE], (2, 1), [2, 1])], {},
     [rgba_bytes(RED), rgba_bytes(BLUE, GREEN)]),
    # An opaque pixel of entry 0's colour is not made transparent: it gets an entry of its own.
    ([indexed([BLACK, RED], (1, 1), [1]), rgb_frame(2, 1, [BLACK, RED])], {},
     [rgba_bytes(RED), rgba_bytes(BLACK, RED)]),
    # A transparent index other than 0 becomes entry 0.
    ([indexed([BLACK, RED], (1, 1), [1]), indexed([RED, BLUE, GREEN], (3, 1), [0, 1, 2], transparency=2)], {},
     [rgba_bytes(RED), rgba_bytes(RED, BLUE, (0, 0, 0, 0))]),
    # With adapt=True, the nearest colour of the first frame's palette.
    ([indexed([BLACK, RED, BLUE] + [RED] * 253, (1, 1), [2]), rgb_frame(2, 1, [(0, 10, 240), (250, 5, 5)])],
     {"adapt": True}, [rgba_bytes(BLUE), rgba_bytes(BLUE, RED)]),
    # RGBA: alpha below 128 is transparent, from 128 on opaque.
    ([Image.frombytes("RGBA", (4, 1), rgba_bytes((*RED, 0), (*RED, 127), (*RED, 128), (*BLUE, 255)))], {},
     [rgba_bytes((0, 0, 0, 0), (0, 0, 0, 0), RED, BLUE)]),
], ids=["other-palette", "colour-appended", "opaque-entry-0-colour", "transparency-index", "adapt-nearest",
        "alpha-128"])
def test_frames_keep_their_colours(frames, options, expected):
    got = saved_frames_rgba(frames, **options)
    # Transparent pixels carry entry 0's colour: compare them by alpha alone.
    clear = [bytes(b"".join(p if p[3] else bytes(4) for p in (f[i:i + 4] for i in range(0, len(f), 4))))
             for f in got]
    assert clear == expected


def test_a_16_bit_image_saved_as_8_bit_loses_no_colour_silently(tmp_path):
    words = [(i * 37) & 0xFFFF for i in range(48 * 64)]
    path = tmp_path / "rgb.sti"
    path.write_bytes(stifiles.sti_16bit(48, 64, words))
    with Image.open(path) as im:
        with pytest.raises(ValueError, match="more colours"):
            im.save(io.BytesIO(), format="STI")
        out = io.BytesIO()
        with pytest.warns(UserWarning, match="became transparent"):
            # Entry 0 is the nearest colour for some: they are counted, not dropped in silence.
            im.save(out, format="STI", adapt=True, palette=bytes(range(256)) * 3)
        with Image.open(out) as back:
            assert back.size == im.size


@pytest.mark.parametrize("format_, same_size", [("PNG", True), ("GIF", True), ("TIFF", True), ("TIFF", False)])
def test_save_all_of_an_opened_image_to_other_formats(tmp_path, format_, same_size):
    # Animations hold frames of one size; TIFF pages have sizes of their own.
    if same_size:
        pages = [(5, 3, bytes((i * k) % 256 for i in range(15)), (k, -k)) for k in (1, 2, 3)]
    else:
        pages = stifiles.sample_pages()
    path = tmp_path / "pages.sti"
    path.write_bytes(stifiles.sti_8bit(pages, stifiles.sample_palette()))
    target = tmp_path / f"all.{format_.lower()}"
    with Image.open(path) as im:
        im.seek(1)
        im.save(target, format=format_, save_all=True)
        im.load()
        with Image.open(target) as out:
            assert out.n_frames == len(pages)
            for number in range(len(pages)):
                im.seek(number)
                out.seek(number)
                assert out.convert("RGB").tobytes() == im.convert("RGB").tobytes()


def test_pillow_limits_each_frame_before_decoding(monkeypatch):
    data = stifiles.sti_claiming([(4, 4), (32767, 32767), (5, 4)])
    with Image.open(io.BytesIO(data)) as im:
        with pytest.raises(Image.DecompressionBombError):
            im.seek(1)
        monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 16)
        with pytest.warns(Image.DecompressionBombWarning):
            im.seek(2)
        assert im.tobytes() == bytes([1]) + bytes(19)
    with pytest.raises(Image.DecompressionBombError):
        Image.open(io.BytesIO(stifiles.sti_claiming([(32767, 32767)])))


def test_opening_bad_files_through_pillow(tmp_path):
    cut = stifiles.sti_8bit(stifiles.sample_pages(), stifiles.sample_palette())[:-3]
    for data, code in [(cut, 7), (stifiles.sti_8bit([], bytes(768)), 20)]:
        path = tmp_path / "bad.sti"
        path.write_bytes(data)
        with pytest.raises(OSError) as error:
            Image.open(path)
        assert isinstance(error.value, kelpix.KelpixError)
        assert error.value.code == code and str(code) in str(error.value)
    with pytest.raises(UnidentifiedImageError):
        Image.open(io.BytesIO(b"STC"))
