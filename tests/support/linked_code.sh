#!/bin/sh
# linked_code.sh FILE: FILE (a program or library of the build tree, not stripped) carries no
# code of the converter, the extractor or the PNG module, and loads neither libgif nor libspng.
# Its own host code must show, so that a stripped or empty file cannot pass unseen.
set -u
file=$1
status=0
if ! symbols=$(nm -C "$file" 2>/dev/null) || ! printf '%s\n' "$symbols" | grep -q 'kestel::PictureSession::'; then
  echo "$file: no host symbols to look at (stripped?)"
  exit 1
fi
foreign=$(printf '%s\n' "$symbols" | grep -E ' [TtWwDdBbRr] ' |
  grep -E 'kestel::(convert|extract|png)::|[^A-Za-z_](spng_|EGif|DGif|GifMakeMapObject)')
if [ -n "$foreign" ]; then
  echo "$file carries code that is not its own:"
  printf '%s\n' "$foreign" | head -20
  status=1
fi
needed=$(readelf -d "$file" | grep NEEDED | grep -E 'libgif|libspng')
if [ -n "$needed" ]; then
  echo "$file loads:"
  printf '%s\n' "$needed"
  status=1
fi
exit $status
