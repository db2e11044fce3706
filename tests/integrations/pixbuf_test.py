#!/usr/bin/env python3
"""The gdk-pixbuf loader as programs of others use it: GdkPixbuf (python3-gi) reads every sample
picture through a loader cache that gdk-pixbuf-query-loaders made for the built loader, each the
first page that kestel-convert exports (read back by gdk-pixbuf's own PNG loader); and
gdk-pixbuf-thumbnailer, a real client, makes a thumbnail of them.

  pixbuf_test.py LOADER QUERY_LOADERS KESTEL_CONVERT KESTEL_SAMPLES MIME_XML

Exits 77 (skipped) when python3-gi's GdkPixbuf or the thumbnailer is missing.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

loader, query, convert, samples, mime_xml = sys.argv[1:6]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


scratch = Path(tempfile.mkdtemp())
try:
    # The loader cache: gdk-pixbuf's own loaders and ours, as the package's trigger makes it.
    system = Path(query).parent / "2.10.0" / "loaders"
    cache = scratch / "loaders.cache"
    listed = subprocess.run([query, *sorted(map(str, system.glob("*.so"))), loader], capture_output=True, text=True)
    check(listed.returncode == 0 and "kestel" in listed.stdout, f"gdk-pixbuf-query-loaders: {listed.stderr}")
    cache.write_text(listed.stdout)
    # A MIME database with Kestel's types, as installed, for the types known by name alone.
    (scratch / "mime" / "packages").mkdir(parents=True)
    shutil.copy("/usr/share/mime/packages/freedesktop.org.xml", scratch / "mime" / "packages")
    shutil.copy(mime_xml, scratch / "mime" / "packages")
    subprocess.run(["update-mime-database", str(scratch / "mime")], check=True, capture_output=True)
    env = dict(os.environ, GDK_PIXBUF_MODULE_FILE=str(cache), XDG_DATA_DIRS=str(scratch),
               XDG_DATA_HOME=str(scratch / "home"))
    os.environ.update(env)
    try:
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf, GLib
    except (ImportError, ValueError) as e:
        print(f"SKIPPED: python3-gi's GdkPixbuf is not installed ({e})")
        sys.exit(77)

    formats = {f.get_name(): f for f in GdkPixbuf.Pixbuf.get_formats()}
    check("kestel" in formats, "GdkPixbuf lists no kestel format: the loader did not load")
    if "kestel" in formats:
        for mime in ("image/x-sti", "image/x-fallout-frm", "image/x-fallout-rix", "image/x-shadow-watch-r16",
                     "image/x-gangsters-sprite"):
            check(mime in formats["kestel"].get_mime_types(), f"the loader names {mime}")

    subprocess.run([samples, str(scratch / "s")], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([convert, "export", str(scratch / "s"), "-o", str(scratch / "png")], check=True,
                   stdout=subprocess.DEVNULL)

    def rgba(pixbuf):
        """Straight RGBA rows of a pixbuf, whatever its channels and row padding."""
        if not pixbuf.get_has_alpha():
            pixbuf = pixbuf.add_alpha(False, 0, 0, 0)
        data, stride, width = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_width()
        return [data[y * stride:y * stride + width * 4] for y in range(pixbuf.get_height())]

    pictures = ["anim.sti", "tiles16.sti", "title.rix", "ship.r16", "walker.spr", "plain.frm", "hero.frm"]
    for name in pictures:
        path = scratch / "s" / name
        try:
            ours = GdkPixbuf.Pixbuf.new_from_file(str(path))
        except GLib.Error as e:
            check(False, f"new_from_file {name}: {e.message}")
            continue
        exported = GdkPixbuf.Pixbuf.new_from_file(str(scratch / "png" / f"{name}.page0.png"))
        check((ours.get_width(), ours.get_height()) == (exported.get_width(), exported.get_height()),
              f"{name}: {ours.get_width()}x{ours.get_height()} against the export's")
        # gdk-pixbuf hands loaders no file name, so an FRM's palette file beside it is not seen
        # and hero.frm shows in the built-in palette: its size is checked, not its colours.
        if name == "hero.frm":
            continue
        # Transparent pixels compare by their alpha alone.
        same = all(a[i + 3] == b[i + 3] and (a[i + 3] == 0 or a[i:i + 3] == b[i:i + 3])
                   for a, b in zip(rgba(ours), rgba(exported)) for i in range(0, len(a), 4))
        check(same, f"{name}: the first page's pixels differ from kestel-convert export's")
        check(ours.get_option("x-kestel-pages") is not None, f"{name}: the page count option")
    anim = GdkPixbuf.Pixbuf.new_from_file(str(scratch / "s" / "anim.sti"))
    check(anim.get_option("x-kestel-pages") == "4", "anim.sti: 4 pages told")

    # What no plug-in reads fails as an error, not a crash or an image.
    junk = scratch / "junk.sti"
    junk.write_bytes(b"STCI" + b"\xff" * 60)
    try:
        GdkPixbuf.Pixbuf.new_from_file(str(junk))
        check(False, "a broken STI reads as an image")
    except GLib.Error:
        pass

    thumbnailer = shutil.which("gdk-pixbuf-thumbnailer")
    if not thumbnailer:
        print("note: gdk-pixbuf-thumbnailer is not installed")
    else:
        for name in ("anim.sti", "plain.frm", "walker.spr"):
            out = scratch / f"{name}.thumb.png"
            run = subprocess.run([thumbnailer, "-s", "64", str(scratch / "s" / name), str(out)], env=env,
                                 capture_output=True, text=True)
            check(run.returncode == 0 and out.exists(), f"gdk-pixbuf-thumbnailer {name}: {run.stderr}")
            if out.exists():
                thumb = GdkPixbuf.Pixbuf.new_from_file(str(out))
                check(max(thumb.get_width(), thumb.get_height()) == 64,
                      f"{name}: a 64-pixel thumbnail, not {thumb.get_width()}x{thumb.get_height()}")
finally:
    shutil.rmtree(scratch, ignore_errors=True)

print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)
