"""What both deutex tests share: the skip code, the scratch folder deutex can take, Pillow, and
the PNG readers (grAb offsets, pixels as RGBA)."""
import os
import struct
import sys

SKIP = 77
# deutex takes the folders it is given in lower case: a scratch folder below /tmp, whose random
# part Python makes of lower-case letters, whatever TMPDIR says.
SCRATCH = "/tmp" if os.path.isdir("/tmp") else None
try:
    from PIL import Image
except ImportError:
    print("skipped: Pillow (python3-pil) is not installed")
    sys.exit(SKIP)


def grab(path):
    """The grAb chunk's two numbers, or None."""
    with open(path, "rb") as f:
        data = f.read()
    at = 8
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"grAb" and length == 8:
            return struct.unpack(">ii", data[at + 8:at + 16])
        at += 12 + length
    return None


def pixels(path, opaque=False):
    """The image's size and its pixels as RGBA; opaque ignores its transparent colour."""
    image = Image.open(path)
    image.load()
    if opaque:
        image.info.pop("transparency", None)
    return image.size, list(image.convert("RGBA").getdata())
