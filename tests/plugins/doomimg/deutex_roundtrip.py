#!/usr/bin/env python3
"""A PNG with its grAb offsets imported by kestel-convert as a Doom patch, and a 64 x 64 PNG as
a flat, read back by deutex from a PWAD: the same pixels, transparency and offsets.

deutex_roundtrip.py KESTEL_CONVERT IWAD
Exits 77 (skipped) when deutex, the IWAD (its palette) or Pillow is missing."""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

from deutex_common import SCRATCH, SKIP, Image, grab, pixels


def lumps(path):
    with open(path, "rb") as f:
        data = f.read()
    count, at = struct.unpack_from("<4xII", data)
    for i in range(count):
        pos, size, name = struct.unpack_from("<II8s", data, at + 16 * i)
        yield name.rstrip(b"\0").decode("latin-1"), data[pos:pos + size]


def pwad(entries):
    body, directory = b"", b""
    for name, data in entries:
        directory += struct.pack("<II8s", 12 + len(body), len(data), name.encode())
        body += data
    return b"PWAD" + struct.pack("<II", len(entries), 12 + len(body)) + body + directory


def with_grab(png, x, y):
    """The PNG file with a grAb chunk behind its header."""
    payload = b"grAb" + struct.pack(">ii", x, y)
    chunk = struct.pack(">I", 8) + payload + struct.pack(">I", zlib.crc32(payload))
    return png[:33] + chunk + png[33:]


def main():
    convert, iwad_path = sys.argv[1:3]
    deutex = shutil.which("deutex") or "/usr/games/deutex"
    if not os.access(deutex, os.X_OK):
        print("skipped: deutex is not installed (Debian package deutex)")
        return SKIP
    if not os.path.isfile(iwad_path):
        print(f"skipped: no {iwad_path} (Debian package freedoom)")
        return SKIP
    palette = dict(lumps(iwad_path))["PLAYPAL"][:768]
    # Colours of the palette's first entry of each colour, so that the nearest entry is exact.
    colours = []
    for i in range(256):
        c = tuple(palette[3 * i:3 * i + 3])
        if c not in colours:
            colours.append(c)
    rng = random.Random(30)
    with tempfile.TemporaryDirectory(prefix="kestel-roundtrip-", dir=SCRATCH) as work:
        width, height = 37, 50
        sprite = Image.new("RGBA", (width, height))
        sprite.putdata([(0, 0, 0, 0) if rng.random() < 0.3 else rng.choice(colours) + (255,)
                        for _ in range(width * height)])
        png = os.path.join(work, "sprite.png")
        sprite.save(png)
        with open(png, "rb") as f:
            data = with_grab(f.read(), 17, 45)
        with open(png, "wb") as f:
            f.write(data)
        flat = Image.new("RGB", (64, 64))
        flat.putdata([rng.choice(colours) for _ in range(64 * 64)])
        flat_png = os.path.join(work, "flat.png")
        flat.save(flat_png)

        empty, patch, floor = (os.path.join(work, n) for n in ("empty.lmp", "patch.lmp", "floor.lmp"))
        subprocess.run([convert, "new", "doom-patch", "-o", empty, "-q"], check=True)
        subprocess.run([convert, "import", empty, png, "-o", patch, "-q"], check=True)
        subprocess.run([convert, "import", empty, flat_png, "--as", "flat", "-o", floor, "-q"], check=True)
        with open(patch, "rb") as f:
            patch_lump = f.read()
        with open(floor, "rb") as f:
            floor_lump = f.read()
        if len(floor_lump) != 4096:
            print(f"the flat is {len(floor_lump)} bytes, not 4096")
            return 1
        wad = os.path.join(work, "test.wad")
        with open(wad, "wb") as f:
            f.write(pwad([("S_START", b""), ("TESTA0", patch_lump), ("S_END", b""),
                          ("F_START", b""), ("TESTFLAT", floor_lump), ("F_END", b"")]))
        iwad, out = os.path.join(work, "iwad"), os.path.join(work, "out")
        os.makedirs(iwad)
        os.makedirs(out)
        os.symlink(os.path.abspath(iwad_path), os.path.join(iwad, "doom2.wad"))
        subprocess.run([deutex, "-doom2", iwad, "-png", "-sprites", "-flats", "-dir", out, "-xtract", wad],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        problems = []
        theirs = pixels(os.path.join(out, "sprites", "testa0.png"))[1]
        mine = list(sprite.getdata())
        wrong = [i for i, (p, q) in enumerate(zip(mine, theirs))
                 if (p[3] >= 128) != (q[3] >= 128) or (p[3] >= 128 and p[:3] != q[:3])]
        if len(theirs) != len(mine) or wrong:
            problems.append(f"patch: {len(wrong)} pixels differ")
        offsets = grab(os.path.join(out, "sprites", "testa0.png"))
        if offsets != (17, 45):
            problems.append(f"patch: deutex reads offsets {offsets}, not (17, 45)")
        theirs = pixels(os.path.join(out, "flats", "testflat.png"), opaque=True)[1]
        if [p[:3] for p in theirs] != list(flat.getdata()):
            problems.append("flat: pixels differ")
        for p in problems:
            print(p)
        print(f"patch {width}x{height} and flat 64x64 read back by deutex, {len(problems)} problems")
        return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
