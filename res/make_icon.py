#!/usr/bin/env python3
"""Draws the extractor's icon and writes it as extractor.ico.

A carton with an arrow dropping into it, at 32x32 and 16x16 in 16 colours
(4 bits a pixel, BMP-in-ICO with an AND mask). Run it again after changing
the drawing and commit the .ico beside it; the build does not need Python.

Usage: make_icon.py [OUTPUT]   (default: extractor.ico next to this script)
"""
import os
import struct
import sys

# The 16-colour palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, OLIVE, NAVY, GREY, YELLOW, BLUE, WHITE = 0, 3, 4, 8, 11, 12, 15
CLEAR = None


def draw(size):
    """Returns rows top to bottom of palette indices, CLEAR where transparent."""
    s = size / 32.0
    px = [[CLEAR] * size for _ in range(size)]

    def rect(x0, y0, x1, y1, colour):
        for y in range(round(y0 * s), round(y1 * s)):
            for x in range(round(x0 * s), round(x1 * s)):
                if 0 <= x < size and 0 <= y < size:
                    px[y][x] = colour

    # The carton: outline, front face, the shadowed inside behind the open flaps.
    rect(3, 14, 29, 31, BLACK)
    rect(4, 15, 28, 30, YELLOW)
    rect(4, 15, 28, 18, OLIVE)
    rect(15, 18, 17, 30, OLIVE)
    # The flaps, folded outwards.
    rect(0, 12, 6, 15, BLACK)
    rect(1, 13, 5, 14, YELLOW)
    rect(26, 12, 32, 15, BLACK)
    rect(27, 13, 31, 14, YELLOW)
    # The arrow: a shaft and a head that steps in, pointing into the carton.
    rect(12, 0, 20, 10, NAVY)
    rect(13, 0, 19, 10, BLUE)
    for i in range(6):
        rect(7 + i, 10 + i, 25 - i, 11 + i, NAVY if i == 0 else BLUE)
    rect(14, 1, 15, 9, WHITE)
    # A shadow under the carton's right side.
    rect(29, 16, 30, 31, GREY)
    return px


def bmp_entry(size):
    """The image bytes of one icon entry: BITMAPINFOHEADER, palette, XOR, AND."""
    px = draw(size)
    xor_stride = ((size * 4 + 31) // 32) * 4
    and_stride = ((size + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(px):  # bottom-up
        line = bytearray(xor_stride)
        bits = bytearray(and_stride)
        for x, colour in enumerate(row):
            value = 0 if colour is CLEAR else colour
            line[x // 2] |= value << (4 if x % 2 == 0 else 0)
            if colour is CLEAR:
                bits[x // 8] |= 0x80 >> (x % 8)
        xor += line
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0,
                         len(xor) + len(mask), 0, 0, 0, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    return header + palette + bytes(xor) + bytes(mask)


def ico(sizes):
    images = [bmp_entry(n) for n in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", n, n, 16, 0, 1, 4, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "extractor.ico")
    with open(path, "wb") as f:
        f.write(ico([32, 16]))


if __name__ == "__main__":
    main()
