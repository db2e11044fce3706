#!/usr/bin/env python3
"""Every sprite, patch, graphic and flat of a WAD exported by kestel-convert equals deutex's PNG
extraction of it: the same visible pixels (as colours), the same transparency and the same
grAb offsets. deutex runs once, then one pass compares. And kestel-convert takes no member that
deutex calls anything else (a sound, a level, a lump), but for PLAYPAL and COLORMAP.

deutex_compare.py KESTEL_CONVERT WAD
Exits 77 (skipped) when deutex, the WAD or Pillow is missing."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from deutex_common import SCRATCH, SKIP, grab, pixels

SECTIONS = ("graphics", "sprites", "patches", "flats")


def main():
    convert, wad = sys.argv[1:3]
    deutex = shutil.which("deutex") or "/usr/games/deutex"
    if not os.access(deutex, os.X_OK):
        print("skipped: deutex is not installed (Debian package deutex)")
        return SKIP
    if not os.path.isfile(wad):
        print(f"skipped: no {wad} (Debian package freedoom)")
        return SKIP
    with tempfile.TemporaryDirectory(prefix="kestel-deutex-", dir=SCRATCH) as work:
        return compare(convert, wad, deutex, work)


def compare(convert, wad, deutex, work):
    theirs, ours, iwad = (os.path.join(work, d) for d in ("deutex", "kestel", "iwad"))
    for d in (theirs, ours, iwad):
        os.makedirs(d)
    # deutex wants a main WAD by its game's name; the WAD itself serves.
    os.symlink(os.path.abspath(wad), os.path.join(iwad, "doom2.wad"))
    subprocess.run([deutex, "-doom2", iwad, "-png", "-sprites", "-patches", "-graphics", "-flats",
                    "-dir", theirs, "-xtract", wad], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    subprocess.run([convert, "export", wad, "-o", ours, "-q"], check=True)
    folder = os.path.join(ours, os.path.basename(wad))

    taken = set()
    info = subprocess.run([convert, "info", "--json", wad], check=True, capture_output=True, text=True)
    for line in info.stdout.splitlines():
        record = json.loads(line)
        if "member" in record:
            taken.add(record["member"])

    section, compared, problems, pictures = None, 0, [], {"PLAYPAL", "COLORMAP"}
    for line in open(os.path.join(theirs, "wadinfo.txt")):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("["):
            section = line[1:-1]
            continue
        fields = line.split()
        name = fields[0]
        if section not in SECTIONS:
            continue
        pictures.add(name)
        # A backslash is a folder in kestel-convert's member paths; deutex writes a caret.
        mine = os.path.join(folder, name.replace("\\", "/") + ".page0.png")
        other = os.path.join(theirs, section, name.lower().replace("\\", "^") + ".png")
        if not os.path.exists(mine):
            problems.append(f"{section}/{name}: not exported")
            continue
        # Flats have no transparency, but deutex's PNG marks its transparent index in them too.
        (size, a), (other_size, b) = pixels(mine), pixels(other, opaque=section == "flats")
        if size != other_size:
            problems.append(f"{section}/{name}: {size} against deutex's {other_size}")
            continue
        wrong = [i for i, (p, q) in enumerate(zip(a, b))
                 if (p[3] >= 128) != (q[3] >= 128) or (p[3] >= 128 and p[:3] != q[:3])]
        if wrong:
            i = wrong[0]
            problems.append(f"{section}/{name}: {len(wrong)} pixels differ, first at "
                            f"{i % size[0]},{i // size[0]}: {a[i]} against {b[i]}")
        # deutex puts the offsets into the PNG, or for graphics into wadinfo.txt alone; flats
        # have none.
        expected = grab(other)
        if expected is None:
            expected = tuple(int(v) for v in fields[1:3]) if len(fields) >= 3 else (0, 0)
        if grab(mine) != expected:
            problems.append(f"{section}/{name}: grAb {grab(mine)} against deutex's {expected}")
        compared += 1
    for name in sorted(taken - pictures):
        problems.append(f"{name}: taken, but deutex does not call it a picture")
    for p in problems[:20]:
        print(p)
    print(f"{compared} pictures compared with deutex, {len(problems)} problems")
    return 1 if problems or compared == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
