#!/usr/bin/env python3
"""Writes one integration file from the formats table (formats.toml beside this script).

  generate.py TABLE mime-xml OUT
  generate.py TABLE desktop TEMPLATE OUT       (@MIME_TYPES@, @KEYWORDS@ in the template)
  generate.py TABLE thumbnailer TEMPLATE OUT   (@MIME_TYPES@)
  generate.py TABLE qt-json OUT                (the Qt image plug-in's metadata)
  generate.py TABLE cpp OUT                    (formats/table.h for the programs)

The table is checked first; a fault in it stops the build with its place named.
"""
import json
import os
import re
import sys
import tomllib
from xml.sax.saxutils import quoteattr, escape

MASK = re.compile(r"\*\.[A-Za-z0-9_]+")
MIME = re.compile(r"[a-z]+/[A-Za-z0-9.+-]+")


class TableError(Exception):
    pass


def need(block, key, kind, where):
    if key not in block or not isinstance(block[key], kind):
        raise TableError(f"{where}: needs {key} ({kind.__name__})")
    return block[key]


def load(path):
    with open(path, "rb") as f:
        table = tomllib.load(f)
    unknown = set(table) - {"picture", "archive"}
    if unknown:
        raise TableError(f"unknown sections {sorted(unknown)}")
    pictures = table.get("picture", [])
    archives = table.get("archive", [])
    mimes, entries, kinds = set(), set(), set()
    for kind, blocks in (("picture", pictures), ("archive", archives)):
        for i, block in enumerate(blocks):
            where = f"[[{kind}]] {i + 1}"
            mime = need(block, "mime", str, where)
            where += f" ({mime})"
            if not MIME.fullmatch(mime) or mime in mimes:
                raise TableError(f"{where}: a MIME type named once, type/subtype")
            mimes.add(mime)
            need(block, "comment", str, where)
            for text in block.get("magic", []):
                if not isinstance(text, str) or not text:
                    raise TableError(f"{where}: magic is a list of strings")
            if "weight" in block and not (isinstance(block["weight"], int) and 0 <= block["weight"] <= 100):
                raise TableError(f"{where}: weight is 0..100")
            if kind == "archive":
                if "mime_entry" in block and not isinstance(block["mime_entry"], bool):
                    raise TableError(f"{where}: mime_entry is true or false")
                globs = need(block, "globs", list, where)
                if not globs or not all(isinstance(g, str) and MASK.fullmatch(g) for g in globs):
                    raise TableError(f"{where}: globs are masks like *.ext")
                continue
            plugin = need(block, "plugin", str, where)
            if not re.fullmatch(r"[a-z0-9_]+", plugin):
                raise TableError(f"{where}: plugin is a folder name of plugins/")
            rows = need(block, "entries", list, where)
            if not rows:
                raise TableError(f"{where}: no entries")
            for row in rows:
                number = need(row, "entry", int, where)
                for key in ("format", "type", "mask"):
                    need(row, key, str, f"{where} entry {number}")
                if not MASK.fullmatch(row["mask"]):
                    raise TableError(f"{where} entry {number}: mask is *.ext")
                if (plugin, number) in entries:
                    raise TableError(f"{where}: {plugin} entry {number} appears twice")
                entries.add((plugin, number))
                if "new" in row:
                    if not re.fullmatch(r"[a-z0-9]+(-[a-z0-9]+)*", row["new"]) or row["new"] in kinds:
                        raise TableError(f"{where} entry {number}: new kinds are unique words")
                    kinds.add(row["new"])
    return pictures, archives


def globs_of(block):
    """The type's globs in table order, each once."""
    if "globs" in block:
        return list(dict.fromkeys(block["globs"]))
    return list(dict.fromkeys(row["mask"].lower() for row in block["entries"]))


def mime_xml(pictures, archives):
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           "<!-- Game picture and archive formats that Kestel's plug-ins and archive module read,",
           "     generated from the formats table. Types that the shared database already knows",
           "     (application/x-doom-wad, application/x-pak) are not repeated here. -->",
           '<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">']
    archives = [b for b in archives if b.get("mime_entry", True)]
    for block, icon in [(b, "image-x-generic") for b in pictures] + [(b, "package-x-generic") for b in archives]:
        out.append(f"  <mime-type type={quoteattr(block['mime'])}>")
        out.append(f"    <comment>{escape(block['comment'])}</comment>")
        if "acronym" in block:
            out.append(f"    <acronym>{escape(block['acronym'])}</acronym>")
        out.append(f'    <generic-icon name="{icon}"/>')
        if block.get("magic"):
            out.append('    <magic priority="60">')
            for text in block["magic"]:
                out.append(f'      <match type="string" value={quoteattr(text)} offset="0"/>')
            out.append("    </magic>")
        weight = f' weight="{block["weight"]}"' if "weight" in block else ""
        for glob in globs_of(block):
            out.append(f"    <glob pattern={quoteattr(glob)}{weight}/>")
        out.append("  </mime-type>")
    out.append("</mime-info>")
    return "\n".join(out) + "\n"


