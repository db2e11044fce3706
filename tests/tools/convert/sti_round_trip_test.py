"""STI pictures made by kestel-convert, read back by the JA2 community's own reader (ja2py of
ja2-open-toolset, beside this file): the round trip as a modder runs it (export, edit in place
with ImageMagick, new + import), application data through import --at and delete, set and
replace of one page, 16-bit pictures, and the colours of every page of a new picture."""
import collections
import collections.abc
import os
import shutil
import struct
import subprocess
import sys
import tempfile

# The one-line shim: Python 3.10 moved Iterable to collections.abc.
collections.Iterable = collections.abc.Iterable
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "ja2py"))
from ja2py.fileformats import Sti  # noqa: E402
from PIL import Image  # noqa: E402

convert = sys.argv[1]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(*args):
    done = subprocess.run([convert, *args], capture_output=True, text=True)
    check(done.returncode == 0, "%s: exit %d: %s" % (" ".join(args), done.returncode, done.stderr))
    return done


def etrle(rows):
    """Rows of indices as the game encodes them: runs of index 0 skipped, the rest literal."""
    out = bytearray()
    for row in rows:
        x = 0
        while x < len(row):
            zero = row[x] == 0
            n = 0
            while x + n < len(row) and (row[x + n] == 0) == zero and n < 127:
                n += 1
            out.append((0x80 | n) if zero else n)
            if not zero:
                out += bytes(row[x:x + n])
            x += n
        out.append(0)
    return bytes(out)


def sti8(palette, pages, app=b""):
    """An 8-bit STI laid out as the game's: header, palette, page records, data, app data."""
    data = [etrle(p["rows"]) for p in pages]
    header = bytearray(64)
    header[0:4] = b"STCI"
    struct.pack_into("<III", header, 8, sum(map(len, data)), 0, 0x28)
    struct.pack_into("<IH3B", header, 24, 256, len(pages), 8, 8, 8)
    header[44] = 8
    struct.pack_into("<I", header, 48, len(app))
    table, offset = bytearray(), 0
    for p, d in zip(pages, data):
        table += struct.pack("<IIhhHH", offset, len(d), p["disp"][0], p["disp"][1], len(p["rows"]), len(p["rows"][0]))
        offset += len(d)
    pal = bytearray(768)
    for i, c in enumerate(palette):
        pal[3 * i:3 * i + 3] = bytes(c)
    return bytes(header) + bytes(pal) + bytes(table) + b"".join(data) + app


def signed(v):
    return v - 65536 if v >= 32768 else v


def pages_of(path):
    """Each page as ja2py reads it: size, displacement, application data, and its pixels as
    colours (None where transparent)."""
    sti = Sti.load_8bit_sti(path)
    pal = sti.palette.palette  # ja2py keeps it planar: 256 reds, 256 greens, 256 blues
    colours = [(pal[i], pal[256 + i], pal[512 + i]) for i in range(256)]
    out = []
    for sub in sti.images:
        w, h = sub.image.size
        px = list(sub.image.getdata())
        out.append({"size": (w, h), "disp": tuple(signed(v) for v in sub.offsets), "aux": sub.aux_data,
                    "pixels": [None if i == 0 else colours[i] for i in px]})
    return out


def aux_record(d, f, frames):
    """The 16 bytes of AuxObjectData for direction d, frame f: the frame count and the animated
    flag on each direction's first frame, as the game's animation files hold them."""
    first = f == 0
    return struct.pack("<BBH3xBBB6x", d, 2 + d, 100 * d + f, f, frames if first else 0, 2 if first else 0)


