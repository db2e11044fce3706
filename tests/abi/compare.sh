#!/usr/bin/env bash
# compare.sh LINUX_BUILD WIN32_BUILD [CORPUS]
# Runs the interface host over every corpus and sample picture and archive, once natively on
# the Linux plug-ins and module and once under Wine on the Windows DLLs, and fails unless the
# two dumps are byte for byte the same.
set -euo pipefail
linux=$1 win=$2 corpus=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$linux/bin/kestel-samples" "$work/samples" >/dev/null

pictures=() archives=()
for f in "$work"/samples/* ${corpus:+"$corpus"/sti/* "$corpus"/frm/* "$corpus"/slf/* "$corpus"/wad/* "$corpus"/fallout-dat2/*}; do
  case "${f,,}" in
    *.md|*.txt|*.pal) ;;
    *.sti|*.frm|*.rix|*.r16|*.spr|*.lmp) pictures+=("$f") ;;
    *) archives+=("$f") ;;
  esac
done

status=0
run() {  # name library-stem mode files...
  local name=$1 stem=$2 mode=$3
  shift 3
  "$linux/tests/abi_host" "$work/$name.linux" "$mode" "$linux/bin/$stem.so" "$@"
  wine "$win/tests/abi_host.exe" "$work/$name.win32" "$mode" "$win/bin/$stem.dll" "$@"
  if cmp -s "$work/$name.linux" "$work/$name.win32"; then
    echo "ABI $name: same ($(wc -l <"$work/$name.linux") lines)"
  else
    echo "ABI $name: the Windows and Linux dumps differ"
    diff "$work/$name.linux" "$work/$name.win32" | head -20
    status=1
  fi
}
for plugin in jagimg falimg swimg gangimg doomimg; do
  run "$plugin" "Formats/$plugin" picture "${pictures[@]}"
done
run resource resource archive "${archives[@]}"
exit $status
