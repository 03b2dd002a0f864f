"""Pages as PNG and BMP bytes, pages from PNG bytes, and the palette as a palette file."""

import pytest

import kelpix


def test_every_page_through_png_and_back_gives_the_same_image(sample, run_kelpix, tmp_path):
    path, palette, pages = sample
    with kelpix.open(path) as image:
        original = image.to_bytes()
        pngs = [page.to_png() for page in image.pages]
        for index, png in enumerate(pngs):
            assert png[:8] == b"\x89PNG\r\n\x1a\n"
            image.replace(index, png=png)
        assert image.to_bytes() == original
        # The same bytes as the command line writes.
        (tmp_path / "copy.sti").write_bytes(original)
        assert run_kelpix("e", "copy.sti", "001.png", cwd=tmp_path) == 0
        assert (tmp_path / "001.png").read_bytes() == pngs[1]
        assert run_kelpix("e", "copy.sti", "001.bmp", cwd=tmp_path) == 0
        assert (tmp_path / "001.bmp").read_bytes() == image.pages[1].to_bmp()

    # Into a new image: the palette comes with the file, offsets from its oFFs chunk or the call.
    with kelpix.new() as image:
        page = image.add(png=pngs[0])
        assert image.palette == palette
        assert (page.offset, page.indices) == (pages[0][3], pages[0][2])
        assert image.add(png=pngs[0], offset=(4, -4)).offset == (4, -4)


def test_png_refusals(sample):
    path, _, _ = sample
    with kelpix.open(path) as image:
        png = image.pages[0].to_png()
        with pytest.raises(kelpix.KelpixError):
            image.add(png=png[:-6])
        with pytest.raises(TypeError):
            image.add(2, 2, png=png)
        with pytest.raises(TypeError):
            image.add(png=png, transparent=(1, 2, 3))


def test_palette_files(sample):
    path, palette, _ = sample
    with kelpix.open(path) as image:
        assert image.palette_file("act") == palette
        assert image.palette_file("gpl").startswith(b"GIMP Palette\n")
        assert image.palette_file("pal").startswith(b"JASC-PAL\r\n0100\r\n256\r\n")
        with pytest.raises(ValueError):
            image.palette_file("png")
