#!/usr/bin/env python3
"""An independent DAT2 reader: writes every member of ARCHIVE under OUTDIR, backslashes as
folders, compressed members through zlib. Exit 1 on anything it cannot read."""
import os
import struct
import sys
import zlib

archive, outdir = sys.argv[1], sys.argv[2]
data = open(archive, "rb").read()
tree_size, file_size = struct.unpack_from("<II", data, len(data) - 8)
assert file_size == len(data)
pos = len(data) - 8 - tree_size
(count,) = struct.unpack_from("<I", data, pos)
pos += 4
for _ in range(count):
    (length,) = struct.unpack_from("<I", data, pos)
    name = data[pos + 4 : pos + 4 + length].decode("ascii")
    pos += 4 + length
    method, unpacked, packed, offset = struct.unpack_from("<BIII", data, pos)
    pos += 13
    raw = data[offset : offset + (packed if method else unpacked)]
    body = zlib.decompress(raw) if method else raw
    assert len(body) == unpacked, name
    path = os.path.join(outdir, *name.split("\\"))
    os.makedirs(os.path.dirname(path) or outdir, exist_ok=True)
    with open(path, "wb") as f:
        f.write(body)
