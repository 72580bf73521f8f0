#!/usr/bin/env bash
# Regenerates the screenshots in this folder from the real program: the game
# runs in a 320x240 window on a virtual X display, keys are pressed with
# xdotool as a player would press them, and the window is captured with
# ImageMagick's import at the moments below. Timing is by the wall clock, so
# a shot may differ by a few frames from one run to the next.
#
#   docs/screenshots/make.sh [path/to/vantor]     (default: build/vantor)
#
# Needs xvfb-run, xdotool, xwininfo and ImageMagick (tools/install-deps.sh).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
game=${1:-$root/build/vantor}
[[ -x "$game" ]] || { echo "no game program at $game (build first)" >&2; exit 1; }

if [[ "${VANTOR_SHOTS_INNER:-}" != 1 ]]; then
  export VANTOR_SHOTS_INNER=1
  exec xvfb-run -a -s "-screen 0 640x480x24" "$0" "$game"
fi

work=$(mktemp -d /tmp/vantor-shots-XXXXXX)
game_pid=""
cleanup() {
  if [[ -n "$game_pid" ]] && kill -0 "$game_pid" 2>/dev/null; then kill "$game_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Settings: a 320x240 window ("VNTI", size 136, flags 0x01).
mkdir -p "$work/data/vantor"
{
  printf 'VNTI\000\000\000\210\000\000\000\001\000\000\000\000'
  head -c 128 /dev/zero
} >"$work/data/vantor/vntr.ini"

start_game() {
  XDG_DATA_HOME="$work/data" SDL_AUDIODRIVER=dummy "$game" 2>>"$work/game.err" &
  game_pid=$!
  for _ in $(seq 1 600); do
    window=$(xdotool search --name '^Vantor$' 2>/dev/null | head -1) || true
    [[ -n "${window:-}" ]] && break
    sleep 0.05
  done
  [[ -n "${window:-}" ]] || { cat "$work/game.err" >&2; echo "no window" >&2; exit 1; }
  xdotool windowfocus --sync "$window" 2>/dev/null || true
}

stop_game() {
  xdotool key Escape || true
  for _ in $(seq 1 50); do kill -0 "$game_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$game_pid" 2>/dev/null || true
  wait "$game_pid" 2>/dev/null || true
  game_pid=""
}

# The window's frame area, 320x240 inside its border.
shot() {
  local name=$1 geometry
  geometry=$(xwininfo -id "$window" | awk '/geometry/ { print $2 }')
  import -window "$window" "$work/raw.png"
  convert "$work/raw.png" -gravity center -crop 320x240+0+0 +repage "$here/$name.png"
  echo "  $name.png"
}

press() {  # press KEY [seconds held]
  xdotool keydown "$1"
  sleep "${2:-0.1}"
  xdotool keyup "$1"
}

# Waits until SECONDS after the last mark.
mark() { mark_time=$(date +%s.%N); }
at() {
  sleep "$(awk -v m="$mark_time" -v o="$1" -v n="$(date +%s.%N)" 'BEGIN { d = m + o - n; print (d > 0 ? d : 0) }')"
}

# Waits (at most 60 s) until the window shows the area CROP of the
# reference shot REF, give or take a few pixels: how the script knows that a
# screen has come up without guessing how long the screens before it took.
wait_for() {  # REF CROP [AREA]: CROP of REF must show at AREA (default CROP)
  local ref=$1 crop=$2 area=${3:-$2} diff
  convert "$here/$ref.png" -crop "$crop" +repage "$work/want.png"
  for _ in $(seq 1 300); do
    import -window "$window" "$work/now.png"
    convert "$work/now.png" -gravity center -crop 320x240+0+0 +repage -gravity northwest \
      -crop "$area" +repage "$work/have.png"
    diff=$(compare -metric AE -fuzz 12% "$work/have.png" "$work/want.png" null: 2>&1) || true
    [[ "${diff%%.*}" =~ ^[0-9]+$ ]] && ((${diff%%.*} < 400)) && return 0
    sleep 0.1
  done
  echo "gave up waiting for $ref" >&2
  return 1
}

dashboard=320x60+0+180   # the dashboard panel without its digits' changes
title_name=320x150+0+0   # the title picture

echo "screenshots into $here:"

# The boot log, the title and its menu, both kinds of route in the route
# selection.
start_game
mark
at 1.5; shot boot
at 4.0; shot title
press x; at 4.8; shot title-menu
press x; at 7.5; shot select-fixed           # route 800
press z; at 10.5; shot select-random         # route 801

# Route 804 at full throttle: a run, its crash after 817 frames of run time,
# the retry offer, left to run out into the game over. The accelerator goes down only once the
# run has begun: a button held into a run must be pressed again.
for _ in 1 2 3; do press z; sleep 0.4; done
press x
# The run has begun once the strip where its dashboard starts is neither the
# route selection's backdrop nor the black between screens (the colours of
# the panel itself follow the colour theme, which changes from title to
# title).
share_of() {  # IMAGE COLOUR: the share of IMAGE's pixels in COLOUR
  convert "$1" -fill white -opaque "$2" -fill black +opaque white -format '%[fx:int(100*mean)]' info:
}
wait_for_run() {
  local backdrop
  backdrop=$(convert "$here/select-fixed.png" -format '%[pixel:p{2,2}]' info:)
  for _ in $(seq 1 300); do
    import -window "$window" "$work/now.png"
    convert "$work/now.png" -gravity center -crop 320x240+0+0 +repage -gravity northwest \
      -crop 320x14+0+166 +repage "$work/strip.png"
    if (($(share_of "$work/strip.png" "$backdrop") < 20 && $(share_of "$work/strip.png" black) < 50)); then
      return 0
    fi
    sleep 0.1
  done
  echo "gave up waiting for the run" >&2
  return 1
}
wait_for_run; sleep 0.3
xdotool keydown x
mark
at 6.0; shot run
at 14.0; shot crash
xdotool keyup x
at 17.5; shot retry
at 28.2; shot gameover                        # the countdown ran out

# Back at the title (after the game over and the route's hall of fame):
# route 800 held at full throttle to the finish, the initials entry, the
# hall of fame with them.
sleep 8; wait_for title $title_name
press x; sleep 0.6; press x                   # menu, "Run the Routes"
sleep 1.5; press x                            # route 800, GET READY
sleep 2.0; wait_for_run; sleep 0.3
xdotool keydown x
mark
at 12.0; shot run-800
at 22.0; xdotool keyup x
at 28.0; shot initials
for _ in 1 2 3; do press x; sleep 0.4; done
sleep 1.0; shot hall-of-fame
stop_game

# The statistics screen, opened by holding C through the boot.
start_game
xdotool keydown c
sleep 4; shot statistics
xdotool keyup c
stop_game
