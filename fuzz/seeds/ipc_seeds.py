#!/usr/bin/env python3
"""Seeds for the ipc target (layout in fuzz/ipc/fuzz_ipc.cpp): what a peer
really sends, a restart request, and a window entry as the layer writes it."""
import re
import struct
import sys
from pathlib import Path

out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)

# The stub's window class, title and messages, as src/identity/include/stub/identity.h defines them.
WM_USER = 0x0400
IDENTITY = (Path(__file__).resolve().parents[2] / "src/identity/include/stub/identity.h").read_text()
TEXTS = dict(re.findall(r'^#define (\w+) "([^"]*)"', IDENTITY, re.M))
MESSAGES = {name: WM_USER + int(n) for name, n in re.findall(r"^#define (\w+) \(WM_USER \+ (\d+)\)", IDENTITY, re.M)}
START, RESTART = MESSAGES["WM_EXTRACTOR_START"], MESSAGES["WM_EXTRACTOR_RESTART"]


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
    "restart": post(RESTART),
    "start-and-restart": post(START) + post(RESTART, wparam=7, lparam=-1),
    "close-destroy": post(0x10) + post(0x02),
    "other-serial": post(RESTART, selector=1, target=12345),
    "other-process": post(RESTART, selector=2, target=(4321 << 32) | 1),
    "with-descriptor": post(RESTART, with_fd=True),
    "one-byte-long": raw(record(RESTART) + b"\0"),
    "one-byte-short": raw(record(RESTART)[:-1]),
    "empty-datagram": raw(b""),
    "entry": entry(3, TEXTS["EXTRACTOR_CLASS_NAME"].encode(), TEXTS["EXTRACTOR_WINDOW_NAME"].encode()),
    "entry-empty-texts": entry(0, b"", b""),
}
for name, data in seeds.items():
    (out / name).write_bytes(data)
