"""The direct API: reading, changing and saving images, and its errors."""

import warnings

import pytest

import kelpix
import stifiles

KELPIX_E_HANDLE = -1
KELPIX_E_SIZE = -3
KELPIX_E_PIXEL_LIMIT = -7
KELPIX_E_RANGE = -8


def rgb_of(indices, palette):
    return b"".join(palette[i * 3:i * 3 + 3] for i in indices)


@pytest.mark.parametrize("how", ["open", "load"])
def test_pages_palette_and_pixels(sample, how):
    path, palette, pages = sample
    with (kelpix.open(path) if how == "open" else kelpix.load(path.read_bytes())) as image:
        assert not image.is_16bit
        assert image.palette == palette
        assert len(image.pages) == len(pages)
        for page, (width, height, indices, offset) in zip(image.pages, pages):
            assert (page.width, page.height, page.offset) == (width, height, offset)
            assert page.indices == indices
            assert page.to_rgb() == rgb_of(indices, palette)
        assert image.pages[-1].index == len(pages) - 1


def test_changes_are_saved_and_read_back(sample):
    path, palette, pages = sample
    new_palette = bytes(reversed(palette))
    added = bytes([0, 1, 2, 3, 4, 5, 0, 250])
    with kelpix.open(path) as image:
        image.palette = new_palette
        image.add(4, 2, indices=added, offset=(-3, 9))
        image.replace(1, 2, 2, indices=bytes([7, 0, 0, 8]))  # keeps the page's offsets
        image.replace(2, 1, 1, indices=bytes([4]), offset=(11, -11))
        image.delete(0)
        image.save()
        saved = image.to_bytes()
    assert path.read_bytes() == saved
    with kelpix.open(path) as image:
        assert image.palette == new_palette
        assert [(p.width, p.height, p.offset, p.indices) for p in image.pages] == [
            (2, 2, pages[1][3], bytes([7, 0, 0, 8])),
            (1, 1, (11, -11), bytes([4])),
            (7, 4, pages[3][3], pages[3][2]),
            (4, 2, (-3, 9), added),
        ]


def test_replacing_with_unchanged_colours_keeps_every_index(sample):
    # Page 0 uses entries 5 and 9, which hold the same colour: exact matching alone would give 5.
    path, _, pages = sample
    with kelpix.open(path) as image:
        page = image.pages[0]
        image.replace(0, page.width, page.height, rgb=page.to_rgb())
        assert image.pages[0].indices == pages[0][2]


def test_new_image_from_rgb_pixels_saved_to_a_new_file(tmp_path):
    red, green, magenta = b"\xff\x00\x00", b"\x00\xff\x00", b"\xff\x00\xff"
    path = tmp_path / "new.sti"
    with kelpix.new() as image:
        assert len(image.pages) == 0
        image.add(3, 1, rgb=red + magenta + green, transparent=(255, 0, 255), offset=(1, 2))
        image.add(2, 1, rgb=green + bytes(3))
        image.save(path)
    with kelpix.open(path) as image:
        assert image.palette[:12] == magenta + red + green + bytes(3)
        assert [p.indices for p in image.pages] == [bytes([1, 0, 2]), bytes([2, 3])]
        assert image.pages[0].offset == (1, 2)


def test_closing(sample):
    path = sample[0]
    with kelpix.open(path) as image:
        pass
    assert image.closed
    image.close()  # a second close does nothing
    with pytest.raises(kelpix.KelpixError) as error:
        len(image.pages)
    assert error.value.code == KELPIX_E_HANDLE


def damaged_files():
    palette, pages = stifiles.sample_palette(), stifiles.sample_pages()
    whole = stifiles.sti_8bit(pages, palette)
    page_beyond_end = bytearray(whole)
    page_beyond_end[stifiles.TABLE_START:stifiles.TABLE_START + 4] = (10 ** 6).to_bytes(4, "little")
    return {
        "cut in the header": whole[:40],
        "cut in the palette": whole[:500],
        "cut in the page table": whole[:stifiles.TABLE_START + 20],
        "cut in the last page": whole[:-3],
        "page data beyond the end": bytes(page_beyond_end),
        "16-bit, pixels cut short": stifiles.sti_16bit(4, 4, [0] * 10),
        "not an image": b"PNG, honestly" + bytes(900),
    }


