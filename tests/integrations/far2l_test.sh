#!/usr/bin/env bash
# far2l driven headless in tmux, as a user would: the shipped custom.ini in far2l's profile, a
# sample WAD opened with Enter, its last member copied out with F5, byte-identical with what
# Ostrak extracts by itself. Skipped (exit 77) where far2l is not installed.
# Usage: far2l_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
source_dir=$2
source "$(dirname "$0")/lib.sh"
command -v far2l >/dev/null ||
  skip "far2l is not installed (Debian 12 has it only in bookworm-backports, which this machine's apt sources lack)"
command -v tmux >/dev/null || skip "tmux is not installed"

prefix=$(scratch)/prefix
profile=$(scratch)
work=$(scratch)
out=$(scratch)
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
samples=$(scratch)/samples
"$build/bin/kestel-samples" "$samples" >/dev/null || fail "kestel-samples failed"
cp "$samples/demo.wad" "$work/"
mkdir -p "$profile/.config/plugins/multiarc"
cp "$source_dir/integrations/far2l/custom.ini" "$profile/.config/plugins/multiarc/custom.ini"

# The member far2l will copy, as Ostrak writes it.
expected=$(scratch)
(cd "$expected" && PATH=$prefix/bin:$PATH Ostrak resource.so e "$work/demo.wad" WALK.SPR >/dev/null) ||
  fail "Ostrak could not extract WALK.SPR"

# A tmux server of our own, so that no other session on the machine is touched.
tmx=(tmux -L "kestel-far2l-$$")
trap '"${tmx[@]}" kill-server 2>/dev/null; _cleanup' EXIT
# --mortal: far2l ends with its terminal instead of waiting in the background to be revived.
"${tmx[@]}" new-session -d -s far2l -x 160 -y 48 \
  "cd '$work' && PATH='$prefix/bin:$PATH' far2l --tty --mortal --nodetect=x -u '$profile' -cd '$work' -cd '$out'"
screen() { "${tmx[@]}" capture-pane -p -t far2l 2>/dev/null; }
screen_has() {
  for ((i = 0; i < $2 * 5; i++)); do
    screen | grep -q -e "$1" && return 0
    sleep 0.2
  done
  return 1
}
# Keys one at a time: a key right after Escape would be read as Alt with it.
keys() {
  for key in "$@"; do
    "${tmx[@]}" send-keys -t far2l "$key"
    sleep 0.5
  done
}
screen_has 'demo.wad\|Help - FAR2L\|instance index to revive' 30 || fail "far2l did not start: $(screen)"
# Instances left in the background by other runs are offered for reviving: start a new one.
if screen | grep -q 'instance index to revive'; then
  keys Enter
  screen_has 'demo.wad\|Help - FAR2L' 30 || fail "far2l did not start: $(screen)"
fi
# A fresh profile opens with the help window, drawn a moment after the panels.
if screen_has 'Help - FAR2L' 5; then
  keys Escape
  for ((i = 0; i < 25; i++)); do screen | grep -q 'Help - FAR2L' || break; sleep 0.2; done
fi
# The folder holds only the WAD: End puts the cursor on it, Enter opens it as a panel.
for attempt in 1 2 3; do
  keys End Enter
  screen_has WALK.SPR 5 && break
done
screen | grep -q WALK.SPR || fail "far2l did not list the WAD: $(screen)"
expect_in "$(screen)" "(Kestel):demo.wad" "far2l opened the WAD through the Kestel section"
# Sorted by name, WALK.SPR is the last member; F5 extracts it to the other panel's folder.
keys End F5
screen_has 'Extract to' 10 || fail "far2l did not offer to extract: $(screen)"
keys Enter
for ((i = 0; i < 100; i++)); do [ -s "$out/WALK.SPR" ] && break; sleep 0.2; done
cmp -s "$out/WALK.SPR" "$expected/WALK.SPR"
_check $? "far2l copied WALK.SPR out of the WAD byte for byte"
keys F10
screen_has 'quit FAR' 10 && keys Enter
for ((i = 0; i < 50; i++)); do "${tmx[@]}" has-session -t far2l 2>/dev/null || break; sleep 0.2; done
"${tmx[@]}" has-session -t far2l 2>/dev/null
expect_eq "$?" 1 "far2l quits with F10"
finish
