#!/usr/bin/env python3
"""Pieces of installers and .RES images for the fuzz targets' seed corpora.

  resimage.py image INSTALLER OUT     the .RES image an installer carries
  resimage.py entries RES TYPE DIR    every entry of an ordinal or named type, one file each
  resimage.py wrap IMAGE OUT          a small installer: a 3-byte stand-in executable,
                                      the image and its trailer
  resimage.py strip-ui IN OUT         copies of the images in folder IN without their
                                      dialog and icon entries (which the payload target
                                      never reads), byte for byte otherwise
"""
import struct
import sys
import zlib
from pathlib import Path

MAGIC = b"QRNSFX\x00\x01"


def image_of(installer: bytes) -> bytes:
    magic, version, crc, offset, length = struct.unpack("<8sIIQQ", installer[-32:])
    if magic != MAGIC or version != 1:
        sys.exit("not an installer")
    image = installer[offset:offset + length]
    if zlib.crc32(image) != crc:
        sys.exit("image checksum differs")
    return image


def read_id(data: bytes, pos: int):
    if data[pos:pos + 2] == b"\xff\xff":
        return struct.unpack_from("<H", data, pos + 2)[0], pos + 4
    end = pos
    while data[end:end + 2] != b"\x00\x00":
        if end + 2 > len(data):
            raise ValueError("an id runs past the end")
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def spans(image: bytes):
    """(type, name, data, start, end) of every entry, end after its padding."""
    pos = 0
    while pos + 8 <= len(image):
        size, header = struct.unpack_from("<II", image, pos)
        rtype, p = read_id(image, pos + 8)
        name, p = read_id(image, p)
        data = image[pos + header:pos + header + size]
        end = (pos + header + size + 3) & ~3
        if header < 8 or end > len(image):
            raise ValueError("an entry runs past the end or has no header")
        yield rtype, name, data, pos, end
        pos = end


def entries(image: bytes):
    for rtype, name, data, _, _ in spans(image):
        yield rtype, name, data


UI_TYPES = (3, 5, 14)  # icon, dialog, icon group


def strip_ui(image: bytes) -> bytes:
    try:
        parts = [image[start:end] for rtype, _, _, start, end in spans(image) if rtype not in UI_TYPES]
    except (struct.error, UnicodeDecodeError, ValueError):
        return image
    return b"".join(parts)


def main() -> None:
    cmd = sys.argv[1]
    if cmd == "image":
        Path(sys.argv[3]).write_bytes(image_of(Path(sys.argv[2]).read_bytes()))
    elif cmd == "entries":
        want = sys.argv[3]
        want = int(want) if want.isdigit() else want.upper()
        out = Path(sys.argv[4])
        out.mkdir(parents=True, exist_ok=True)
        stem = Path(sys.argv[2]).stem
        for rtype, name, data in entries(Path(sys.argv[2]).read_bytes()):
            if rtype == want:
                (out / f"{stem}-{name}").write_bytes(data)
    elif cmd == "wrap":
        image = Path(sys.argv[2]).read_bytes()
        trailer = struct.pack("<8sIIQQ", MAGIC, 1, zlib.crc32(image), 3, len(image))
        Path(sys.argv[3]).write_bytes(b"ELF" + image + trailer)
    elif cmd == "strip-ui":
        out = Path(sys.argv[3])
        out.mkdir(parents=True, exist_ok=True)
        for f in sorted(Path(sys.argv[2]).iterdir()):
            (out / f.name).write_bytes(strip_ui(f.read_bytes()))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