@pytest.mark.parametrize("name", list(damaged_files()))
def test_damaged_images_give_code_7(tmp_path, name):
    data = damaged_files()[name]
    path = tmp_path / "damaged.sti"
    path.write_bytes(data)
    for reader in (lambda: kelpix.load(data), lambda: kelpix.open(path)):
        with pytest.raises(kelpix.KelpixError) as error:
            reader()
        assert error.value.code == 7
        assert error.value.message == kelpix.strerror(7)


def test_every_truncation_and_flipped_byte_is_read_or_refused():
    data = stifiles.sti_8bit(stifiles.sample_pages(), stifiles.sample_palette())
    variants = [data[:n] for n in range(len(data))]
    variants += [data[:i] + bytes([data[i] ^ 0xFF]) + data[i + 1:] for i in range(len(data))]
    refused = 0
    for variant in variants:
        try:
            image = kelpix.load(variant)
        except kelpix.KelpixError as error:
            assert error.code == 7
            refused += 1
            continue
        with image:
            for page in image.pages:
                assert len(page.indices) == page.width * page.height
                assert len(page.to_rgb()) == page.width * page.height * 3
    assert refused >= len(data)  # at least every truncation


def test_errors_carry_code_and_text(tmp_path, sample):
    path = sample[0]
    rgb_path = tmp_path / "rgb.sti"
    rgb_path.write_bytes(stifiles.sti_16bit(2, 2, [0xF800, 0x07E0, 0x001F, 0xFFFF]))
    image = kelpix.open(path)
    rgb_image = kelpix.open(rgb_path)
    cases = [
        (lambda: kelpix.open(tmp_path / "missing.sti"), 14),
        (lambda: image.delete(len(image.pages)), 20),
        (lambda: image.replace(-1, 1, 1, indices=b"\x01"), 20),
        (lambda: image.add(3, 3, indices=bytes(8)), KELPIX_E_SIZE),
        (lambda: image.add(2, 2, rgb=bytes(4 * 3 + 1)), KELPIX_E_SIZE),
        (lambda: setattr(image, "palette", bytes(767)), KELPIX_E_SIZE),
        (lambda: image.add(32768, 1, indices=bytes(32768)), 102),
        (lambda: rgb_image.pages[0].indices, 17),
        (lambda: rgb_image.add(1, 1, indices=b"\x01"), 17),
        (lambda: rgb_image.save(tmp_path / "new.sti"), 17),
    ]
    for action, code in cases:
        with pytest.raises(kelpix.KelpixError) as error:
            action()
        assert error.value.code == code
        assert error.value.message == kelpix.strerror(code) != kelpix.strerror(0)
        assert str(code) in str(error.value)
    assert not (tmp_path / "new.sti").exists()  # the failed save leaves no empty file behind
    assert rgb_image.is_16bit and len(rgb_image.pages) == 1
    image.close()
    rgb_image.close()


def test_values_out_of_range_are_refused_not_cut(sample):
    path, _, pages = sample
    with kelpix.open(path) as image:
        cases = [
            (lambda: image.delete(2 ** 32 + 1), OverflowError),
            (lambda: image.delete(-2 ** 31 - 1), OverflowError),
            (lambda: image.replace(2 ** 32, 1, 1, indices=b"\x01"), OverflowError),
            (lambda: image.add(2 ** 32 + 1, 1, indices=b"\x01"), OverflowError),
            (lambda: image.add(1, 1, indices=b"\x01", offset=(2 ** 32 + 5, 0)), ValueError),
            (lambda: image.add(1, 1, indices=b"\x01", offset=(40000, 0)), ValueError),
            (lambda: image.add(1, 1, indices=b"\x01", offset=(0, -32769)), ValueError),
            (lambda: image.replace(0, 1, 1, indices=b"\x01", offset=(32768, 0)), ValueError),
            (lambda: image.add(1, 1, rgb=b"\x01\x02\x03", transparent=(256, 0, 0)), ValueError),
            (lambda: image.add(1, 1, indices=b"\x01", offset=(1.5, 0)), TypeError),
        ]
        for action, error in cases:
            with pytest.raises(error):
                action()
        assert [(p.size, p.offset, p.indices) for p in image.pages] == [(p[:2], p[3], p[2]) for p in pages]
        # The extremes of 16 bits are kept.
        image.add(1, 1, indices=b"\x01", offset=(32767, -32768))
        assert kelpix.load(image.to_bytes()).pages[-1].offset == (32767, -32768)


