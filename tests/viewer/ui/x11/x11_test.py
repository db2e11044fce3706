#!/usr/bin/env python3
"""The built viewer in a real X server under a window manager, driven as a user drives it.

Starts its own Xvfb (the display number it picks itself) and openbox, then runs each case
against a fresh copy of the program's folder (the program, a link to its plug-ins and a
settings file of the case's own), typing with xdotool and reading window titles, the
clipboard (xclip), the screen (import) and files on disk. A failed case leaves a screenshot
in the output folder.

Usage: x11_test.py --bin BIN_DIR --out OUT_DIR [CASE...]
       x11_test.py --bin BIN_DIR --out OUT_DIR --screenshots PICTURE --docs DOCS_DIR
Exit status: 0 all passed, 1 a case failed, 77 a tool is missing (the test is skipped).
"""

import argparse
import json
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import zlib

TOOLS = ["Xvfb", "openbox", "xdotool", "xclip", "xprop", "import"]


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


# Limits are for failures only: a loaded machine (two test runs side by side) may take many
# seconds to show a window, and a wait ends as soon as what it awaits is there.
WAIT = 60.0


def wait_for(pred, what, timeout=WAIT, step=0.05, events=None):
    """pred's first truthy value within timeout, else a Failure naming what was awaited.
    With events (a Display), it is asked again whenever the windows on the screen change,
    and at least once a second."""
    end = time.monotonic() + timeout
    while True:
        got = pred()
        if got:
            return got
        left = end - time.monotonic()
        if left <= 0:
            raise Failure("timed out waiting for " + what)
        if events:
            events.wait_event(min(left, 1.0))
        else:
            time.sleep(step)


# --- small writers for the fixtures -------------------------------------------------------

PAGE_RGB = (34, 180, 90)  # a colour nothing else on the screen has


def sti8(pages, key=(255, 0, 255), index=200):
    """An 8-bit STI: header, palette (entry 0 the key, then a grey ramp with PAGE_RGB at
    `index`), page table, pages. pages: (width, height) pairs; every pixel is of `index`."""
    data = b""
    spans = []
    for w, h in pages:
        start = len(data)
        for _ in range(h):
            left = w
            while left > 0:
                n = min(left, 127)
                data += bytes([n]) + bytes([index]) * n
                left -= n
            data += b"\0"
        spans.append((start, len(data) - start))
    header = bytearray(64)
    header[0:4] = b"STCI"
    header[16] = 40
    struct.pack_into("<IH", header, 24, 256, len(pages))
    palette = bytearray(768)
    palette[0:3] = bytes(key)
    for i in range(1, 256):
        palette[3 * i:3 * i + 3] = bytes([i, i, i])
    palette[3 * index:3 * index + 3] = bytes(PAGE_RGB)
    table = b"".join(struct.pack("<IIhhHH", s, n, 0, 0, h, w)
                     for (s, n), (w, h) in zip(spans, pages))
    return bytes(header) + bytes(palette) + table + data


