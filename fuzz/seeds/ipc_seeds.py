#!/usr/bin/env python3
"""Seeds for the ipc target (layout in fuzz/ipc/fuzz_ipc.cpp): what a peer
really sends, a restart request, and a window entry as the layer writes it."""
import struct
import sys
from pathlib import Path

out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)


def record(message, wparam=0, lparam=0, target=0):
    return struct.pack("<IIQIIQQ", 0x50534651, 1, target, message, 0, wparam, lparam & (2**64 - 1))


def post(message, selector=0, with_fd=False, **kw):
    return bytes([1 | (2 if with_fd else 0)]) + record(message, **kw) + bytes([selector])


def raw(data, with_fd=False):
    return bytes([2 if with_fd else 0, len(data)]) + data


ABSENT_PID = 0x7FFFFFF0


def entry(serial, cls, title, created=1):
    hwnd = (ABSENT_PID << 32) | serial
    head = struct.pack("<8sIIIIQQ", b"QSFXWIN\0", 1, len(cls), len(title), 0, hwnd, created)
    return bytes([0x80, serial]) + head + cls + title


seeds = {
    "restart": post(1413),
    "start-and-restart": post(1125) + post(1413, wparam=7, lparam=-1),
    "close-destroy": post(0x10) + post(0x02),
    "other-serial": post(1413, selector=1, target=12345),
    "other-process": post(1413, selector=2, target=(4321 << 32) | 1),
    "with-descriptor": post(1413, with_fd=True),
    "one-byte-long": raw(record(1413) + b"\0"),
    "one-byte-short": raw(record(1413)[:-1]),
    "empty-datagram": raw(b""),
    "entry": entry(3, b"SetupExtractorWindow", b"Quorin Self Extracting Setup"),
    "entry-empty-texts": entry(0, b"", b""),
}
for name, data in seeds.items():
    (out / name).write_bytes(data)
