#!/usr/bin/env python3
"""Whether the installed 32x32 icon shows the viewer's window icon (an XPM of that size) pixel
for pixel, transparent where the XPM has None. Usage: icon_matches_xpm.py ICON.png ICON.xpm"""
import re
import struct
import sys
import zlib

png_path, xpm_path = sys.argv[1:3]
data = open(png_path, "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
pos, idat, width, height = 8, b"", 0, 0
while pos < len(data):
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b"IHDR":
        width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        assert (depth, colour) == (8, 6), "expected 8-bit RGBA"
    elif kind == b"IDAT":
        idat += body
    pos += 12 + length
raw = zlib.decompress(idat)
stride = 4 * width
rows = []
for j in range(height):
    line = raw[j * (stride + 1):(j + 1) * (stride + 1)]
    assert line[0] == 0, "the icon writer uses no row filter"
    rows.append(line[1:])

strings = re.findall(r'"([^"]*)"', open(xpm_path).read())
w, h, ncolours, cpp = map(int, strings[0].split())
colours = {}
for line in strings[1:1 + ncolours]:
    value = line[cpp:].split()[-1]
    colours[line[:cpp]] = None if value == "None" else bytes.fromhex(value[1:]) + b"\xff"
pixels = strings[1 + ncolours:1 + ncolours + h]
if (w, h) != (width, height):
    sys.exit(f"sizes differ: icon {width}x{height}, XPM {w}x{h}")
for y in range(h):
    for x in range(w):
        want = colours[pixels[y][x * cpp:(x + 1) * cpp]]
        got = rows[y][4 * x:4 * x + 4]
        if (want is None and got[3] != 0) or (want is not None and got != want):
            sys.exit(f"pixel {x},{y}: icon {got.hex()}, XPM {want.hex() if want else 'None'}")
print("the icon matches the viewer's")