def png(width, height, rgb):
    """A truecolour PNG of one colour."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    row = b"\0" + bytes(rgb) * width
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


def png_size(data):
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "the clipboard holds no PNG")
    return struct.unpack(">II", data[16:24])


# --- the X server --------------------------------------------------------------------------

class Display:
    def __init__(self, out):
        self.out = out
        self.procs = []
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
             "-noreset"], pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as f:
            while not number.endswith(b"\n"):
                c = f.read(1)
                if not c:
                    raise Failure("Xvfb did not start")
                number += c
        self.name = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.name)
        for k in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"):
            self.env.pop(k, None)
        home = tempfile.mkdtemp(prefix="home-", dir=out)
        self.env["HOME"] = home
        self.env["XDG_CONFIG_HOME"] = os.path.join(home, ".config")
        self.env["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="run-", dir=out)
        self.wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        wait_for(lambda: self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
                 .find("window id") >= 0, "the window manager")
        # The window manager's list of windows and its focus, as events: xprop prints a line
        # each time either changes.
        self.spy = subprocess.Popen(["xprop", "-root", "-spy", "_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW"],
                                    env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.procs.append(self.spy)

    def wait_event(self, seconds):
        """Returns once a window comes, goes or takes the focus, or after seconds."""
        ready, _, _ = select.select([self.spy.stdout], [], [], seconds)
        if ready:
            os.read(self.spy.stdout.fileno(), 65536)

    def run(self, argv, check=True, data=None, binary=False):
        p = subprocess.run(argv, env=self.env, input=data, capture_output=True, timeout=WAIT)
        if check and p.returncode != 0:
            raise Failure("%s failed: %s" % (" ".join(argv), p.stderr.decode(errors="replace")))
        return p.stdout if binary else p.stdout.decode(errors="replace")

    def xdotool(self, *args, check=True):
        return self.run(["xdotool"] + list(args), check=check).strip()

    def find(self, title, pid=None):
        """Visible windows whose whole title matches the regular expression."""
        argv = ["search", "--onlyvisible"] + (["--pid", str(pid)] if pid else []) + ["--name", title]
        # The search also matches parts of titles and names other than the title: keep only
        # windows whose title matches in whole.
        return [w for w in self.xdotool(*argv, check=False).split()
                if re.fullmatch(title, self.xdotool("getwindowname", w, check=False))]

    def screenshot(self, path):
        self.run(["import", "-window", "root", path], check=False)

    def close(self):
        for p in self.procs + [self.wm, self.xvfb]:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()


# --- the program ---------------------------------------------------------------------------

class Viewer:
    """One run of the program from a folder of the case's own, with its own settings."""

    def __init__(self, display, bin_dir, case_dir, settings):
        self.d = display
        self.dir = case_dir
        self.work = os.path.join(case_dir, "work")
        os.makedirs(self.work)
        prog = os.path.join(case_dir, "prog")
        os.makedirs(prog)
        self.exe = os.path.join(prog, "Kestel")
        try:
            os.link(os.path.join(bin_dir, "Kestel"), self.exe)
        except OSError:
            shutil.copy2(os.path.join(bin_dir, "Kestel"), self.exe)
        os.symlink(os.path.join(bin_dir, "Formats"), os.path.join(prog, "Formats"))
        # The archive modules beside it, as installed.
        for name in ("resource.so", "resource.ini", "falldat.so"):
            if os.path.exists(os.path.join(bin_dir, name)):
                os.symlink(os.path.join(bin_dir, name), os.path.join(prog, name))
        self.ini = os.path.join(prog, "Kestel.ini")
        base = {"Path": self.work, "Left": 0, "Top": 0, "Width": 640, "Height": 480}
        base.update(settings)
        with open(self.ini, "w") as f:
            f.write("[Main]\n" + "".join("%s=%s\n" % kv for kv in base.items()))
        self.proc = None
        self.window = None
        self.log = open(os.path.join(case_dir, "viewer.log"), "wb")

    def put(self, name, data):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def start(self, *args, title="Kestelia"):
        env = dict(self.d.env, QT_QPA_PLATFORM="xcb")
        # Leaks at exit belong to the offscreen tests; here a sanitizer error still aborts.
        env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        self.proc = subprocess.Popen([self.exe, *args], cwd=self.work, env=env, stdout=self.log,
                                     stderr=self.log)
        self.window = wait_for(lambda: (self.d.find(title, self.proc.pid) or [None])[0],
                               "the main window", timeout=2 * WAIT, events=self.d)
        self.activate(self.window)

    def activate(self, window):
        self.d.xdotool("windowactivate", "--sync", window, check=False)
        wait_for(lambda: self.d.xdotool("getactivewindow", check=False) == window,
                 "window %s to take the focus" % window, events=self.d)

    def key(self, *keys):
        for k in keys:
            self.d.xdotool("key", "--delay", "30", k)

    def title(self, window=None):
        return self.d.xdotool("getwindowname", window or self.window, check=False)

    def wait_title(self, pattern, timeout=WAIT):
        return wait_for(lambda: re.fullmatch(pattern, self.title()) and self.title(),
                        "the caption %r (it reads %r)" % (pattern, self.title()), timeout)

    def dialog(self, title, timeout=WAIT, besides=()):
        """The dialog of that title (other than the windows besides), once it is up, focused."""
        w = wait_for(lambda: ([w for w in self.d.find(title, self.proc.pid) if w not in besides]
                              or [None])[0], "the window %r" % title, timeout, events=self.d)
        self.activate(w)
        return w

    def running(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout=WAIT):
        wait_for(lambda: not self.running(), "the program to end", timeout)
        check(self.proc.returncode == 0, "the program ended with status %d" % self.proc.returncode)

    def page_box(self):
        """The page on screen (x, y, width, height) in window pixels: the pixels of the
        fixtures' page colour, found in a capture of the main window."""
        raw = self.d.run(["import", "-window", self.window, "-depth", "8", "ppm:-"], binary=True)
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", raw)
        check(m, "no capture of the window")
        w, h = int(m.group(1)), int(m.group(2))
        pix = raw[m.end():]
        xs, ys = [], []
        grey = bytes(PAGE_RGB)
        for y in range(h):
            row = pix[3 * w * y:3 * w * (y + 1)]
            at = row.find(grey)
            while at >= 0:
                if at % 3 == 0:
                    xs.append(at // 3)
                    ys.append(y)
                at = row.find(grey, at + 1)
        if not xs:
            return None
        return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1

    def stop(self):
        if self.proc and self.running():
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def pages_of(bin_dir, path):
    """Page sizes as the plug-in reads them from the file on disk."""
    out = subprocess.run([os.path.join(bin_dir, "kestel-convert"), "info", "--json", path],
                         capture_output=True, timeout=30)
    check(out.returncode == 0, "kestel-convert info failed: " + out.stderr.decode(errors="replace"))
    info = json.loads(out.stdout.decode().splitlines()[0])
    return ["%dx%d" % (p["width"], p["height"]) for p in info["pages"]]


# --- the cases -----------------------------------------------------------------------------

CASES = {}


def case(fn):
    CASES[fn.__name__] = fn
    return fn


THREE = [(4, 3), (5, 2), (6, 1)]


@case
def browse_step_and_page(v, bin_dir):
    """At start the file list has the keys: Home, then Space opens the first picture; Space
    steps on, over a FIFO named like a picture (an error at once, not a freeze); Ctrl+Space
    pages; a click on the page leaves the keys with the list; Ctrl+Insert copies the page."""
    v.put("a.sti", sti8(THREE))
    v.put("b.sti", sti8([(7, 2)]))
    os.mkfifo(os.path.join(v.work, "c.sti"))
    v.put("d.sti", sti8([(3, 3)]))
    v.start()
    v.key("Home", "space")
    v.wait_title(r"Kestel - a\.sti \(4x3x8bit\)")
    v.key("ctrl+space")
    v.wait_title(r"Kestel - a\.sti \(5x2x8bit\)")
    v.key("ctrl+space", "ctrl+space")
    v.wait_title(r"Kestel - a\.sti \(4x3x8bit\)")  # wrapped round

    # Inspecting a pixel, then browsing on with the keys.
    box = wait_for(v.page_box, "the page on screen")
    v.d.xdotool("mousemove", "--window", v.window, str(box[0]), str(box[1] + 1))
    v.d.xdotool("mousedown", "1")
    v.wait_title(r"XY:\(0,1\) - RGB\(34,180,90\) - RGBHEX\(22,B4,5A\)")
    v.d.xdotool("mouseup", "1")
    v.d.xdotool("mousemove", "--window", v.window, str(box[0] + 2), str(box[1] + 2))
    v.wait_title(r"Kestel - a\.sti \(4x3x8bit\)")

    v.key("ctrl+Insert")
    got = wait_for(lambda: png_size(v.d.run(["xclip", "-selection", "clipboard", "-t", "image/png",
                                             "-o"], binary=True, check=False) or b"\0" * 24)
                   if b"image/png" in v.d.run(["xclip", "-selection", "clipboard", "-t", "TARGETS",
                                                "-o"], binary=True, check=False) else None,
                   "the page on the clipboard")
    check(got == (4, 3), "the clipboard holds a %dx%d bitmap" % got)

    v.key("space")
    v.wait_title(r"Kestel - b\.sti \(7x2x8bit\)")
    v.key("space")  # onto the FIFO
    box = v.dialog("Kestel error")
    v.key("Return")
    wait_for(lambda: not v.d.find("Kestel error", v.proc.pid), "the error box to close", events=v.d)
    v.activate(v.window)
    v.key("space")
    v.wait_title(r"Kestel - d\.sti \(3x3x8bit\)")
    v.key("Escape")
    v.wait_exit()


@case
def zoom_keys_change_the_shown_size(v, bin_dir):
    """Ctrl+Plus, Ctrl+Minus and Ctrl+0 change the size the page is shown at on screen; the
    zoom stays when stepping to the next picture."""
    v.put("a.sti", sti8([(4, 3)]))
    v.put("b.sti", sti8([(5, 2)]))
    v.start()
    v.key("Home", "space")
    v.wait_title(r"Kestel - a\.sti \(4x3x8bit\)")
    size = lambda: (v.page_box() or (0, 0, 0, 0))[2:]
    wait_for(lambda: size() == (4, 3), "the page at 1:1 (%s)" % (size(),))
    v.key("ctrl+plus", "ctrl+plus", "ctrl+plus")
    wait_for(lambda: size() == (16, 12), "the page at 4x (%s)" % (size(),))
    v.key("ctrl+minus")
    wait_for(lambda: size() == (12, 9), "the page at 3x (%s)" % (size(),))
    v.key("space")
    v.wait_title(r"Kestel - b\.sti \(5x2x8bit\)")
    wait_for(lambda: size() == (15, 6), "the next picture at 3x (%s)" % (size(),))
    v.key("ctrl+0")
    wait_for(lambda: size() == (5, 2), "the page at 1:1 again (%s)" % (size(),))
    v.key("Escape")
    v.wait_exit()


def paste_and_escape(v):
    """Opens three.sti, pastes a 6x5 bitmap from the clipboard, OK, then Escape: the prompt."""
    path = v.put("three.sti", sti8(THREE))
    bitmap = os.path.join(v.dir, "paste.png")
    with open(bitmap, "wb") as f:
        f.write(png(6, 5, (90, 90, 90)))
    clip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i",
                             bitmap], env=v.d.env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        v.start()
        v.key("Home", "space")
        v.wait_title(r"Kestel - three\.sti \(4x3x8bit\)")
        v.key("shift+Insert")
        v.dialog("Insert page")
        v.wait_title(r"Kestel - Clipboard \(6x5x\d+bit\)")
        v.key("Return")  # OK
        wait_for(lambda: not v.d.find("Insert page", v.proc.pid), "the Insert page dialog to close", events=v.d)
        v.activate(v.window)
        v.wait_title(r"Kestel - three\.sti \(6x5x8bit\)")
        v.key("Escape")
        v.dialog("Kestel warning")
    finally:
        clip.terminate()
    return path


