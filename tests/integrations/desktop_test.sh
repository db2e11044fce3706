#!/usr/bin/env bash
# The desktop pieces as installed: the desktop entry and thumbnailer are valid key files, the
# MIME types load into a fresh shared-mime-info database and name the sample files, the icons
# have their sizes, and the manual pages format cleanly.
# Usage: desktop_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
source_dir=$2
source "$(dirname "$0")/lib.sh"
for tool in desktop-file-validate update-mime-database xdg-mime gio xmllint man; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

prefix=$(scratch)/prefix
work=$(scratch)/work
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
"$build/bin/kestel-samples" "$work/samples" >/dev/null || fail "kestel-samples failed"
share=$prefix/share

out=$(desktop-file-validate "$share/applications/kestel.desktop" 2>&1)
expect_eq "$?:$out" "0:" "desktop-file-validate kestel.desktop"
# The thumbnailer file is a key file of the same syntax under another group name, with field
# codes of its own (%s size, %i input, %o output).
sed -e 's/^\[Thumbnailer Entry\]$/[Desktop Entry]\nType=Application\nName=Kestel thumbnailer/' \
  -e '/^Exec=/{s/%s/128/;s/%i/%f/;s/%o/out.png/}' \
  "$share/thumbnailers/kestel.thumbnailer" >"$work/kestel-thumbnailer.desktop"
out=$(desktop-file-validate "$work/kestel-thumbnailer.desktop" 2>&1)
expect_eq "$?:$out" "0:" "desktop-file-validate on the thumbnailer's keys"
expect_eq "$(grep -c '^\[Thumbnailer Entry\]$' "$share/thumbnailers/kestel.thumbnailer")" 1 \
  "the thumbnailer file has its group"
for key in TryExec Exec; do
  program=$(sed -n "s/^$key=\([^ ]*\).*/\1/p" "$share/thumbnailers/kestel.thumbnailer")
  [ -x "$prefix/bin/$program" ]
  _check $? "thumbnailer $key names an installed program ($program)"
