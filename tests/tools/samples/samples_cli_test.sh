#!/usr/bin/env bash
# --help, -h and unknown options are answered, never taken for the folder to write samples into;
# "--" lets a folder be named like an option. Usage: samples_cli_test.sh KESTEL_SAMPLES
set -uo pipefail
samples=$1
source "$(dirname "$0")/../../integrations/lib.sh"
work=$(scratch)
cd "$work" || fail "no scratch folder"

while read -r expected_code stream args; do
  out=$("$samples" $args 2>"$work/err")
  code=$?
  [ "$stream" = stderr ] && out=$(cat "$work/err")
  expect_eq "$code" "$expected_code" "kestel-samples $args exits $expected_code"
  expect_in "$out" "Usage: kestel-samples OUTDIR" "kestel-samples $args gives the usage on $stream"
  expect_eq "$(ls -A "$work" | grep -v -x err)" "" "kestel-samples $args writes no folder"
done <<'TABLE'
0 stdout --help
0 stdout -h
0 stdout out --help
2 stderr --bogus
2 stderr out -x
2 stderr
2 stderr one two
2 stderr out --formats
TABLE

"$samples" -- --named >/dev/null
_check $? "kestel-samples -- --named"
[ -f "$work/--named/anim.sti" ]
_check $? "-- ends the options: the samples are in --named"
"$samples" --formats "$(dirname "$samples")/Formats" there >/dev/null
_check $? "--formats DIR before the folder"
[ -f "$work/there/tiles16.sti" ]
_check $? "the samples are in there"
finish
