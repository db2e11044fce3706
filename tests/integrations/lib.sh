# shellcheck shell=bash
# Shared by the integration tests: scratch folders removed at exit, checks that count, and a
# private X server for the tests that open windows.
_scratch_root=$(mktemp -d)
_xvfb=
_passed=0
_failed=0
_cleanup() {
  [ -n "$_xvfb" ] && kill "$_xvfb" 2>/dev/null
  rm -rf "$_scratch_root"
}
trap _cleanup EXIT

scratch() { mktemp -d -p "$_scratch_root"; }

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
_check() {
  if [ "$1" = 0 ]; then
    _passed=$((_passed + 1))
  else
    _failed=$((_failed + 1))
    echo "FAIL: $2" >&2
  fi
}
expect_eq() {
  [ "$1" = "$2" ]
  local ok=$?
  [ $ok = 0 ] || set -- "$1" "$2" "$3: got '$1', expected '$2'"
  _check $ok "$3"
}
expect_in() {
  case "$1" in *"$2"*) _check 0 "$3" ;; *) _check 1 "$3: '$2' not in output:
$1" ;; esac
}
# CTest counts exit code 77 as a skip (SKIP_RETURN_CODE).
skip() {
  echo "SKIPPED: $*"
  exit 77
}
finish() {
  echo "$_passed passed, $_failed failed"
  [ "$_failed" = 0 ]
}

# An X server of our own on a free display; DISPLAY points at it afterwards.
start_xvfb() {
  command -v Xvfb >/dev/null || fail "Xvfb is not installed"
  local fifo
  fifo=$(scratch)/display
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  _xvfb=$!
  local display
  read -r -t 20 display <"$fifo" || fail "Xvfb did not start"
  export DISPLAY=:$display
  unset QT_QPA_PLATFORM
}

# The name of the first window whose name contains TEXT, waiting up to SECONDS for it.
wait_window() {
  local text=$1 seconds=$2 id
  for ((i = 0; i < seconds * 5; i++)); do
    id=$(xdotool search --name "$text" 2>/dev/null | head -n 1)
    if [ -n "$id" ]; then
      xdotool getwindowname "$id"
      return 0
    fi
    sleep 0.2
  done
  return 1
}