def test_offsets_beyond_16_bits_are_the_librarys_range_error(sample):
    with kelpix.open(sample[0]) as image:
        for offset in ((40000, 0), (0, -32769), (2 ** 40, 0)):
            for change in (lambda: image.add(1, 1, rgb=b"\x01\x02\x03", offset=offset),
                           lambda: image.replace(0, 1, 1, indices=b"\x01", offset=offset)):
                with pytest.raises(kelpix.RangeError) as error:
                    change()
                assert isinstance(error.value, ValueError) and isinstance(error.value, kelpix.KelpixError)
                assert error.value.code == KELPIX_E_RANGE and str(offset) in str(error.value)


def test_pixels_lost_to_transparency_are_counted_and_warned(sample):
    # Black is entry 0; every other entry is grey 200.
    palette = bytes(3) + bytes([200]) * 765
    # Black (transparent by the add rules), (1, 1, 1): in no entry, entry 0 nearest; grey 200; grey
    # 190: in no entry, grey 200 nearest.
    rgb = bytes([0] * 3 + [1] * 3 + [200] * 3 + [190] * 3)
    with kelpix.open(sample[0]) as image:
        image.palette = palette
        for adapt, lost in ((False, 2), (True, 1)):
            for change in (lambda: image.add(2, 2, rgb=rgb, adapt=adapt),
                           lambda: image.replace(0, 2, 2, rgb=rgb, adapt=adapt)):
                with pytest.warns(kelpix.LostPixelsWarning, match=f"^{lost} pixels became transparent") as record:
                    page = change()
                assert [w.message.count for w in record] == [lost] and image.lost_pixels == lost
                assert page.indices.count(0) == 1 + lost
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            image.add(2, 2, rgb=rgb[6:] * 2, adapt=True)
            image.add(1, 1, indices=b"\x00")
        assert image.lost_pixels == 0


def test_the_library_refuses_what_the_package_refuses(monkeypatch):
    image = kelpix.load(stifiles.sti_claiming([(4, 4), (5, 4), (32767, 32767)]))
    with pytest.raises(kelpix.PixelLimitError) as error:
        image.pages[2].indices
    assert error.value.code == KELPIX_E_PIXEL_LIMIT
    # The package's setting, not one left in the library, decides.
    kelpix._native.lib.kelpix_set_pixel_limit(4)
    monkeypatch.setattr(kelpix, "pixel_limit", 10)
    with pytest.warns(kelpix.PixelLimitWarning):
        assert len(image.pages[1].indices) == 20
    kelpix._native.lib.kelpix_set_pixel_limit(4)
    assert len(image.pages[1].decode(pixel_limit=None)) == 20
    image.close()


def test_paths_with_a_nul_are_refused(sample, tmp_path):
    path = sample[0]
    for bad in (str(path) + "\0x", bytes(path) + b"\0x"):
        with pytest.raises(ValueError):
            kelpix.open(bad)
        with kelpix.open(path) as image, pytest.raises(ValueError):
            image.save(bad)
    assert not list(tmp_path.glob("*\0*"))


def test_pixel_limit_is_checked_before_decoding(monkeypatch):
    image = kelpix.load(stifiles.sti_claiming([(4, 4), (5, 4), (32767, 32767)]))
    assert kelpix.pixel_limit == kelpix.DEFAULT_PIXEL_LIMIT == 89_478_485
    # 32767 x 32767 is more than twice the default: refused before its 1 GB is allocated.
    for decode in (lambda: image.pages[2].indices, lambda: image.pages[2].to_rgb()):
        with pytest.raises(kelpix.PixelLimitError) as error:
            decode()
        assert isinstance(error.value, kelpix.KelpixError) and "pixel_limit" in str(error.value)
    monkeypatch.setattr(kelpix, "pixel_limit", 10)
    with pytest.warns(kelpix.PixelLimitWarning):
        assert image.pages[1].indices == bytes([1]) + bytes(19)  # 20 pixels: twice the limit at most
    with pytest.raises(kelpix.PixelLimitError):
        image.pages[1].decode(rgb=True, pixel_limit=9)
    assert image.pages[1].decode(pixel_limit=None) == bytes([1]) + bytes(19)
    monkeypatch.setattr(kelpix, "pixel_limit", None)
    assert len(image.pages[0].to_rgb()) == 48
    image.close()


def test_errors_are_os_errors(tmp_path):
    with pytest.raises(OSError) as error:
        kelpix.load(b"STCI")
    assert isinstance(error.value, kelpix.KelpixError)
    assert (error.value.code, error.value.message) == (7, kelpix.strerror(7))
