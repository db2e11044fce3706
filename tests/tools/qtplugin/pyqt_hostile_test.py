#!/usr/bin/env python3
"""The Qt image plug-in inside a Qt program nobody here wrote (PyQt's QImageReader), on files
that are not ours or are too large: a 1 GB non-picture and an STI of one 18900x18900 page. Each
is read in a child process with the plug-in and without it; the child's own peak memory
(ru_maxrss) and the time of its read must be those of the run without the plug-in, and the
huge page is refused as Qt's own readers refuse images past QImageReader's allocation limit.

  pyqt_hostile_test.py 5|6 PLUGIN_PATH

Exits 77 (skipped) when that PyQt is not installed.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

major, plugin_path = sys.argv[1:3]
module = "PyQt5" if major == "5" else "PyQt6"

# The child: one QImageReader read of a file, telling what it got, its time and its peak.
CHILD = f"""
import json, resource, sys, time
from {module}.QtCore import QCoreApplication
from {module}.QtGui import QImageReader
app = QCoreApplication(["reader"])
began = time.monotonic()
reader = QImageReader(sys.argv[1])
image = reader.read()
print(json.dumps({{"seconds": time.monotonic() - began, "null": image.isNull(),
                  "peak_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}}))
"""

try:
    __import__(module + ".QtGui")
except ImportError as e:
    print(f"SKIPPED: {module} is not installed ({e})")
    sys.exit(77)


def sti_one_clear_page(width, height):
    """An 8-bit STI of one page whose every pixel is transparent (runs of 127 at most)."""
    row = b""
    left = width
    while left > 0:
        n = min(left, 127)
        row += bytes([0x80 | n])
        left -= n
    row += b"\0"
    data = row * height
    header = bytearray(64)
    header[0:4] = b"STCI"
    header[16] = 40
    struct.pack_into("<IH", header, 24, 256, 1)
    palette = bytes(768)
    table = struct.pack("<IIhhHH", 0, len(data), 0, 0, height, width)
    return bytes(header) + palette + table + data


def read(path, with_plugin):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.pop("QT_PLUGIN_PATH", None)
    if with_plugin:
        env["QT_PLUGIN_PATH"] = plugin_path
    out = subprocess.run([sys.executable, "-c", CHILD, str(path)], env=env, capture_output=True, timeout=300)
    if out.returncode != 0:
        raise SystemExit(f"the reader failed on {path}: {out.stderr.decode(errors='replace')}")
    return json.loads(out.stdout.decode().splitlines()[-1])


failures = []
with tempfile.TemporaryDirectory() as tmp:
    video = Path(tmp) / "holiday.mp4"
    with open(video, "wb") as f:
        f.write(os.urandom(4096))  # a header nobody's; the rest is a hole
        f.truncate(1 << 30)
    huge = Path(tmp) / "huge.sti"
    huge.write_bytes(sti_one_clear_page(18900, 18900))
    for path in (video, huge):
        plain, ours = read(path, False), read(path, True)
        print(f"{path.name}: without the plug-in {plain}, with it {ours}")
        if not ours["null"]:
            failures.append(f"{path.name}: an image was read")
        # Loading Qt's plug-ins and ours (the host, Formats/) costs a few MB; reading the file
        # or its page would cost hundreds.
        if ours["peak_kb"] > plain["peak_kb"] + 64 * 1024:
            failures.append(f"{path.name}: peak {ours['peak_kb']} KB against {plain['peak_kb']} KB")
        if ours["seconds"] > plain["seconds"] + 2.0:
            failures.append(f"{path.name}: {ours['seconds']:.2f} s against {plain['seconds']:.2f} s")
for f in failures:
    print("FAIL:", f, file=sys.stderr)
sys.exit(1 if failures else 0)
