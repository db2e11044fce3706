#!/usr/bin/env python3
"""The far2l sections read as far2l's archive plug-in reads them without regular expressions:
each section matches a format of resource.ini, its List command run on a sample archive gives
lines between Start and End (compared whole) that its fixed-column Format0 turns into the
member names and sizes, and its two extract commands, given a list file of those names, write
the members with those sizes.

Usage: far2l_custom_test.py BUILD_DIR SOURCE_DIR
"""
import configparser
import re
import os
import shlex
import subprocess
import sys
import tempfile

build, source = sys.argv[1:3]
scratch = tempfile.TemporaryDirectory()
prefix = os.path.join(scratch.name, "prefix")
samples = os.path.join(scratch.name, "samples")
subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
subprocess.run([os.path.join(build, "bin", "kestel-samples"), samples], check=True, stdout=subprocess.DEVNULL)
failures = []
passed = 0


def check(ok, what):
    global passed
    if ok:
        passed += 1
    else:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def read_ini(path):
    # Keys keep their case and values their blanks, as far2l's key-file reader gives them.
    ini = configparser.RawConfigParser(delimiters=("=",), comment_prefixes=(";",), strict=True,
                                       interpolation=None)
    ini.optionxform = str
    with open(path, encoding="utf-8") as f:
        ini.read_file(f)
    return ini


def expand(command, archive, list_file=None):
    # %%AQ and %%LQ: quoted where the name has a blank.
    def q(name):
        return f'"{name}"' if " " in name else name
    command = command.replace("%%AQ", q(archive))
    if list_file:
        command = command.replace("%%LQ", q(list_file))
    return command


def run(command, cwd):
    env = dict(os.environ, PATH=os.path.join(prefix, "bin") + os.pathsep + os.environ["PATH"])
    return subprocess.run(command, shell=True, cwd=cwd, env=env, capture_output=True)


def parse_plain(fmt, line):
    """Fixed columns, one format character per byte of the line; n name, z size, others skip."""
    name, size = "", 0
    for f, c in zip(fmt, line):
        if f == "n":
            name += chr(c)
        elif f == "z" and chr(c).isdigit():
            size = size * 10 + int(chr(c))
    return name.rstrip(" \t"), size


def listing(section, archive, cwd):
    out = run(expand(section["List"], archive), cwd)
    check(out.returncode == 0, f"{section.name}: List exits 0 (got {out.returncode})")
    lines = out.stdout.replace(b"\r", b"").split(b"\n")
    start, end = section["Start"].encode(), section["End"].encode()
    check(start in lines, f"{section.name}: the listing has a line equal to Start")
    members, inside = [], False
    for line in lines:
        if not inside:
            inside = line == start
            continue
        if line == end:
            return members
        members.append(parse_plain(section["Format0"], line))
    check(False, f"{section.name}: the listing has a line equal to End after Start")
    return members


custom_path = os.path.join(source, "integrations/far2l/custom.ini")
resource_path = os.path.join(source, "archive/resource/resource.ini")
made = subprocess.run([sys.executable, os.path.join(source, "integrations/far2l/make_custom_ini.py"), resource_path],
                      capture_output=True, text=True)
with open(custom_path, encoding="utf-8") as f:
    check(made.returncode == 0 and made.stdout == f.read(),
          "custom.ini is what make_custom_ini.py writes from resource.ini (run it again after changing resource.ini)")
custom = read_ini(custom_path)
resource = read_ini(resource_path)
check({s[len("Kestel "):] for s in custom.sections()} == set(resource.sections()),
      "custom.ini has one section per resource.ini format")
for name in custom.sections():
    fmt = custom[name].get("Format0", "")
    check(len(fmt) < 256 and set(fmt) <= set("_nz"), f"{name}: Format0 is plain columns")

def recognised_by(path):
    """The first section far2l's custom format takes the file by: an ID at its place (IDOnly:
    that alone), else the extension too."""
    data = open(path, "rb").read()
    for name in custom.sections():
        sec = custom[name]
        ids = [(bytes.fromhex(sec[k]), int(sec.get(k + "Pos", "-1")))
               for k in sec if re.fullmatch(r"ID\d*", k)]
        if ids:
            if not any(data[p:p + len(i)] == i if p >= 0 else i in data for i, p in ids):
                continue
            if sec.get("IDOnly") == "1":
                return name
        if os.path.splitext(path)[1][1:].lower() == sec.get("Extension", "").lower():
            return name
    return None


for sample, section_name in [("demo.wad", "Kestel PWAD"), ("demo.pak", "Kestel PAK"), ("demo.slf", "Kestel SLF")]:
    section = custom[section_name]
    archive = os.path.join(samples, sample)
    check(recognised_by(archive) == section_name, f"{sample} is taken by {section_name}, not {recognised_by(archive)}")
    with tempfile.TemporaryDirectory() as work:
        members = listing(section, archive, work)
        check(len(members) >= 2 and all(n and z > 0 for n, z in members),
              f"{section_name}: names and sizes read from {sample}: {members}")
        list_file = os.path.join(work, "list.txt")
        with open(list_file, "w", encoding="utf-8") as f:
            f.write("".join(n + "\n" for n, _ in members))
        for command, tree in (("ExtractWithoutPath", False), ("Extract", True)):
            out_dir = os.path.join(work, command)
            os.mkdir(out_dir)
            out = run(expand(section[command], archive, list_file), out_dir)
            check(out.returncode == 0, f"{section_name} {command}: exit 0 (got {out.returncode}: {out.stdout!r})")
            for n, z in members:
                path = os.path.join(out_dir, n.replace("\\", "/") if tree else n.replace("\\", "/").rsplit("/", 1)[-1])
                check(os.path.isfile(path) and os.path.getsize(path) == z,
                      f"{section_name} {command}: {n} written with {z} bytes")

print(f"{passed} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
