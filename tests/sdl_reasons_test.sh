#!/usr/bin/env bash
# When SDL refuses a step, the game says which step and SDL's own reason on
# standard error: a display driver that does not exist ends the start, a
# sound driver that does not exist leaves the game running without sound.
#
#   tests/sdl_reasons_test.sh path/to/vantor
set -euo pipefail

game=$1
work=$(mktemp -d /tmp/vantor-sdl-reasons-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

status=0
env XDG_DATA_HOME="$work/data" SDL_VIDEODRIVER=no-such-driver SDL_AUDIODRIVER=dummy \
  timeout 60 "$game" >"$work/out" 2>"$work/err" || status=$?
((status != 0 && status != 124)) || { cat "$work/err" >&2; fail "status $status with no display driver"; }
grep -q "cannot start the display: no-such-driver not available" "$work/err" ||
  { cat "$work/err" >&2; fail "no reason for the display"; }

# The game runs on (on SDL's own screenless driver, named on purpose) until
# the time limit ends it.
status=0
env XDG_DATA_HOME="$work/data" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=no-such-driver \
  timeout 5 "$game" >"$work/out" 2>"$work/err" || status=$?
((status == 124)) || { cat "$work/err" >&2; fail "the game ended ($status) without sound"; }
grep -q "cannot start the sound: Audio target 'no-such-driver' not available" "$work/err" ||
  { cat "$work/err" >&2; fail "no reason for the sound"; }
echo "PASS"