tmp = tempfile.mkdtemp()
try:
    def p(name):
        return os.path.join(tmp, name)

    # The fixture: 2 directions x 3 frames, 6x5 pages with a transparent corner, colours that
    # differ from page to page (entries 20 and 21 share a colour), app data per page.
    palette = [(0, 0, 0)] + [((37 * i) % 256, (91 * i) % 256, (53 * i) % 256) for i in range(1, 256)]
    palette[21] = palette[20]
    pages, app = [], b""
    for d in range(2):
        for f in range(3):
            k = 3 * d + f
            rows = [[0 if (x + y) < 2 else 1 + (x * 7 + y * 13 + k * 29) % 250 for x in range(6)] for y in range(5)]
            rows[4][5] = 21
            pages.append({"rows": rows, "disp": (-3 * k, 4 - 40 * d)})
            app += aux_record(d, f, 3)
    with open(p("anim.sti"), "wb") as out:
        out.write(sti8(palette, pages, app))
    original = pages_of(p("anim.sti"))
    check(len(original) == 6 and original[0]["aux"]["number_of_frames"] == 3, "the fixture reads as laid out")

    # The round trip: export, change in place with ImageMagick (which drops grAb), new + import.
    run("export", p("anim.sti"), "-o", p("png"))
    check(os.path.exists(p("png/anim.sti.json")), "export writes the list of pages")
    exported = sorted(os.path.join(p("png"), n) for n in os.listdir(p("png")) if n.endswith(".png"))
    if shutil.which("mogrify"):
        subprocess.run(["mogrify", "-strip", *exported], check=True)
    else:
        print("SKIP: no mogrify (ImageMagick); pages imported as exported")
    run("new", "sti8", "-o", p("copy.sti"))
    run("import", p("copy.sti"), *exported, "-o", p("copy.sti"), "--force")
    copy = pages_of(p("copy.sti"))
    check(len(copy) == 6, "round trip: %d pages" % len(copy))
    for k, (a, b) in enumerate(zip(original, copy)):
        check(a["size"] == b["size"], "round trip page %d size %s, not %s" % (k, b["size"], a["size"]))
        check(a["disp"] == b["disp"], "round trip page %d displacement %s, not %s" % (k, b["disp"], a["disp"]))
        check(a["pixels"] == b["pixels"], "round trip page %d: visible pixels and transparency" % k)
        check(a["aux"] == b["aux"], "round trip page %d app data %s, not %s" % (k, b["aux"], a["aux"]))

    # App data through import --at and delete: every page keeps its own record.
    Image.new("RGBA", (3, 2), (200, 10, 10, 255)).save(p("extra.png"))
    run("import", p("anim.sti"), p("extra.png"), "--at", "3", "-o", p("at.sti"))
    at = pages_of(p("at.sti"))
    check([x["aux"] for x in at[:3] + at[4:]] == [x["aux"] for x in original], "import --at 3 keeps the records")
    check(at[3]["aux"]["number_of_frames"] == 0 and at[3]["aux"]["tile_location_index"] == 0, "the new page's record is zeroed")
    run("delete", p("at.sti"), "--page", "1", "-o", p("del.sti"))
    deleted = pages_of(p("del.sti"))
    check([x["aux"] for x in deleted] == [x["aux"] for x in at[:1] + at[2:]], "delete --page 1 takes its record along")

    # set: one displacement, nothing else; replace: new pixels, the old displacement and record.
    run("set", p("anim.sti"), "--page", "2", "--disp", "-7,9", "-o", p("set.sti"))
    moved = pages_of(p("set.sti"))
    check(moved[2]["disp"] == (-7, 9), "set --disp: %s" % (moved[2]["disp"],))
    check([x for i, x in enumerate(moved) if i != 2] == [x for i, x in enumerate(original) if i != 2], "set changes one page only")
    with open(p("anim.sti"), "rb") as a, open(p("set.sti"), "rb") as b:
        x, y = a.read(), b.read()
    changed = [i for i in range(len(x)) if x[i] != y[i]]
    check(len(x) == len(y) and changed and all(832 + 32 + 8 <= i < 832 + 32 + 12 for i in changed),
          "set changes no byte but the displacement's: %s" % changed[:8])
    fresh = Image.new("RGBA", (4, 3), (*palette[77], 255))
    fresh.putpixel((0, 0), (0, 0, 0, 0))
    fresh.save(p("fresh.png"))
    run("replace", p("anim.sti"), "--page", "4", p("fresh.png"), "-o", p("rep.sti"))
    replaced = pages_of(p("rep.sti"))
    check(replaced[4]["size"] == (4, 3) and replaced[4]["pixels"] == [None] + [palette[77]] * 11, "replace: the image's pixels")
    check(replaced[4]["disp"] == original[4]["disp"] and replaced[4]["aux"] == original[4]["aux"],
          "replace keeps the displacement and the record")

    # A new picture takes its palette from all the images: the second page's blue stays blue.
    Image.new("RGBA", (2, 2), (250, 0, 0, 255)).save(p("red.png"))
    Image.new("RGBA", (2, 2), (0, 0, 250, 255)).save(p("blue.png"))
    run("new", "sti8", "-o", p("two.sti"))
    run("import", p("two.sti"), p("red.png"), p("blue.png"), "-o", p("two.sti"), "--force")
    two = pages_of(p("two.sti"))
    check([x["pixels"] for x in two] == [[(250, 0, 0)] * 4, [(0, 0, 250)] * 4], "colours of every page survive")

    # 16-bit: the header says what the words hold, so the reader decodes them right.
    sixteen = Image.new("RGB", (40, 30))
    sixteen.putdata([((x * 6) % 256, (y * 8) % 256, (x * y) % 256) for y in range(30) for x in range(40)])
    sixteen.save(p("rgb.png"))
    run("new", "sti16", "-o", p("s16.sti"))
    run("import", p("s16.sti"), p("rgb.png"), "-o", p("s16.sti"), "--force")
    got = list(Sti.load_16bit_sti(p("s16.sti")).image.getdata())
    want = [tuple(c & 0xF8 for c in px) for px in sixteen.getdata()]
    check(got == want, "16-bit: %d of 1200 pixels decode wrong" % sum(1 for a, b in zip(got, want) if a != b))
finally:
    shutil.rmtree(tmp)

print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