@case
def unsaved_insert_yes_saves(v, bin_dir):
    """Escape after an insert asks; Yes opens the save dialog in the picture's own folder, and
    the file saved there holds the new page when the plug-in reads it again."""
    path = paste_and_escape(v)
    v.key("y")
    save = v.dialog("Save As")
    v.key("Return")  # the offered name: the picture itself, in its folder
    v.dialog("Save As", besides=[save])  # the question whether to replace it
    v.key("y")
    v.wait_exit()
    check(pages_of(bin_dir, path) == ["6x5", "4x3", "5x2", "6x1"],
          "saved pages: %s" % pages_of(bin_dir, path))


@case
def unsaved_insert_no_discards(v, bin_dir):
    """No leaves the file as it was and ends the program."""
    path = paste_and_escape(v)
    before = sti8(THREE)
    v.key("n")
    v.wait_exit()
    with open(path, "rb") as f:
        check(f.read() == before, "the file was changed")


@case
def unsaved_insert_cancel_keeps_running(v, bin_dir):
    """Cancel keeps the program and the edit; a second Escape asks again."""
    paste_and_escape(v)
    v.key("Escape")  # the question's Cancel
    wait_for(lambda: not v.d.find("Kestel warning", v.proc.pid), "the question to close", events=v.d)
    time.sleep(0.5)
    check(v.running(), "the program ended")
    v.activate(v.window)
    v.wait_title(r"Kestel - three\.sti \(6x5x8bit\)")
    v.key("Escape")
    v.dialog("Kestel warning")
    v.key("n")
    v.wait_exit()


