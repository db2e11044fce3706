#!/bin/sh
# opens_test.sh KESTEL_CONVERT KESTEL_SAMPLES OPEN_COUNTER: each input of an export is opened
# at most once by each process (the converter and its workers alike), whether it was named on
# the command line or met in a folder, a picture or an archive; an archive module opens the
# archive it lists once more, itself. Counted by the open counter preloaded into the converter.
set -u
convert=$1 samples=$2 counter=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$samples" "$work/in" >/dev/null || { echo "kestel-samples failed"; exit 1; }
status=0
check() {
  name=$1
  shift
  log=$work/$name.log
  rm -rf "$work/out"
  # The counter is preloaded before the sanitizers' runtime, which then must not insist on
  # coming first.
  if ! KESTEL_OPEN_UNDER="$work/in/" KESTEL_OPEN_LOG="$log" LD_PRELOAD="$counter" \
      ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
      "$convert" export "$@" -o "$work/out" -q >"$work/$name.out" 2>&1; then
    echo "$name: export failed:"; cat "$work/$name.out"; status=1; return
  fi
  # Every input must show, or the counter saw nothing.
  for f in ship.r16 anim.sti demo.wad; do
    grep -q " $work/in/$f\$" "$log" 2>/dev/null || { echo "$name: no open of $f seen"; status=1; }
  done
  twice=$(sort "$log" | uniq -c | awk '$1 > 1')
  if [ -n "$twice" ]; then
    echo "$name: opened more than once by one process (count, pid, opener, path):"
    printf '%s\n' "$twice"
    status=1
  fi
}
check folder-j4 "$work/in" -j 4
check folder-j1 "$work/in" -j 1
check named-j4 "$work/in/ship.r16" "$work/in/anim.sti" "$work/in/demo.wad" "$work/in/hero.frm" -j 4
check named-j1 "$work/in/ship.r16" "$work/in/anim.sti" "$work/in/demo.wad" -j 1
check one-picture "$work/in/anim.sti" "$work/in/ship.r16" "$work/in/demo.wad" -j 2
exit $status
