#!/usr/bin/env bash
# The Debian package of this build, as CPack makes it: it carries what the README tells users
# to use (far2l's sections, the description-language guide, the README, bash completion for
# kestel-convert and Ostrak, both Qt plug-ins, the GIMP plug-in), no maintainer scripts, and lintian has no
# warning or error for it; the completions it ships complete as a user would press Tab.
# Usage: package_test.sh BUILD_DIR
set -uo pipefail
build=$1
source "$(dirname "$0")/lib.sh"
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

out=$(scratch)
log=$(cd "$build" && cpack -G DEB -B "$out" 2>&1) || fail "cpack failed: $log"
deb=$(ls "$out"/kestel_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "cpack wrote no .deb: $log"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/share/kestel/far2l/custom.ini ./usr/share/doc/kestel/README.md \
  ./usr/share/doc/kestel/description-language.md ./usr/share/doc/kestel/copyright \
  ./usr/share/bash-completion/completions/kestel-convert ./usr/share/bash-completion/completions/Ostrak \
  ./usr/lib/kestel/Ostrak ./usr/lib/kestel/resource.so ./usr/lib/kestel/resource.ini \
  ./usr/share/mime/packages/kestel.xml ./usr/share/thumbnailers/kestel.thumbnailer; do
  grep -qx -- "$path" <<<"$contents"
  _check $? "the package holds $path"
done
if [ -f "$build/gdk-pixbuf/loaders/libpixbufloader-kestel.so" ]; then
  grep -qx -- "./usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/2.10.0/loaders/libpixbufloader-kestel.so" <<<"$contents"
  _check $? "the package holds the gdk-pixbuf loader in gdk-pixbuf's loaders folder"
fi
for qt in qt5 qt6; do
  [ "$qt" = qt5 ] && [ ! -f "$build/plugins-qt5/imageformats/libkestelimage.so" ] && continue
  grep -qx -- "./usr/lib/x86_64-linux-gnu/$qt/plugins/imageformats/libkestelimage.so" <<<"$contents"
  _check $? "the package holds the $qt image plug-in"
done
if [ -f "$build/bin/file-kestel" ]; then
  # GIMP runs the plug-in through the link in its own folder; the program lies beside Formats/.
  grep -qx -- "./usr/lib/kestel/file-kestel" <<<"$contents"
  _check $? "the package holds the GIMP plug-in in the private folder"
  link=$(dpkg-deb -c "$deb" | awk '$6 == "./usr/lib/gimp/2.0/plug-ins/file-kestel/file-kestel" {print $8}')
  expect_eq "$link" "../../../../kestel/file-kestel" "GIMP's plug-in folder links to it"
fi
control=$(scratch)
dpkg-deb -e "$deb" "$control"
expect_eq "$(ls "$control" | grep -v -x -e control -e md5sums)" "" "no maintainer scripts in the package"

if command -v lintian >/dev/null; then
  report=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges')
  expect_eq "$(grep -E '^[EW]: ' <<<"$report")" "" "lintian finds no error or warning"
else
  echo "note: lintian is not installed; the package is not checked by it"
fi

# The shipped completions, pressed as Tab: through bash-completion's own helpers, with the
# build's programs on PATH.
tree=$(scratch)
dpkg-deb -x "$deb" "$tree"
if [ -f /usr/share/bash-completion/bash_completion ]; then
  complete_line() {
    PATH=$build/bin:$PATH bash -c '
      source /usr/share/bash-completion/bash_completion
      source "$1/usr/share/bash-completion/completions/kestel-convert"
      source "$1/usr/share/bash-completion/completions/Ostrak"
      read -ra COMP_WORDS <<<"$2"
      [ "${2: -1}" = " " ] && COMP_WORDS+=("")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$2 COMP_POINT=${#2}
      "$3" 2>/dev/null
      printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' sh "$tree" "$1" "$2"
  }
  while IFS='|' read -r line function expected; do
    expect_eq "$(complete_line "$line" "$function")" "$expected" "Tab after '$line'"
  done <<'TABLE'
kestel-convert ex|_kestel_convert|export extract 
kestel-convert export --she|_kestel_convert|--sheet 
kestel-convert export --anim |_kestel_convert|apng gif 
kestel-convert new |_kestel_convert|doom-patch frm sti16 sti8 
kestel-convert thumbnail -|_kestel_convert|--formats --size -s 
Ostrak |_ostrak|falldat.so resource.so 
Ostrak resource.so |_ostrak|d e l x 
TABLE
else
  echo "note: bash-completion is not installed; the completions are not tried"
fi
finish
