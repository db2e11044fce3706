#!/usr/bin/env python3
"""GIMP in batch mode as the client: the file plug-in loads every sample and corpus picture as
layers equal to what kestel-convert reports and exports, saves STI back without loss, and turns a
hostile file into an error in GIMP's log instead of a crash.

Usage: gimp_test.py BUILD_DIR CORPUS_DIR. Exits 77 (skipped) without gimp-console or the plug-in.
"""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

build, corpus = os.path.abspath(sys.argv[1]), sys.argv[2]
bin_dir = os.path.join(build, "bin")
plugin = os.path.join(bin_dir, "file-kestel")
gimp = shutil.which("gimp-console-2.10") or shutil.which("gimp-console")
if not gimp or not os.path.exists(plugin):
    print("SKIPPED: " + ("the GIMP plug-in was not built" if gimp else "gimp-console is not installed"))
    sys.exit(77)

convert = os.path.join(bin_dir, "kestel-convert")
failures = []
compared = 0


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)


work = tempfile.mkdtemp(prefix="kestel-gimp-")
try:
    # A GIMP settings folder of the test's own: no user settings are read or touched, and the
    # plug-in is found in its plug-ins folder beside the system's ones.
    gimp_dir = os.path.join(work, "gimp")
    os.makedirs(os.path.join(gimp_dir, "plug-ins", "file-kestel"))
    for data in ("gradients", "brushes", "patterns", "palettes", "fonts", "tool-presets"):
        os.makedirs(os.path.join(gimp_dir, data), exist_ok=True)
    os.symlink(plugin, os.path.join(gimp_dir, "plug-ins", "file-kestel", "file-kestel"))
    samples = os.path.join(work, "samples")
    subprocess.run([os.path.join(bin_dir, "kestel-samples"), samples], check=True, stdout=subprocess.DEVNULL)

    # An FRM of six directions, two frames each, made from the sample's frames.
    frames = os.path.join(work, "frames")
    subprocess.run([convert, "export", os.path.join(samples, "plain.frm"), os.path.join(samples, "hero.frm"),
                    "-o", frames], check=True, stdout=subprocess.DEVNULL)
    six = os.path.join(samples, "six.frm")
    subprocess.run([convert, "new", "frm", "-o", six, "--directions", "6", "--fps", "12"],
                   check=True, stdout=subprocess.DEVNULL)
    pngs = sorted(os.path.join(frames, n) for n in os.listdir(frames) if n.endswith(".png"))
    subprocess.run([convert, "import", six] + (pngs * 3)[:12] + ["-o", six, "--force"],
                   check=True, stdout=subprocess.DEVNULL)

    pictures = []
    for folder in [samples] + [os.path.join(corpus, d) for d in ("sti", "frm")]:
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and name.lower().rsplit(".", 1)[-1] in ("sti", "frm", "rix", "r16", "spr", "lmp"):
                pictures.append(path)

    described_once = {}

    def info(path):
        # Each picture is described before GIMP runs and checked after: asked once.
        if path not in described_once:
            out = subprocess.run([convert, "info", "--json", path], capture_output=True, text=True)
            described_once[path] = json.loads(out.stdout) if out.returncode == 0 else None
        return described_once[path]

    def exported(path, out_dir):
        os.makedirs(out_dir, exist_ok=True)
        subprocess.run([convert, "export", path, "-o", out_dir, "--layout", "folder", "--force"],
                       check=True, stdout=subprocess.DEVNULL)
        folder = os.path.join(out_dir, os.path.basename(path))
        return [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n.endswith(".png")]

    def scheme_string(text):
        return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'

    # GIMP takes about 2 ms a layer to insert, composite or hand to a plug-in under ASan, and
    # the picture session copies the whole file image at every page it inserts: a picture of
    # thousands of pages (BLOCKFONT2.sti, 7,108) has its layers counted and the first SHEET
    # checked, but neither its pixels nor a round trip (a minute more; kestel-convert's own tests
    # cover both).
    SHEET = 256

    def saved_kind(path):
        # What is saved back: STI, and FRM where its palette is not a file beside it (which the
        # saved copy would lack).
        kind = path.lower().rsplit(".", 1)[-1]
        if kind == "frm" and os.path.exists(path[:-4] + ".pal"):
            return None
        return kind if kind in ("sti", "frm") else None

    def pages_of(path):
        described = info(path)
        return len(described["pages"]) if described else 0

    # One GIMP run for everything: each picture loaded, every layer's name, offsets and size
    # written to a text file, STI pictures saved back as STI, then the layers moved into a cell
    # each of a sheet saved as one PNG (a PNG per layer costs seconds for thousands of pages).
    commands = []
    layers_dir = os.path.join(work, "layers")
    saved_dir = os.path.join(work, "saved")
    os.makedirs(layers_dir)
    os.makedirs(saved_dir)
    for n, path in enumerate(pictures):
        out = os.path.join(layers_dir, str(n))
        os.makedirs(out)
        save = ""
        kind = saved_kind(path)
        if kind and pages_of(path) <= SHEET:
            target = os.path.join(saved_dir, "%d.%s" % (n, kind))
            save = ("(file-kestel-%s-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image)) "
                    "%s %s)" % (kind, scheme_string(target), scheme_string(target)))
        commands.append("""
(let* ((image (car (file-kestel-load RUN-NONINTERACTIVE {path} {path})))
       (layers (cadr (gimp-image-get-layers image)))
       (n (vector-length layers))
       (cw 1) (ch 1)
       (port (open-output-file {listing})))
  (gimp-image-undo-disable image)
  (write (list n (car (gimp-image-base-type image))) port)
  (newline port)
  (let loop ((k 0))
    (when (< k (min n {sheet}))
      (let* ((layer (vector-ref layers (- n 1 k)))
             (offsets (gimp-drawable-offsets layer)))
        (write (list (car (gimp-item-get-name layer)) (car offsets) (cadr offsets)
                     (car (gimp-drawable-width layer)) (car (gimp-drawable-height layer))) port)
        (newline port)
        (set! cw (max cw (car (gimp-drawable-width layer))))
        (set! ch (max ch (car (gimp-drawable-height layer)))))
      (loop (+ k 1))))
  (close-output-port port)
  {save}
  (when (<= n {sheet})
    ; Composited in RGB: merging an indexed image maps the result back to the colormap, which
    ; GIMP's threads do not always do exactly (another entry of a close colour, now and then).
    (when (= (car (gimp-image-base-type image)) INDEXED)
      (gimp-image-convert-rgb image))
    (let ((cols (inexact->exact (ceiling (sqrt n)))))
      (gimp-image-resize image (* cols cw) (* (quotient (+ n cols -1) cols) ch) 0 0)
      (let loop ((k 0))
        (when (< k n)
          (gimp-layer-set-offsets (vector-ref layers (- n 1 k)) (* (modulo k cols) cw) (* (quotient k cols) ch))
          (loop (+ k 1))))
      (let ((sheet (car (gimp-image-merge-visible-layers image CLIP-TO-IMAGE))))
        (file-png-save2 RUN-NONINTERACTIVE image sheet {png} {png} 0 1 0 0 0 0 0 0 0))))
  (gimp-image-delete image))""".format(path=scheme_string(path), listing=scheme_string(os.path.join(out, "layers.txt")),
                                       png=scheme_string(os.path.join(out, "sheet.png")), save=save, sheet=SHEET))

    # Hostile files, loaded first so that a crash of the plug-in would show before the rest.
    hostile = {"claims.sti": b"STCI" + bytes(16) + bytes([0x28, 0, 0, 0]) + bytes(40) + b"\xff" * 32,
               "cut.frm": open(os.path.join(samples, "hero.frm"), "rb").read()[:40]}
    for name, data in hostile.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
        target = scheme_string(os.path.join(work, name))
        commands.insert(0, "(file-kestel-load RUN-NONINTERACTIVE %s %s)" % (target, target))

    # What STI cannot hold is refused with the reason, and nothing is written.
    refusals = {
        "two-rgb-layers.sti": ("RGB 8 8", "RGB-IMAGE", 2, None, "holds one page"),
        "wide.sti": ("INDEXED 3000 1", "INDEXED-IMAGE", 1, 2, "rows of at most 2730 pixels"),
        "full-colormap.sti": ("INDEXED 8 8", "INDEXED-IMAGE", 1, 256, "at most 255 colours"),
    }
    for name, (kind, layer_type, layers, colours, _) in refusals.items():
        base, width, height = kind.split()
        target = scheme_string(os.path.join(saved_dir, name))
        colormap = "(gimp-image-set-colormap image %d (make-vector %d 7))" % (colours * 3, colours * 3) if colours else ""
        commands.append("""
(let* ((image (car (gimp-image-new {w} {h} {base}))))
  {colormap}
  (let loop ((k 0))
    (when (< k {layers})
      (gimp-image-insert-layer image (car (gimp-layer-new image {w} {h} {type} "layer" 100 LAYER-MODE-NORMAL)) 0 0)
      (loop (+ k 1))))
  (file-kestel-sti-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image)) {target} {target}))
""".format(w=width, h=height, base=base, colormap=colormap, layers=layers, type=layer_type, target=target))

    env = dict(os.environ, GIMP2_DIRECTORY=gimp_dir, ASAN_OPTIONS="detect_leaks=0:abort_on_error=1",
               LC_ALL="C.UTF-8")
    env.pop("DISPLAY", None)
    args = [gimp, "-i", "-d", "-f", "--no-splash"]
    for c in commands:
        args += ["-b", c]
    args += ["-b", "(gimp-quit 0)"]
    run = subprocess.run(args, env=env, capture_output=True, text=True, timeout=240)
    log = run.stdout + run.stderr
    check("crashed" not in log and "terminated" not in log, "the plug-in never crashes: " + log[-2000:])
    for name in hostile:
        check(name + ": " in log, "the hostile file is an error in GIMP's log naming it: " + name)
    for name, (_, _, _, _, reason) in refusals.items():
        check(name + ": " in log and reason in log and not os.path.exists(os.path.join(saved_dir, name)),
              "saving %s is refused with a reason (%s)" % (name, reason))

    def rgba_pixels(png):
        return list(Image.open(png).convert("RGBA").getdata())

    def visible(pixels):
        # Transparent pixels compare as transparent, whatever colour they hold.
        return [p if p[3] else (0, 0, 0, 0) for p in pixels]

    for n, path in enumerate(pictures):
        described = info(path)
        listing = os.path.join(layers_dir, str(n), "layers.txt")
        if not described or not os.path.exists(listing):
            check(False, "%s: GIMP did not load it (%s)" % (path, log[-1000:]))
            continue
        lines = [line.strip().strip("()").split() for line in open(listing) if line.strip()]
        (count, base), rows = lines[0], lines[1:]
        pages = described["pages"]
        check(int(count) == len(pages), "%s: %s layers for %d pages" % (path, count, len(pages)))
        check(base == ("2" if described["bits"] == 8 else "0"),
              "%s: image type %s for a %d-bit picture" % (path, base, described["bits"]))
        if int(count) != len(pages):
            continue
        left = min(p["dispX"] for p in pages)
        top = min(p["dispY"] for p in pages)
        whole = len(pages) <= SHEET
        pngs = exported(path, os.path.join(work, "export", str(n))) if whole else []
        sheet = Image.open(os.path.join(layers_dir, str(n), "sheet.png")).convert("RGBA") if whole else None
        cw = max(1, max(int(r[-2]) for r in rows))
        ch = max(1, max(int(r[-1]) for r in rows))
        cols = math.ceil(math.sqrt(len(rows)))
        for i, (row, page) in enumerate(zip(rows, pages)):
            name = " ".join(row[:-4]).strip('"')
            x, y, w, h = (int(v) for v in row[-4:])
            # Six directions of two frames in six.frm; one direction, left unnamed, elsewhere.
            expected = "page %d (direction %d)" % (i, i // 2) if path == six else "page %d" % i
            check(name == expected, "%s: layer %d is named %s" % (path, i, name))
            check((x + left, y + top, w, h) == (page["dispX"], page["dispY"], page["width"], page["height"]),
                  "%s page %d: layer at %s, page %s" % (path, i, (x + left, y + top, w, h), page))
            if not sheet:
                continue
            cx, cy = (i % cols) * cw, (i // cols) * ch
            ours = visible(list(sheet.crop((cx, cy, cx + w, cy + h)).getdata()))
            theirs = visible(rgba_pixels(pngs[i]))
            wrong = next((k for k, (a, b) in enumerate(zip(ours, theirs)) if a != b), None)
            check(ours == theirs, "%s page %d: GIMP's pixels differ from the exported PNG (%s at %s: %s, not %s)"
                  % (path, i, "%d pixels" % len(ours) if wrong is None else "first",
                     None if wrong is None else (wrong % max(w, 1), wrong // max(w, 1)),
                     None if wrong is None else ours[wrong], None if wrong is None else theirs[wrong]))
            compared += 1
        kind = saved_kind(path)
        if kind and whole:
            saved = os.path.join(saved_dir, "%d.%s" % (n, kind))
            again = info(saved) if os.path.exists(saved) else None
            check(again is not None, "%s: not saved back as %s (%s)" % (path, kind, log[-1000:]))
            if again:
                check(again["pages"] == pages and again["bits"] == described["bits"],
                      "%s: saved pages %s, loaded %s" % (path, again["pages"], pages))
                for i, (a, b) in enumerate(zip(exported(saved, os.path.join(work, "again", str(n))), pngs)):
                    check(visible(rgba_pixels(a)) == visible(rgba_pixels(b)),
                          "%s page %d: the saved picture's pixels differ" % (path, i))
                if kind == "frm":
                    check(subprocess.run([convert, "info", saved], capture_output=True, text=True).stdout.split("\n")[2:]
                          == subprocess.run([convert, "info", path], capture_output=True, text=True).stdout.split("\n")[2:],
                          "%s: the saved FRM's directions and speed are the loaded one's" % path)
    print("%d pictures loaded, %d pages compared, %d failures" % (len(pictures), compared, len(failures)))
finally:
    shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if failures else 0)