@case
def open_dialog_leaves_no_completion_list(v, bin_dir):
    """Ctrl+O, a name typed so that the name field's completion list comes up, Enter: the
    picture opens, and no window of the program is left on screen but the main one."""
    v.put("alpha.sti", sti8([(4, 3)]))
    v.put("alpine.sti", sti8([(5, 2)]))
    v.start()
    # Windows on the screen itself: the window manager's frames and unmanaged pop-ups.
    shown = lambda: set(v.d.xdotool("search", "--onlyvisible", "--maxdepth", "1", "--name", ".*",
                                    check=False).split())
    before, titled = shown(), v.d.find(".+", v.proc.pid)
    v.key("ctrl+o")
    v.dialog(".+", besides=titled)
    with_dialog = shown()
    v.d.xdotool("type", "--delay", "60", "alp")
    wait_for(lambda: shown() - with_dialog, "the completion list")
    v.d.xdotool("type", "--delay", "60", "ha.sti")
    v.key("Return")
    v.wait_title(r"Kestel - .*/alpha\.sti \(4x3x8bit\)")  # opened by path: shown whole
    time.sleep(0.5)
    left = shown() - before
    check(not left, "windows left on screen: %s" % ", ".join(
        "%s %r" % (w, v.d.xdotool("getwindowname", w, check=False)) for w in sorted(left)))