done
# The thumbnailer's command as a file manager runs it: %s the size, %i the input, %o the output.
exec_line=$(sed -n 's/^Exec=//p' "$share/thumbnailers/kestel.thumbnailer")
for sample in anim.sti title.rix walker.spr; do
  command=${exec_line//%s/64}
  command=${command//%i/$work/samples/$sample}
  command=${command//%o/$work/$sample.thumb.png}
  out=$(PATH=$prefix/bin:$PATH sh -c "$command" 2>&1)
  _check $? "the thumbnailer's Exec line on $sample: $out"
  expect_in "$(file -b "$work/$sample.thumb.png" 2>&1)" "PNG image data, 64 x" "a 64-pixel thumbnail of $sample"
done
program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$share/applications/kestel.desktop")
[ -x "$prefix/bin/$program" ]
_check $? "desktop entry Exec names an installed program ($program)"

out=$(xmllint --noout "$share/mime/packages/kestel.xml" 2>&1)
expect_eq "$?:$out" "0:" "kestel.xml is well-formed"
schema=$(find /usr/share/xml /usr/share/mime /usr/share/shared-mime-info -name 'shared-mime-info*.xsd' 2>/dev/null | head -n 1)
if [ -n "$schema" ]; then
  out=$(xmllint --noout --schema "$schema" "$share/mime/packages/kestel.xml" 2>&1)
  _check $? "kestel.xml against $schema: $out"
else
  echo "note: no shared-mime-info schema installed; update-mime-database checks the file"
fi

# A database of the user's own, beside the system's, as a desktop session has it.
export XDG_DATA_HOME=$share XDG_DATA_DIRS=/usr/share XDG_CURRENT_DESKTOP=GNOME
out=$(update-mime-database "$share/mime" 2>&1)
expect_eq "$?:$out" "0:" "update-mime-database takes kestel.xml without complaint"
for f in $(sed -n 's/^MimeType=//p' "$share/applications/kestel.desktop" "$share/thumbnailers/kestel.thumbnailer" | tr ';' '\n' | sort -u); do
  [ -f "$share/mime/$f.xml" ] || [ -f "/usr/share/mime/$f.xml" ]
  _check $? "$f, named in a MimeType key, is a known type"
done
cp "$work/samples/anim.sti" "$work/samples/stci-by-magic.bin"
cp "$work/samples/title.rix" "$work/samples/rix-by-magic.bin"
while read -r file type; do
  expect_eq "$(xdg-mime query filetype "$work/samples/$file")" "$type" "xdg-mime query filetype $file"
done <<'TABLE'
anim.sti image/x-sti
tiles16.sti image/x-sti
stci-by-magic.bin image/x-sti
hero.frm image/x-fallout-frm
plain.frm image/x-fallout-frm
title.rix image/x-fallout-rix
rix-by-magic.bin image/x-fallout-rix
ship.r16 image/x-shadow-watch-r16
walker.spr image/x-gangsters-sprite
demo.wad application/x-doom-wad
demo.pak application/x-pak
demo.slf application/x-jagged-alliance-slf
TABLE

# By the name alone, as tools that never read the file decide (GIO's content_type_guess with no
# data): STI wins over the office template type that claims *.sti too. Both in one database, as
# the package puts them (a user's own database would win a tie anyway).
if /usr/bin/python3 -c 'import gi' 2>/dev/null; then
  system=$(scratch)
  mkdir -p "$system/mime/packages"
  cp /usr/share/mime/packages/freedesktop.org.xml "$share/mime/packages/kestel.xml" "$system/mime/packages/"
  update-mime-database "$system/mime" >/dev/null 2>&1
  while read -r name type; do
    guess=$(XDG_DATA_HOME=$(scratch) XDG_DATA_DIRS=$system /usr/bin/python3 -c 'import sys, gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio
print(Gio.content_type_guess(sys.argv[1], None)[0])' "$name" 2>&1)
    expect_eq "$guess" "$type" "GIO's guess by the name $name alone"
  done <<'TABLE'
a.sti image/x-sti
TILES.STI image/x-sti
b.frm image/x-fallout-frm
c.fr3 image/x-fallout-frm
d.rix image/x-fallout-rix
e.r16 image/x-shadow-watch-r16
TABLE
else
  echo "note: python3-gi is not installed; GIO's guess by name is not checked"
fi

for size in 16 24 32 48 64 128 256; do
  png=$share/icons/hicolor/${size}x$size/apps/kestel.png
  expect_in "$(file -b "$png" 2>&1)" "PNG image data, $size x $size, 8-bit/color RGBA" "icon ${size}x$size"
done
out=$(python3 "$source_dir/tests/integrations/icon_matches_xpm.py" "$share/icons/hicolor/32x32/apps/kestel.png" \
  "$source_dir/viewer/ui/icons/kestel.xpm" 2>&1)
_check $? "the desktop icon is the viewer's window icon: $out"
xmllint --noout "$share/icons/hicolor/scalable/apps/kestel.svg"
_check $? "the scalable icon is well-formed"

for page in Kestel Ostrak kestel-convert; do
  gz=$share/man/man1/$page.1.gz
  out=$(MANWIDTH=80 man --warnings -l "$gz" 2>&1 >/dev/null)
  expect_eq "$?:$out" "0:" "man $page formats without warnings"
done

# The manual pages stay true to the programs' own help: every command and option they name.
man_text() { LC_ALL=C MANWIDTH=400 man -l "$share/man/man1/$1.1.gz" 2>/dev/null; }
convert_man=$(man_text kestel-convert)
help=$("$prefix/bin/kestel-convert" --help 2>&1)
for command in $(sed -n 's/^  kestel-convert \([a-z][a-z-]*\).*/\1/p' <<<"$help" | grep -v -x -e COMMAND); do
  expect_in "$convert_man" "$command" "kestel-convert(1) names the command $command"
  for option in $("$prefix/bin/kestel-convert" "$command" --help 2>&1 | grep -o -e '--[a-z][a-z-]*' -e '^  -[a-zA-Z],' | tr -d , | sort -u); do
    expect_in "$convert_man" "$option" "kestel-convert(1) names $command's option $option"
  done
done
ostrak_man=$(man_text Ostrak)
for line in "Ostrak FmtPlugin Command ResFile" "OSTRAK_OEMCP" "108"; do
  expect_in "$ostrak_man" "$line" "Ostrak(1) has $line"
done
usage=$("$prefix/bin/Ostrak" 2>/dev/null)
for command in $(sed -n 's/^\(Command:\)\? *\([a-z]\) [A-Z].*/\2/p' <<<"$usage"); do
  expect_in "$ostrak_man" "       $command" "Ostrak(1) describes the command $command"
done

finish
