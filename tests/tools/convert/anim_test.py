"""export --anim read back by an independent decoder (Pillow): every frame, composited, must
equal the exported page PNGs placed on the canvas by their displacements."""
import json
import os
import subprocess
import sys
import tempfile

from PIL import Image

convert, samples = sys.argv[1], sys.argv[2]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(*args):
    return subprocess.run([convert, *args], capture_output=True, text=True)


def expected_frames(out, picture, name):
    """The exported pages placed by their displacements on the union of their rectangles."""
    info = json.loads(run("info", "--json", picture).stdout.splitlines()[0])
    pages = info["pages"]
    width = len(str(len(pages)))
    images = [Image.open(os.path.join(out, "%s.page%0*d.png" % (name, width, i))).convert("RGBA")
              for i in range(len(pages))]
    left = min(p["dispX"] for p in pages)
    top = min(p["dispY"] for p in pages)
    right = max(p["dispX"] + im.width for p, im in zip(pages, images))
    bottom = max(p["dispY"] + im.height for p, im in zip(pages, images))
    frames = []
    for p, im in zip(pages, images):
        canvas = Image.new("RGBA", (right - left, bottom - top), (0, 0, 0, 0))
        canvas.paste(im, (p["dispX"] - left, p["dispY"] - top), im)
        frames.append(canvas)
    return frames, {(p["dispX"], p["dispY"]) for p in pages}


def same(a, b):
    """Equal pixels; the colour of a fully transparent pixel does not count."""
    if a.size != b.size:
        return False
    for pa, pb in zip(a.getdata(), b.getdata()):
        if pa[3] == 0 and pb[3] == 0:
            continue
        if pa != pb:
            return False
    return True


with tempfile.TemporaryDirectory() as tmp:
    subprocess.run([samples, os.path.join(tmp, "in")], check=True, capture_output=True)
    pages_out = os.path.join(tmp, "pages")
    r = run("export", os.path.join(tmp, "in"), "-o", pages_out)
    check(r.returncode == 0, "page export: " + r.stderr)

    cases = [  # picture, --anim, extra options, frames per second, loops
        ("anim.sti", "gif", ["--fps", "5", "--loop"], 5, True),
        ("anim.sti", "apng", [], 10, False),
        ("walker.spr", "gif", [], 10, False),
    ]
    for case, (name, kind, extra, fps, loops) in enumerate(cases):
        label = "%s --anim %s %s" % (name, kind, " ".join(extra))
        picture = os.path.join(tmp, "in", name)
        out = os.path.join(tmp, "anim%d" % case)
        r = run("export", picture, "-o", out, "--anim", kind, *extra)
        check(r.returncode == 0, label + ": " + r.stderr)
        file = name + (".anim.gif" if kind == "gif" else ".anim.png")
        path = os.path.join(out, file)
        check(os.listdir(out) == [file], label + ": outputs " + str(os.listdir(out)))
        want, places = expected_frames(pages_out, picture, name)
        if name == "anim.sti":
            check(len(want) > 1 and len(places) > 1, label + ": pages with different displacements")
        im = Image.open(path)
        check(im.format == ("GIF" if kind == "gif" else "PNG"), label + ": format " + str(im.format))
        check(getattr(im, "n_frames", 1) == len(want), label + ": %s frames, want %d" % (getattr(im, "n_frames", 1), len(want)))
        for i, frame in enumerate(want):
            im.seek(i)
            check(im.info.get("duration") == 1000 / fps if kind == "apng" else im.info.get("duration") == round(100 / fps) * 10,
                  label + ": frame %d duration %s" % (i, im.info.get("duration")))
            check(same(im.convert("RGBA"), frame), label + ": frame %d differs from its page on the canvas" % i)
        # Pillow reports loop 0 for forever; a GIF that plays once has no loop extension.
        loop = im.info.get("loop")
        check((loop == 0) if loops else (loop in (None, 1)), label + ": loop " + str(loop))
        # The usual overwrite rule.
        r = run("export", picture, "-o", out, "--anim", kind, *extra)
        check(r.returncode == 1 and "exists" in r.stderr, label + ": second run without --force: " + r.stderr)
        r = run("export", picture, "-o", out, "--anim", kind, "--force", *extra)
        check(r.returncode == 0, label + ": --force: " + r.stderr)

    # GIF takes palettes only; bad options are usage errors that write nothing.
    out = os.path.join(tmp, "refused")
    r = run("export", os.path.join(tmp, "in", "tiles16.sti"), "-o", out, "--anim", "gif")
    check(r.returncode == 1 and "8-bit" in r.stderr, "16-bit to GIF: " + r.stderr)
    check(not os.path.exists(out) or not os.listdir(out), "16-bit to GIF wrote a file")
    for bad in (["--anim", "bmp"], ["--anim", "gif", "--fps", "0"], ["--anim", "gif", "--fps", "51"],
                ["--anim", "gif", "--sheet"]):
        r = run("export", os.path.join(tmp, "in", "anim.sti"), "-o", out, *bad)
        check(r.returncode == 2, " ".join(bad) + ": exit %d" % r.returncode)

sys.exit(1 if failures else 0)
