#!/usr/bin/env python3
"""PyQt's QImageReader (a Qt program nobody here wrote) reads every page of every sample and
corpus picture through the built Qt image plug-in, each equal to the PNG kestel-convert exports
for it, and counts the pages as the export does.

  pyqt_reader_test.py 5|6 PLUGIN_PATH KESTEL_CONVERT KESTEL_SAMPLES [CORPUS]

Exits 77 (skipped) when that PyQt is not installed.
"""
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

major, plugin_path, convert, samples = sys.argv[1:5]
corpus = Path(sys.argv[5]) if len(sys.argv) > 5 and sys.argv[5] else None
# Before Qt first looks for plug-ins, so that it finds the one under test.
os.environ["QT_PLUGIN_PATH"] = plugin_path
os.environ["QT_QPA_PLATFORM"] = "offscreen"
try:
    if major == "5":
        from PyQt5.QtCore import QCoreApplication, QT_VERSION_STR
        from PyQt5.QtGui import QImage, QImageReader
    else:
        from PyQt6.QtCore import QCoreApplication, QT_VERSION_STR
        from PyQt6.QtGui import QImage, QImageReader
except ImportError as e:
    print(f"SKIPPED: PyQt{major} is not installed ({e})")
    sys.exit(77)

app = QCoreApplication(["pyqt_reader_test"])
ARGB32 = QImage.Format.Format_ARGB32
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def exported_pages(folder, out):
    """Relative picture name -> its exported page PNGs in page order."""
    subprocess.run([convert, "export", str(folder), "-o", str(out)], check=False,
                   stdout=subprocess.DEVNULL)
    pages = {}
    for png in out.rglob("*.png"):
        m = re.fullmatch(r"(.*)\.page(\d+)\.png", str(png.relative_to(out)))
        if m:
            pages.setdefault(m.group(1), {})[int(m.group(2))] = png
    return {name: [found[i] for i in sorted(found)] for name, found in pages.items()}


def reads_as_exported(folder, scratch):
    pictures = exported_pages(folder, scratch / "png")
    check(pictures, f"kestel-convert exported nothing from {folder}")
    read = 0
    for name, pages in sorted(pictures.items()):
        path = folder / name
        if not path.is_file():
            continue  # a member of an archive
        reader = QImageReader(str(path))
        check(reader.canRead(), f"{path}: {reader.errorString()}")
        check(reader.imageCount() == len(pages), f"{path}: {reader.imageCount()} pages, exported {len(pages)}")
        for number, png in enumerate(pages):
            ours = reader.read()
            what = f"{path} page {number}"
            exported = QImage(str(png))
            check(not ours.isNull(), f"{what}: {reader.errorString()}")
            check(not exported.isNull(), f"{what}: Qt cannot read the exported {png}")
            check(ours.size() == exported.size(), f"{what}: {ours.size()} against {exported.size()}")
            check(ours.convertToFormat(ARGB32) == exported.convertToFormat(ARGB32), f"{what}: other pixels")
            read += 1
        check(reader.read().isNull(), f"{path}: a page past the last")
    return read


with tempfile.TemporaryDirectory() as scratch:
    scratch = Path(scratch)
    folders = [scratch / "samples"]
    subprocess.run([samples, str(folders[0])], check=True, stdout=subprocess.DEVNULL)
    keys = [bytes(f).decode() for f in QImageReader.supportedImageFormats()]
    for key in ("sti", "frm", "rix", "r16", "spr", "lmp"):
        check(key in keys, f"Qt {QT_VERSION_STR} lists no {key} reader: the plug-in did not load")
    # Members saved from an archive as files of their own: a WAD's lumps have no extension.
    subprocess.run([convert, "extract", str(folders[0] / "demo.wad"), "-o", str(scratch / "lumps")], check=True,
                   stdout=subprocess.DEVNULL)
    folders.append(scratch / "lumps")
    if corpus and corpus.is_dir():
        folders += [corpus / d for d in ("sti", "frm") if (corpus / d).is_dir()]
    else:
        print("note: no corpus folder; the samples alone")
    total = 0
    for i, folder in enumerate(folders):
        (scratch / str(i)).mkdir()
        total += reads_as_exported(folder, scratch / str(i))

print(f"PyQt{major} on Qt {QT_VERSION_STR}: {total} pages read, {len(failures)} failures")
sys.exit(1 if failures else 0)
