#!/usr/bin/env python3
"""Writes far2l's custom.ini sections for the archive formats of resource.ini, so that the two
stay one list: python3 make_custom_ini.py ../../archive/resource/resource.ini > custom.ini

Each section lists through "Ostrak resource.so l", reads the listing by fixed columns and
extracts with (x) or without (e) paths from a list file.
"""
import configparser
import re
import sys

RULE = "-" * 79
# A blank, the name in 58 columns, the size in 10 (Ostrak's listing); '_' is no field code.
FORMAT = "_" + "n" * 58 + "z" * 10
HEADER = """\
; far2l's archive plug-in (multiarc) reading game archives through Kestel's extractor Ostrak and
; its archive module resource.so. Copy this file to ~/.config/far2l/plugins/multiarc/custom.ini
; (or append its sections to the one there); with far2l -u DIR it is
; DIR/.config/plugins/multiarc/custom.ini. Ostrak must be on PATH (the package links it into
; /usr/bin); it finds resource.so beside itself.
;
; Written by make_custom_ini.py from resource.ini: one section per format. The listing is read
; by fixed columns (far2l in Debian is built without regular expressions): a blank, the name in
; 58 columns, the size in 10. Start and End are the listing's two rule lines, compared whole.
; Names longer than 58 bytes or with characters outside ASCII shift the columns and are listed
; wrongly. A listing that Ostrak ends with an error (the file is not of this format after all)
; opens nothing.
"""


def id_position(description):
    """Offset of the identification bytes in the file, or None where it is not fixed."""
    where = description.get("HeaderPos", "Top").strip()
    if where.lower() == "top":
        base = 0
    elif re.fullmatch(r"\d+", where):
        base = int(where)
    else:
        return None
    offset = 0
    for code, width in re.findall(r"(FP|FL|[A-Z])(\d+)", description.get("Header", "")):
        if code == "I":
            return base + offset
        offset += int(width)
    return None


def section(name, description):
    lines = [f"[Kestel {name}]", f"TypeName={description.get('TypeName', name)} (Kestel)"]
    ident = description.get("ID", "").split()
    # far2l compares bytes exactly: an ID is kept up to its first wildcard.
    if "??" in ident:
        ident = ident[: ident.index("??")]
    position = id_position(description)
    if ident:
        lines.append("ID=" + " ".join(b.upper() for b in ident))
        if position is not None:
            lines.append(f"IDPos={position}")
            lines.append("IDOnly=1")
    lines += [
        f"Extension={description.get('Extension', '')}",
        "ToolNotFound=Please install Kestel: its Ostrak lists and extracts this archive",
        "List=Ostrak resource.so l %%AQ",
        "Errorlevel=1",
        f"Start={RULE}",
        f"End={RULE}",
        f"Format0={FORMAT}",
        "Extract=Ostrak resource.so x %%AQ @%%LQ",
        "ExtractWithoutPath=Ostrak resource.so e %%AQ @%%LQ",
    ]
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    ini = configparser.RawConfigParser(delimiters=("=",), comment_prefixes=(";",), interpolation=None, strict=False)
    ini.optionxform = str
    with open(sys.argv[1], encoding="utf-8") as f:
        ini.read_file(f)
    sys.stdout.write(HEADER + "".join("\n" + section(name, ini[name]) for name in ini.sections()))


if __name__ == "__main__":
    main()
