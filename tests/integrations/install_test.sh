#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs each installed program through its link in
# bin/ from an unrelated folder, as a user would after `cmake --install`.
# Usage: install_test.sh BUILD_DIR
set -uo pipefail
build=$1
source "$(dirname "$0")/lib.sh"

prefix=$(scratch)/prefix
work=$(scratch)/work
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
"$build/bin/kestel-samples" "$work/samples" >/dev/null || fail "kestel-samples failed"
cd "$work"

for program in Kestel Ostrak kestel-convert; do
  [ -L "$prefix/bin/$program" ] && [ -x "$prefix/lib/kestel/$program" ] ||
    fail "$program: no link in bin/ to the private folder"
done
# Every plug-in and module the build made, with the description files beside them.
for built in "$build"/bin/*.so "$build"/bin/*.ini "$build"/bin/Formats/*.so; do
  file=${built#"$build"/bin/}
  [ "$file" = Kestel.ini ] && continue
  [ -f "$prefix/lib/kestel/$file" ] || fail "not installed: lib/kestel/$file"
done
[ -f "$prefix/lib/kestel/Formats/jagimg.so" ] && [ -f "$prefix/lib/kestel/resource.ini" ] ||
  fail "the plug-ins and the module's description are not installed"

out=$("$prefix/bin/kestel-convert" info samples/anim.sti) || fail "kestel-convert info failed: $out"
expect_in "$out" "jagimg.so" "kestel-convert info names the plug-in"
expect_in "$out" "pages    4" "kestel-convert info reads the pages"

# A bare module name: found beside the real Ostrak, and told its full path so that it finds
# its description file.
out=$("$prefix/bin/Ostrak" resource.so l samples/demo.wad) || fail "Ostrak resource.so l: exit $?"
expect_in "$out" "ANIM.STI" "Ostrak lists by a bare module name"

# Not beside Ostrak: the loader's search path, not the current folder.
mkdir -p mods
cp "$prefix/lib/kestel/resource.so" mods/other.so
cp "$prefix/lib/kestel/resource.ini" mods/other.ini
out=$(LD_LIBRARY_PATH=$work/mods "$prefix/bin/Ostrak" other.so l samples/demo.wad) ||
  fail "Ostrak other.so through LD_LIBRARY_PATH: exit $?"
expect_in "$out" "ANIM.STI" "Ostrak finds a bare module on the library search path"
(cd mods && "$prefix/bin/Ostrak" other.so l ../samples/demo.wad >/dev/null)
expect_eq "$?" 100 "a module in the current folder is not loaded by its bare name"

# The installed Qt plug-in finds the installed Formats/ from where it lies.
plugin=$(find "$prefix" -path '*/qt6/plugins/imageformats/libkestelimage.so' | head -n 1)
if [ -z "$plugin" ]; then
  _check 1 "the Qt image plug-in is installed"
else
  out=$(KESTEL_QT_PLUGIN_PATH=$(dirname "$(dirname "$plugin")") KESTEL_BIN=$build/bin \
    "$build/tests/qtplugin_tests" --gtest_filter='QtPlugin.SamplePictures*:QtPlugin.EightBit*' 2>&1)
  _check $? "Qt programs read the samples through the installed plug-in: $out"
  expect_in "$plugin" "/qt6/plugins/imageformats/" "the Qt plug-in lies in Qt's imageformats folder"
fi
# The Qt 5 build beside it, where the build made one, read by PyQt5 from where Qt 5 looks.
if [ -f "$build/plugins-qt5/imageformats/libkestelimage.so" ]; then
  plugin5=$(find "$prefix" -path '*/qt5/plugins/imageformats/libkestelimage.so' | head -n 1)
  if [ -z "$plugin5" ]; then
    _check 1 "the Qt 5 image plug-in is installed into Qt 5's imageformats folder"
  else
    preload=
    if [[ "$(ldd "$plugin5")" == *libasan* ]]; then
      preload=$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)
    fi
    out=$(LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0 /usr/bin/python3 \
      "$(dirname "$0")/../tools/qtplugin/pyqt_reader_test.py" 5 "$(dirname "$(dirname "$plugin5")")" \
      "$build/bin/kestel-convert" "$build/bin/kestel-samples" 2>&1)
    code=$?
    [ "$code" = 77 ] && echo "note: $out" || _check $code "PyQt5 reads the samples through the installed Qt 5 plug-in: $out"
  fi
fi

# The gdk-pixbuf loader in gdk-pixbuf's loaders folder of the prefix finds the installed Formats/.
if [ -f "$build/gdk-pixbuf/loaders/libpixbufloader-kestel.so" ]; then
  loader=$(find "$prefix" -path '*/gdk-pixbuf-2.0/2.10.0/loaders/libpixbufloader-kestel.so' | head -n 1)
  if [ -z "$loader" ]; then
    _check 1 "the gdk-pixbuf loader is installed into gdk-pixbuf's loaders folder"
  else
    preload=
    [[ "$(ldd "$loader")" == *libasan* ]] && preload=$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)
    out=$(LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0 /usr/bin/python3 "$(dirname "$0")/pixbuf_test.py" "$loader" \
      "$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)" "$build/bin/kestel-convert" \
      "$build/bin/kestel-samples" "$prefix/share/mime/packages/kestel.xml" 2>&1)
    code=$?
    [ "$code" = 77 ] && echo "note: $out" || _check $code "GdkPixbuf reads the samples through the installed loader: $out"
  fi
fi

# The viewer opens a file named relative to the folder it was started from and points its
# file list at the file's folder; run from an installed tree, its settings go to
# $XDG_CONFIG_HOME/Kestel/ although the program's folder is writable (as /usr/lib/kestel/ is
# for root), never into the package's folder.
config=$(scratch)
# D-Bus, which Qt asks for the session bus, keeps a buffer past exit: not ours to report.
suppressions=$(scratch)/lsan.supp
echo "leak:libdbus-1.so" >"$suppressions"
chmod -R a+rX "$(dirname "$suppressions")"
start_xvfb
LSAN_OPTIONS=suppressions=$suppressions${LSAN_OPTIONS:+:$LSAN_OPTIONS} \
  XDG_CONFIG_HOME=$config HOME=$config "$prefix/bin/Kestel" samples/anim.sti >"$work/kestel.log" 2>&1 &
kestel=$!
title=$(wait_window "anim.sti" 30)
expect_eq "$title" "Kestel - $work/samples/anim.sti (48x40x8bit)" "Kestel shows the file named on its command line"
# Escape closes the window, which writes the settings.
xdotool search --name "anim.sti" windowfocus --sync key Escape 2>/dev/null
for ((i = 0; i < 100; i++)); do kill -0 "$kestel" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$kestel" 2>/dev/null; then
  kill "$kestel"
  _check 1 "Kestel closes on Escape"
fi
wait "$kestel"
code=$?
expect_eq "$code" 0 "Kestel exits cleanly: $(cat "$work/kestel.log")"
ini=$config/Kestel/Kestel.ini
expect_eq "$(sed -n 's/^Path=//p' "$ini" 2>/dev/null)" "$work/samples" "settings in \$XDG_CONFIG_HOME/Kestel name the file's folder"
[ ! -e "$prefix/lib/kestel/Kestel.ini" ]
_check $? "no settings written into the program's folder"

finish