def frm(frames, fps=10):
    """A one-direction FRM of 8-bit frames (width, height, index), big-endian as the game's."""
    data = b""
    for w, h, index in frames:
        data += struct.pack(">HHIhh", w, h, w * h, 0, 0) + bytes([index]) * (w * h)
    header = struct.pack(">IHHH", 4, fps, 0, len(frames)) + bytes(12) + bytes(12)
    header += struct.pack(">6I", *([0] * 6)) + struct.pack(">I", len(data))
    return header + data


def dat2(members):
    """A Fallout 2 DAT of stored members: data, the directory, the footer."""
    data, directory = b"", struct.pack("<I", len(members))
    for name, body in members:
        raw = name.encode()
        directory += struct.pack("<I", len(raw)) + raw + struct.pack("<BIII", 0, len(body), len(body), len(data))
        data += body
    return data + directory + struct.pack("<II", len(directory), len(data) + len(directory) + 8)


@case
def archives_walked_into(v, bin_dir):
    """The samples' WAD entered from the file list, Space onto a picture member (the caption
    names archive and member), a member copied out as Ostrak extracts it, Escape; then a DAT
    named at start-up, its FRMs stepped through and paged."""
    subprocess.run([os.path.join(bin_dir, "kestel-samples"), v.work], check=True, stdout=subprocess.DEVNULL)
    v.start()
    # "..", anim.sti, demo.pak, demo.slf, demo.wad: the archive is the fifth entry.
    v.key("Home", "Down", "Down", "Down", "Down", "Return")
    v.key("space")  # the members in the list's order: ANIM.STI first
    v.wait_title(r"Kestel - demo\.wad/ANIM\.STI \(48x40x8bit\)")
    v.key("space")
    v.wait_title(r"Kestel - demo\.wad/HERO\.FRM \(\d+x\d+x8bit\)")

    out = os.path.join(v.dir, "copied")
    os.makedirs(out)
    v.key("ctrl+e")
    v.dialog("Extract to folder")
    v.d.xdotool("type", "--delay", "20", out)
    v.key("Return")
    got = os.path.join(out, "HERO.FRM")
    wait_for(lambda: os.path.exists(got), "the member copied out")
    ostrak = os.path.join(v.dir, "ostrak")
    os.makedirs(ostrak)
    subprocess.run([os.path.join(bin_dir, "Ostrak"), os.path.join(bin_dir, "resource.so"), "x",
                    os.path.join(v.work, "demo.wad"), "HERO.FRM"], cwd=ostrak, check=True,
                   stdout=subprocess.DEVNULL)
    with open(got, "rb") as a, open(os.path.join(ostrak, "HERO.FRM"), "rb") as b:
        check(a.read() == b.read(), "the copied member holds what Ostrak extracts")
    v.activate(v.window)
    v.key("Escape")
    v.wait_exit()

    v.put("game.dat", dat2([("art\\critters\\walk.frm", frm([(5, 4, 1), (6, 3, 2)])),
                             ("art\\critters\\run.frm", frm([(7, 2, 3)]))]))
    v.start(os.path.join(v.work, "game.dat"))
    v.key("Down", "Return")  # art
    v.key("Down", "Return")  # critters
    v.key("space")
    v.wait_title(r"Kestel - game\.dat/art/critters/run\.frm \(7x2x8bit\)")
    v.key("space")
    v.wait_title(r"Kestel - game\.dat/art/critters/walk\.frm \(5x4x8bit\)")
    v.key("ctrl+space")
    v.wait_title(r"Kestel - game\.dat/art/critters/walk\.frm \(6x3x8bit\)")
    v.key("Escape")
    v.wait_exit()


