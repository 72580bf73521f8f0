#!/usr/bin/env bash
# The game's start failures, as a player meets them: no data archive
# anywhere, a damaged one, one cut short. Each must show the boot's own
# "Boot Error" screen, name on standard error what failed (for a missing
# archive every place searched and the system's reason), and, once the
# player presses Escape, end with the status the manual page lists.
#
#   tests/start_failure_test.sh path/to/vantor path/to/car.dat
#
# Runs a copy of the program from a folder of its own, so the archive
# beside the build is not found. Needs xvfb-run, xwininfo and xdotool;
# exits 77 (skipped) when one is missing.
set -euo pipefail

if [[ "${1:-}" != "--inner" ]]; then
  if [[ $# -ne 2 ]]; then
    echo "usage: $0 path/to/vantor path/to/car.dat" >&2
    exit 2
  fi
  for tool in xvfb-run xwininfo xdotool; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIP: $tool is not installed"
      exit 77
    fi
  done
  exec xvfb-run -a -s "-screen 0 640x480x24" "$0" --inner "$@"
fi
shift
source "$(dirname "$0")/xvfb_lib.sh"
game=$1
archive=$2

work=$(mktemp -d /tmp/vantor-startfail-XXXXXX)
game_pid=""
cleanup() {
  if [[ -n "$game_pid" ]] && kill -0 "$game_pid" 2>/dev/null; then kill "$game_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mkdir -p "$work/bin" "$work/home" "$work/data" "$work/dirs"
cp "$game" "$work/bin/vantor"
# Windowed settings, so the window is small and found quickly.
mkdir -p "$work/data/vantor"
{
  printf 'VNTI\000\000\000\210\000\000\000\001\000\000\000\000'
  head -c 128 /dev/zero
} >"$work/data/vantor/vntr.ini"

xvfb_wait_for_display || true

# Starts the copy and sets window_id to its window once it shows; leaves it
# empty when the game ended first, or did not reach the display (on a loaded
# machine SDL's first connection can be refused for a moment; the game then
# says so in a box that waits for a click, and is stopped here).
start_game() {
  HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_DATA_DIRS="$work/dirs" SDL_AUDIODRIVER=dummy \
    "$work/bin/vantor" 2>"$work/err" &
  game_pid=$!
  window_id=""
  for _ in $(seq 1 1800); do
    window_id=$(vantor_window id 320 240) || true
    [[ -n "$window_id" ]] && break
    kill -0 "$game_pid" 2>/dev/null || break
    if grep -q "no display to open the window on" "$work/err"; then
      kill "$game_pid" 2>/dev/null || true
      wait "$game_pid" 2>/dev/null || true
      game_pid=""
      break
    fi
    sleep 0.1
  done
}

# Runs the copy until its window shows (three starts at most), presses
# Escape, and leaves the exit status in $status and standard error in
# $work/err.
run_game() {
  local starts
  for starts in 1 2 3; do
    start_game
    [[ -n "$window_id" ]] && break
    grep -q "no display to open the window on" "$work/err" || break
    echo "start $starts did not reach the display; again" >&2
    sleep 1
  done
  [[ -n "$window_id" ]] || { cat "$work/err" >&2; fail "no window appeared"; }
  # The error lines come within the first seconds of the boot.
  for _ in $(seq 1 300); do
    grep -q 'cannot start' "$work/err" && break
    sleep 0.1
  done
  sleep 0.5
  xdotool windowfocus --sync "$window_id" || true
  xdotool key Escape
  for _ in $(seq 1 100); do
    kill -0 "$game_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$game_pid" 2>/dev/null && fail "the game did not end after Escape"
  status=0
  wait "$game_pid" || status=$?
  game_pid=""
}

expect() {
  local case=$1 want_status=$2 pattern=$3
  ((status == want_status)) || { cat "$work/err" >&2; fail "$case: exit status $status, not $want_status"; }
  grep -qE -- "$pattern" "$work/err" || { cat "$work/err" >&2; fail "$case: standard error lacks /$pattern/"; }
  echo "$case: status $status, $(grep -m1 'cannot start' "$work/err")"
}

# No archive anywhere: every place is named, each with the system's reason.
run_game
expect "no archive" 2 "the data archive car.dat is in none of these places"
for place in "$work/bin/car.dat" "$work/data/vantor/car.dat" "$work/dirs/vantor/car.dat"; do
  grep -qF "  $place: No such file or directory" "$work/err" ||
    { cat "$work/err" >&2; fail "no archive: $place is not named with its reason"; }
done

# A damaged archive beside the program: one byte changed.
cp "$archive" "$work/bin/car.dat"
printf '\377' | dd of="$work/bin/car.dat" bs=1 seek=5000 conv=notrunc status=none
run_game
expect "damaged archive" 3 "the data archive $work/bin/car.dat is damaged: .*check value"

# One cut short.
head -c 4000 "$archive" >"$work/bin/car.dat"
run_game
expect "archive cut short" 3 "the data archive $work/bin/car.dat .*\\(error -?[0-9]+\\)"

# A folder in the archive's place is passed over, and said so.
rm "$work/bin/car.dat"
mkdir "$work/bin/car.dat"
run_game
expect "a folder named car.dat" 2 "  $work/bin/car.dat: not a regular file"

echo "PASS: each start failure named what failed on standard error and ended with its status"
