#!/usr/bin/env python3
"""Renders the application icon's SVG (filled rectangles, optionally rounded, in a square
viewBox) to a PNG of the given size, so that the PNG sizes never drift from the SVG.

Usage: render_png.py ICON.svg SIZE OUT.png
"""
import math
import re
import struct
import sys
import xml.etree.ElementTree as ET
import zlib


def rects(svg_path):
    root = ET.parse(svg_path).getroot()
    box = [float(v) for v in root.get("viewBox").split()]
    if box[0] != 0 or box[1] != 0 or box[2] != box[3]:
        sys.exit("render_png.py: the viewBox must be a square from 0,0")
    shapes = []
    for el in root.iter():
        if el.tag.rsplit("}", 1)[-1] != "rect":
            continue
        fill = el.get("fill", "#000000")
        if not re.fullmatch(r"#[0-9a-fA-F]{6}", fill):
            sys.exit(f"render_png.py: unsupported fill {fill!r}")
        shapes.append((float(el.get("x", 0)), float(el.get("y", 0)), float(el.get("width")),
                       float(el.get("height")), float(el.get("rx", 0)),
                       tuple(int(fill[i:i + 2], 16) for i in (1, 3, 5))))
    return box[2], shapes


def inside(px, py, shape):
    x, y, w, h, r, _ = shape
    if not (x <= px < x + w and y <= py < y + h):
        return False
    # Outside a corner's quarter circle is outside a rounded rectangle.
    cx = min(max(px, x + r), x + w - r)
    cy = min(max(py, y + r), y + h - r)
    return (px - cx) ** 2 + (py - cy) ** 2 <= r * r


def render(svg_path, size):
    extent, shapes = rects(svg_path)
    canvas = bytearray(4 * size * size)  # transparent
    step = extent / size
    for shape in shapes:
        x, y, w, h, _, rgb = shape
        # The pixels whose centres fall inside the rectangle (crisp edges, as the SVG asks).
        i0, i1 = max(0, math.ceil(x / step - 0.5)), min(size, math.ceil((x + w) / step - 0.5))
        j0, j1 = max(0, math.ceil(y / step - 0.5)), min(size, math.ceil((y + h) / step - 0.5))
        pixel = bytes(rgb) + b"\xff"
        for j in range(j0, j1):
            py = (j + 0.5) * step
            for i in range(i0, i1):
                if inside((i + 0.5) * step, py, shape):
                    canvas[4 * (j * size + i):4 * (j * size + i) + 4] = pixel
    stride = 4 * size
    return b"".join(b"\x00" + bytes(canvas[j * stride:(j + 1) * stride]) for j in range(size))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    size = int(sys.argv[2])
    pixels = render(sys.argv[1], size)
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))
    with open(sys.argv[3], "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