def take_screenshots(display, bin_dir, out, picture, docs):
    """The pictures of docs/: the main window on picture at 4x, and the Insert page dialog."""
    v = Viewer(display, bin_dir, os.path.join(out, "screenshots"), {"Width": 560, "Height": 330})
    try:
        with open(picture, "rb") as f:
            name = os.path.basename(picture)
            v.put(name, f.read())
        bitmap = os.path.join(v.dir, "paste.png")
        with open(bitmap, "wb") as f:
            f.write(png(24, 16, (200, 120, 40)))
        v.start()
        v.key("Home", "space")
        v.wait_title(r"Kestel - %s \(.*\)" % re.escape(name))
        v.key("ctrl+plus", "ctrl+plus", "ctrl+plus")
        time.sleep(1)
        display.run(["import", "-window", v.window, os.path.join(docs, "screenshot.png")])
        clip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", "image/png",
                                 "-i", bitmap], env=display.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            v.key("shift+Insert")
            dialog = v.dialog("Insert page")
            time.sleep(1)
            display.run(["import", "-window", dialog, os.path.join(docs, "insert-page.png")])
        finally:
            clip.terminate()
    finally:
        v.stop()
    # Inside the samples' WAD, on one of its pictures.
    v = Viewer(display, bin_dir, os.path.join(out, "screenshots-archive"), {"Width": 560, "Height": 330})
    try:
        subprocess.run([os.path.join(bin_dir, "kestel-samples"), v.work], check=True, stdout=subprocess.DEVNULL)
        v.start(os.path.join(v.work, "demo.wad", "ANIM.STI"), title="Kestel.*")
        v.wait_title(r"Kestel - demo\.wad/ANIM\.STI \(.*\)")
        v.key("ctrl+plus", "ctrl+plus")
        time.sleep(1)
        display.run(["import", "-window", v.window, os.path.join(docs, "archive.png")])
    finally:
        v.stop()


# --- running -------------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--screenshots", metavar="PICTURE",
                    help="instead of testing, picture the program on PICTURE into --docs")
    ap.add_argument("--docs")
    ap.add_argument("cases", nargs="*")
    args = ap.parse_args()
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        print("SKIP: missing " + ", ".join(missing))
        return 77
    names = args.cases or list(CASES)
    out = os.path.abspath(args.out)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    display = Display(out)
    if args.screenshots:
        try:
            take_screenshots(display, os.path.abspath(args.bin), out, args.screenshots,
                             os.path.abspath(args.docs))
        finally:
            display.close()
        return 0
    failed = []
    try:
        for name in names:
            case_dir = os.path.join(out, name)
            os.makedirs(case_dir)
            v = Viewer(display, os.path.abspath(args.bin), case_dir, {})
            began = time.monotonic()
            try:
                CASES[name](v, os.path.abspath(args.bin))
                print("PASS %s (%.1f s)" % (name, time.monotonic() - began), flush=True)
            except Exception as e:  # noqa: BLE001 - every failure is reported the same way
                shot = os.path.join(out, name + ".png")
                display.screenshot(shot)
                failed.append(name)
                print("FAIL %s: %s\n  screenshot %s, log %s" % (name, e, shot,
                      os.path.join(case_dir, "viewer.log")), flush=True)
                if not isinstance(e, Failure):
                    traceback.print_exc()
            finally:
                v.stop()
    finally:
        display.close()
    print("%d of %d cases passed" % (len(names) - len(failed), len(names)))
    return 1 if failed else 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
