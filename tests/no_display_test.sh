#!/usr/bin/env bash
# With no display to reach, the game must say so and end with a failure at
# once, not run on unseen (SDL's own fallback draws off screen).
#
#   tests/no_display_test.sh path/to/vantor
set -euo pipefail

game=$1
work=$(mktemp -d /tmp/vantor-nodisplay-XXXXXX)
trap 'rm -rf "$work"' EXIT

# An empty runtime folder: no Wayland socket there either, even on a
# desktop that has one.
mkdir -m 700 "$work/runtime"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER XDG_RUNTIME_DIR="$work/runtime" \
  XDG_DATA_HOME="$work/data" SDL_AUDIODRIVER=dummy \
  timeout 60 "$game" >"$work/out" 2>"$work/err" || status=$?
if ((status == 124)); then
  echo "FAIL: the game was still running after 60 s with no display" >&2
  exit 1
fi
if ((status != 1)); then
  echo "FAIL: the game ended with $status with no display, not 1 (no display or engine)" >&2
  exit 1
fi
if ! grep -q "no display to open the window on" "$work/err"; then
  echo "FAIL: the game did not say that there is no display; it said:" >&2
  cat "$work/err" >&2
  exit 1
fi
echo "PASS: ended with $status: $(grep -m1 'no display' "$work/err")"
