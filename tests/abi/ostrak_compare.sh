#!/usr/bin/env bash
# ostrak_compare.sh LINUX_BUILD WIN32_BUILD [CORPUS]
# Runs Ostrak and, under Wine, Ostrak.exe on a table of cases, each in a fresh folder of its
# own, and fails unless both give the same exit code, the same standard output (apart from
# CR LF, and from OEM names, which Windows prints as their stored bytes) and the same files.
set -euo pipefail
linux=$(cd "$1" && pwd) win=$(cd "$2" && pwd) corpus=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Ostrak.exe runs with the Russian OEM code page (866), which Wine takes from LC_CTYPE; the
# locale is compiled into the build folder, as the system may have none but C.
locales=$win/locale
if [ ! -d "$locales/ru_RU.UTF-8" ]; then
  mkdir -p "$locales"
  localedef -i ru_RU -f UTF-8 "$locales/ru_RU.UTF-8" 2>/dev/null || true
fi
"$linux/bin/kestel-samples" "$work/samples" >/dev/null
s=$work/samples

# A PWAD of two lumps: one with a CP866 name, one whose data lies past the end of the file.
printf 'PWAD\2\0\0\0\14\0\0\0' >"$work/odd.wad"
printf '\54\0\0\0\3\0\0\0\222\210\222\223\213\0\0\0' >>"$work/odd.wad"
printf '\350\3\0\0\12\0\0\0FAR\0\0\0\0\0' >>"$work/odd.wad"
printf 'abc' >>"$work/odd.wad"
printf 'ANIMS\\ANIM.STI\r\nreadme*\r\n' >"$work/two.lst"
printf '' >"$work/all.lst"
# One member of a stand-in module's layout whose Extract fails with 256.
printf 'TARC\1\0\0\0' >"$work/t.tarc"
python3 - "$work/t.tarc" <<'PY'
import struct, sys
with open(sys.argv[1], "ab") as f:
    f.write(b"fail256".ljust(128, b"\0") + struct.pack("<II", 0, 144))
PY

# A Fallout DAT2 of a stored member and a compressed one in a folder.
python3 - "$work/small.dat" <<'PY'
import struct, sys, zlib
members = [("readme.txt", b"Stored as it is.\n", False),
           ("art\\intrface\\note.txt", b"Packed with zlib. " * 20, True)]
data, tree = b"", b""
for name, body, packed in members:
    stored = zlib.compress(body) if packed else body
    tree += struct.pack("<I", len(name)) + name.encode("ascii")
    tree += struct.pack("<BIII", int(packed), len(body), len(stored), len(data))
    data += stored
tree = struct.pack("<I", len(members)) + tree
with open(sys.argv[1], "wb") as f:
    f.write(data + tree + struct.pack("<II", len(tree), len(data) + len(tree) + 8))
PY

# name | folder to make first ("-": none) | arguments (MOD: the resource module, DAT: the
# Fallout DAT module, FAKE: the stand-in whose Extract fails with the member's number)
cases=(
  "usage|-|"
  "list|-|MOD l $s/demo.slf"
  "list wad|-|MOD LIST $s/demo.wad"
  "e by name|-|MOD e $s/demo.slf anims\\anim.sti"
  "x by list|-|MOD x $s/demo.slf @$work/two.lst"
  "x all|-|MOD x $s/demo.pak @$work/all.lst"
  "e all|-|MOD e $s/demo.wad @$work/all.lst"
  "d|-|MOD d COPY readme.txt"
  "outside the archive|-|MOD e $work/odd.wad @$work/all.lst"
  "missing archive|-|MOD l $work/none.slf"
  "missing list|-|MOD e $s/demo.slf @$work/none.lst"
  "missing module|-|$work/none-module l $s/demo.slf"
  "folder in the way|readme.txt|MOD e $s/demo.slf @$work/all.lst"
  "archive is a folder|-|MOD l $work"
  "not an archive|-|MOD l $s/hero.pal"
  "extract code 256|-|FAKE e $work/t.tarc fail256"
  "dat list|-|DAT l $work/small.dat"
  "dat x all|-|DAT x $work/small.dat @$work/all.lst"
  "dat e packed|-|DAT e $work/small.dat art\\intrface\\note.txt"
)
if [ -f "$corpus/fallout-dat2/sfall.dat" ]; then
  cases+=("dat corpus list|-|DAT l $corpus/fallout-dat2/sfall.dat"
          "dat corpus x all|-|DAT x $corpus/fallout-dat2/sfall.dat @$work/all.lst")
fi

status=0
for c in "${cases[@]}"; do
  IFS='|' read -r name folder args <<<"$c"
  for side in linux win; do
    dir=$work/run-$side
    rm -rf "$dir" && mkdir -p "$dir/out"
    [ "$folder" != - ] && mkdir -p "$dir/out/$folder"
    # d changes its archive: each side deletes from a copy of its own, which the comparison of
    # the output folders then holds side by side.
    [[ "$args" == *COPY* ]] && cp "$s/demo.slf" "$dir/out/copy.slf"
    args_side=${args//COPY/$dir/out/copy.slf}
    if [ $side = linux ]; then
      a=${args_side//MOD/$linux/bin/resource.so}
      a=${a//DAT/$linux/bin/falldat.so}
      a=${a//FAKE/$linux/tests/extractor_modules/fake_full.so}
      # shellcheck disable=SC2086
      (cd "$dir/out" && "$linux/bin/Ostrak" $a >"$dir/stdout" 2>/dev/null; echo $? >"$dir/code") || true
    else
      a=${args_side//MOD/$win/bin/resource.dll}
      a=${a//DAT/$win/bin/falldat.dll}
      a=${a//FAKE/$win/tests/extractor_modules/fake_full.dll}
      # shellcheck disable=SC2086
      (cd "$dir/out" && LOCPATH=$locales LC_ALL=ru_RU.UTF-8 wine "$win/tests/exit_code.exe" "$dir/code" "$win/bin/Ostrak.exe" $a \
        2>/dev/null | tr -d '\r' | iconv -f CP866 -t UTF-8 >"$dir/stdout") || true
    fi
    # The module's own path is the platform's; the rest of a message is not.
    sed -i -e "s#$linux/bin/resource.so#MOD#g" -e "s#$win/bin/resource.dll#MOD#g" \
      -e "s#$linux/bin/falldat.so#DAT#g" -e "s#$win/bin/falldat.dll#DAT#g" "$dir/stdout"
  done
  l=$work/run-linux w=$work/run-win
  lc=$(cat "$l/code") wc=$(cat "$w/code")
  # Windows keeps all 32 bits of an exit code; Linux folds a multiple of 256 to 255.
  [ "$name" = "extract code 256" ] && { [ "$lc" = 255 ] && [ "$wc" = 256 ] && lc=$wc; }
  if [ "$lc" != "$wc" ] || ! cmp -s "$l/stdout" "$w/stdout" || ! diff -r "$l/out" "$w/out" >/dev/null; then
    echo "Ostrak $name: Linux exits $lc, Windows $wc"
    diff "$l/stdout" "$w/stdout" | head -10 || true
    diff -r "$l/out" "$w/out" | head -10 || true
    status=1
  else
    echo "Ostrak $name: same (exit $wc, $(wc -l <"$w/stdout") lines, $(find "$w/out" -type f | wc -l) files)"
  fi
done
exit $status
