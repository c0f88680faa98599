"""A small table-driven archive writer for archives zekpack would never make
(hostile names, damaged fields). Header CRCs are computed unless given."""
import struct
import zlib

MARKER = b"Zek!\x1a\x07\x00"


def _block(type_, flags, body, crc=None, crc_end=None):
    size = 7 + len(body)
    head = struct.pack("<BHH", type_, flags, size) + body
    if crc is None:
        crc = zlib.crc32(head[: (crc_end - 2) if crc_end else None]) & 0xFFFF
    return struct.pack("<H", crc) + head


def main_header(flags=0, crc=None):
    return _block(0x73, flags, struct.pack("<HI", 0, 0), crc)


def stored_file(name, data, dos_time=0x5A8C6000, attributes=0x20, flags=0, crc=None, file_crc=None,
                method=0x30, unpacked=None, host_os=2):
    if isinstance(name, str):
        raw = name.encode("utf-8")
        if any(b >= 0x80 for b in raw):
            flags |= 0x0200
    else:
        raw = name
    if file_crc is None:
        file_crc = zlib.crc32(data)
    if unpacked is None:
        unpacked = len(data)
    body = struct.pack("<IIBIIBBHI", len(data), unpacked, host_os, file_crc, dos_time, 20, method, len(raw),
                       attributes) + raw
    return _block(0x74, flags, body, crc) + data


def folder(name, attributes=0x10):
    return stored_file(name, b"", attributes=attributes, flags=0x00E0)


def end_header():
    return _block(0x7B, 0, b"")


def archive(*blocks, main=None):
    return MARKER + (main if main is not None else main_header()) + b"".join(blocks) + end_header()


def installer(module_path, archive_bytes, out_path):
    with open(module_path, "rb") as f:
        module = f.read()
    with open(out_path, "wb") as f:
        f.write(module + archive_bytes)
    return out_path