def mime_list(pictures):
    return "".join(b["mime"] + ";" for b in pictures)


def fill(template, values):
    with open(template, encoding="utf-8") as f:
        text = f.read()
    for key, value in values.items():
        text = text.replace(f"@{key}@", value)
    if "@" in text:
        raise TableError(f"{template}: a placeholder left unfilled")
    return text


def qt_json(pictures):
    keys, mimes = [], []
    for block in pictures:
        for glob in globs_of(block):
            keys.append(glob[2:])
            mimes.append(block["mime"])
    return json.dumps({"Keys": keys, "MimeTypes": mimes}, indent=2) + "\n"


def c_string(text):
    return json.dumps(text)  # ASCII with C-compatible escapes for what a table holds


def cpp(pictures, archives):
    rows, keys, kinds = [], [], []
    archive_keys = list(dict.fromkeys(f"    {c_string(glob[2:])}," for b in archives for glob in globs_of(b)))
    for block in pictures:
        for row in block["entries"]:
            rows.append("    {%s, %d, %s, %s, %s, %s}," % (
                c_string(block["plugin"]), row["entry"], c_string(row["format"]), c_string(row["type"]),
                c_string(row["mask"]), c_string(block["mime"])))
            if "new" in row:
                kinds.append("    {%s, %s, %d}," % (c_string(row["new"]), c_string(row["mask"]), row["entry"]))
        keys += [f"    {c_string(glob[2:])}," for glob in globs_of(block)]
    magic = list(dict.fromkeys(f"    {c_string(m)}," for b in pictures for m in b.get("magic", [])))
    return "\n".join([
        "// Generated from the formats table (formats/formats.toml) by formats/generate.py: edit the table.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "namespace kestel::formats {",
        "",
        "// A GetFormatInfo entry of a picture plug-in, as the plug-in reports it.",
        "struct PictureEntry {",
        "  const char* plugin;  // Formats/<plugin>",
        "  int32_t entry;",
        "  const char* format;  // FormatName",
        "  const char* type;    // TypeName",
        "  const char* mask;    // Mask",
        "  const char* mime;",
        "};",
        "",
        "inline constexpr PictureEntry kPictureEntries[] = {",
        *rows,
        "};",
        "",
        "// A kind `kestel-convert new` creates: an empty picture of the plug-in entry with that mask.",
        "struct NewKind {",
        "  const char* name;",
        "  const char* mask;",
        "  int32_t entry;",
        "};",
        "",
        "inline constexpr NewKind kNewKinds[] = {",
        *kinds,
        "};",
        "",
        "// File name suffixes of the picture types, lower case, each once: the Qt plug-in's keys.",
        "inline constexpr const char* kPictureKeys[] = {",
        *keys,
        "};",
        "",
        "// Strings at offset 0 that name a picture type whatever the file is called.",
        "inline constexpr const char* kPictureMagic[] = {",
        *magic,
        "};",
        "",
        "// File name suffixes of the archive types, lower case, each once: the names a file list",
        "// offers to walk into (the archive modules decide whether it is one).",
        "inline constexpr const char* kArchiveKeys[] = {",
        *archive_keys,
        "};",
        "",
        "}  // namespace kestel::formats",
        "",
    ])


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    table, what, *rest = argv[1:]
    try:
        pictures, archives = load(table)
        if what == "mime-xml" and len(rest) == 1:
            text = mime_xml(pictures, archives)
        elif what == "desktop" and len(rest) == 2:
            keywords = [b.get("keyword", b.get("acronym")) for b in pictures]
            text = fill(rest[0], {"MIME_TYPES": mime_list(pictures),
                                  "KEYWORDS": "".join(k + ";" for k in keywords if k)})
        elif what == "thumbnailer" and len(rest) == 2:
            text = fill(rest[0], {"MIME_TYPES": mime_list(pictures)})
        elif what == "qt-json" and len(rest) == 1:
            text = qt_json(pictures)
        elif what == "cpp" and len(rest) == 1:
            text = cpp(pictures, archives)
        else:
            sys.exit(__doc__)
    except (TableError, tomllib.TOMLDecodeError, OSError) as e:
        sys.exit(f"{table}: {e}")
    out = rest[-1]
    # Rewritten only when it changes, so that what includes it is not rebuilt for nothing.
    try:
        with open(out, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out + ".new", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(out + ".new", out)


if __name__ == "__main__":
    main(sys.argv)
