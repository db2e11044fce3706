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

session=kestel-far2l-$$
trap 'tmux kill-session -t "$session" 2>/dev/null; _cleanup' EXIT
tmux new-session -d -s "$session" -x 160 -y 48 \
  "PATH='$prefix/bin:$PATH' far2l --tty --nodetect=x -u '$profile' '$work' '$out'"
screen_has() {
  for ((i = 0; i < $2 * 5; i++)); do
    tmux capture-pane -p -t "$session" 2>/dev/null | grep -q "$1" && return 0
    sleep 0.2
  done
  return 1
}
screen_has demo.wad 30 || fail "far2l did not show the work folder: $(tmux capture-pane -p -t "$session")"
# The folder holds only the WAD: End puts the cursor on it, Enter opens it as a panel.
tmux send-keys -t "$session" End Enter
screen_has WALK.SPR 20 || fail "far2l did not list the WAD: $(tmux capture-pane -p -t "$session")"
# Sorted by name, WALK.SPR is the last member; F5 copies it to the other panel's folder.
tmux send-keys -t "$session" End F5
sleep 1
tmux send-keys -t "$session" Enter
for ((i = 0; i < 100 && ! -s "$out/WALK.SPR"; i++)); do sleep 0.2; done
tmux send-keys -t "$session" F10
cmp -s "$out/WALK.SPR" "$expected/WALK.SPR"
_check $? "far2l copied WALK.SPR out of the WAD byte for byte"
finish
