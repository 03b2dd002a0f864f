"""Test files written byte by byte, independently of the library: STI images and 24-bit BMP files."""

import struct

HEADER_SIZE = 64
PALETTE_SIZE = 768
TABLE_START = HEADER_SIZE + PALETTE_SIZE
RGB_FLAG = 4


def encode_page(width, height, indices):
    """Run-length codes palette indices, every run as long as it can be (at most 127 pixels)."""
    out = bytearray()
    for row in range(height):
        line = indices[row * width:(row + 1) * width]
        x = 0
        while x < width:
            transparent = line[x] == 0
            end = x
            while end < width and (line[end] == 0) == transparent and end - x < 127:
                end += 1
            if transparent:
                out.append(0x80 + end - x)
            else:
                out.append(end - x)
                out += line[x:end]
            x = end
        out.append(0)
    return bytes(out)


def sti_8bit(pages, palette):
    """An 8-bit image; pages are (width, height, indices, (offset_x, offset_y))."""
    data = [encode_page(width, height, indices) for width, height, indices, _ in pages]
    total = sum(len(d) for d in data)
    header = bytearray(HEADER_SIZE)
    header[0:4] = b"STCI"
    struct.pack_into("<II", header, 4, total, total)
    struct.pack_into("<h", header, 28, len(pages))
    table = bytearray()
    position = 0
    for (width, height, _, (x, y)), page_data in zip(pages, data):
        table += struct.pack("<IIhhhh", position, len(page_data), x, y, height, width)
        position += len(page_data)
    return bytes(header) + bytes(palette) + bytes(table) + b"".join(data)


def sti_16bit(width, height, words):
    """A 16-bit image of RGB 5-6-5 pixels, rows from the top."""
    header = bytearray(HEADER_SIZE)
    header[0:4] = b"STCI"
    header[16] = RGB_FLAG
    struct.pack_into("<hh", header, 20, height, width)
    return bytes(header) + struct.pack(f"<{len(words)}H", *words)


def bmp_24(width, height, rgb):
    """A 24-bit BMP file of red, green, blue pixels given from the top row down."""
    stride = (width * 3 + 3) & ~3
    rows = []
    for row in reversed(range(height)):
        line = bytearray()
        for x in range(width):
            r, g, b = rgb[(row * width + x) * 3:(row * width + x) * 3 + 3]
            line += bytes((b, g, r))
        rows.append(bytes(line) + bytes(stride - len(line)))
    pixels = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 0, 0, 0, 0)
    return header + info + pixels


def read_bmp_24(data):
    """(width, height, red, green, blue pixels from the top row down) of a 24-bit BMP file."""
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    bits, = struct.unpack_from("<H", data, 28)
    assert bits == 24
    stride = (width * 3 + 3) & ~3
    rows = []
    for row in range(abs(height)):
        stored = row if height < 0 else abs(height) - 1 - row
        line = data[offset + stored * stride:offset + stored * stride + width * 3]
        rows.append(b"".join(bytes((line[i + 2], line[i + 1], line[i])) for i in range(0, len(line), 3)))
    return width, abs(height), b"".join(rows)


def sample_palette():
    """256 distinct colours, except that entry 9 repeats entry 5: only indices tell those apart."""
    palette = bytearray()
    for i in range(256):
        palette += bytes((i, 255 - i, (i * 7) & 0xFF))
    palette[27:30] = palette[15:18]
    return bytes(palette)


def sample_pages():
    """Pages that expose faults: an asymmetric shape using both copies of a repeated colour, runs
    longer than 127 pixels, a single pixel and a wholly transparent page; mixed display offsets."""
    wide = bytes([0] * 130 + [3] * 140 + [0] * 30) + bytes((i % 255) + 1 for i in range(300))
    return [
        (5, 3, bytes([0, 5, 9, 9, 1, 200, 0, 0, 5, 0, 9, 5, 255, 0, 7]), (-12, 7)),
        (300, 2, wide, (3, -4)),
        (1, 1, bytes([255]), (0, 0)),
        (7, 4, bytes(28), (32767, -32768)),
    ]


def sti_claiming(pages):
    """An 8-bit image whose pages claim the given (width, height) but hold one row of data each."""
    data = sti_8bit([(1, 1, bytes([1]), (0, 0)) for _ in pages], sample_palette())
    data = bytearray(data)
    for number, (width, height) in enumerate(pages):
        struct.pack_into("<hh", data, TABLE_START + 16 * number + 12, height, width)
    return bytes(data)
