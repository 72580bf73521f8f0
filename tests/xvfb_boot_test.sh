#!/usr/bin/env bash
# Starts the real game in a 320x240 window on a virtual X display, checks
# that the window opens centred, from a screenshot that it boots into the
# title screen drawn exactly as the headless runner draws it and that the
# window carries the game's icon; then, under a window manager, that a
# window made larger shows the picture at three times its size, centred,
# that Alt+Enter makes it cover the display and a second Alt+Enter gives
# the window back at the size it had, and that a maximised window shows a
# larger picture again; then presses Escape and expects the program to end
# with exit code 0. Last, the 640x480 setting opens a window of that
# picture size, centred too.
#
#   tests/xvfb_boot_test.sh path/to/vantor path/to/vantor-headless
#
# Needs xvfb-run, xwininfo, xprop, xdotool, openbox and ImageMagick
# (tools/install-deps.sh installs them); exits 77 (skipped) when one is
# missing. The last screenshot is kept as xvfb_boot_shot.png in the current
# directory.
set -euo pipefail

if [[ "${1:-}" != "--inner" ]]; then
  if [[ $# -ne 2 ]]; then
    echo "usage: $0 path/to/vantor path/to/vantor-headless" >&2
    exit 2
  fi
  for tool in xvfb-run xwininfo xprop xdotool openbox import convert compare; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIP: $tool is not installed"
      exit 77
    fi
  done
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" --inner "$@"
fi
shift
source "$(dirname "$0")/xvfb_lib.sh"

game=$1
headless=$2
shot_kept="$PWD/xvfb_boot_shot.png"
work=$(mktemp -d /tmp/vantor-xvfb-XXXXXX)
game_pid=""
wm_pid=""
cleanup() {
  if [[ -n "$game_pid" ]] && kill -0 "$game_pid" 2>/dev/null; then kill "$game_pid"; fi
  if [[ -n "$wm_pid" ]] && kill -0 "$wm_pid" 2>/dev/null; then kill "$wm_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# What a failed start leaves to go on: the display the game was given and
# the space where the X server and the game keep their files.
describe_display() {
  echo "DISPLAY=${DISPLAY:-} XAUTHORITY=${XAUTHORITY:-}" >&2
  ls -la /tmp/.X11-unix >&2 || true
  df -h /tmp "$work" >&2 || true
}

# A settings file asking for the 320x240 window: "VNTI", size 136, flags 0x01,
# proxy port 0, empty proxy host.
mkdir -p "$work/data/vantor"
{
  printf 'VNTI\000\000\000\210\000\000\000\001\000\000\000\000'
  head -c 128 /dev/zero
} >"$work/data/vantor/vntr.ini"
settings_sum=$(cksum <"$work/data/vantor/vntr.ini")

# The reference: the same program headless, frame 300: the boot is over and
# the first title screen stands (it waits 750 frames for a button).
"$headless" --frames 301 --dump-frame "300:$work/reference.ppm" --data-home "$work/headless-data" \
  >/dev/null || fail "the headless runner failed"

# The title picture and the name above it fill the top 170 rows; below them
# "- Press Button -" blinks.
rows=170
convert "$work/reference.ppm" -crop "320x${rows}+0+0" +repage "$work/reference-lines.png"
bright_pixels() {
  convert "$1" -colorspace gray -threshold 50% -format '%[fx:round(mean*w*h)]' info:
}
reference_ink=$(bright_pixels "$work/reference-lines.png")
((reference_ink > 500)) || fail "the reference shows no title ($reference_ink bright pixels)"

# No sound card is needed: SDL's dummy audio driver keeps the device path.
# The game's own messages go to a file that is shown when something fails.
start_game() {
  XDG_DATA_HOME="$work/data" SDL_AUDIODRIVER=dummy "$game" 2>"$work/game.err" &
  game_pid=$!
}

# Waits for the window and prints its geometry; returns 1 when the game
# ended first. A loaded machine running a sanitizer build may take a minute
# or two. Only a window that holds the 320x240 picture counts: the first
# one seen may still be on its way to its size while SDL sets up the
# renderer.
wait_for_window() {
  local found=""
  for _ in $(seq 1 1800); do
    found=$(vantor_window geometry 320 240) || true
    if [[ -n "$found" ]]; then
      echo "$found"
      return 0
    fi
    if ! kill -0 "$game_pid" 2>/dev/null; then return 1; fi
    # SDL's first reach for the display failed (on a loaded machine a
    # connection can be refused for a moment) and the game says so in a box
    # that waits for a click: a start that did not reach the display.
    if grep -q "no display to open the window on" "$work/game.err"; then
      kill "$game_pid" 2>/dev/null || true
      return 1
    fi
    sleep 0.1
  done
  return 0
}

# Wait for the display to answer, then for the window, and read where its
# picture lies: the client area holds the 320x240 picture centred inside a
# border. A game that ends before its window appears (it does when it cannot
# reach the display) is started again, up to three times, so a display that
# was not quite ready is told apart from a game that cannot start.
xvfb_wait_for_display || true
geometry=""
started=0
while ((started < 3)); do
  start_game
  started=$((started + 1))
  if geometry=$(wait_for_window); then break; fi
  status=0
  wait "$game_pid" || status=$?
  game_pid=""
  echo "the game ended with status $status before its window appeared:" >&2
  grep -v '^ALSA' "$work/game.err" >&2 || true
  if ((started == 3)); then
    describe_display
    fail "the game ended before its window appeared, $started times"
  fi
  sleep 1
done
if [[ -z "$geometry" ]]; then
  xwininfo -root -tree | head -20 >&2 || true
  grep -v '^ALSA' "$work/game.err" >&2 || true
  describe_display
  fail "no window named Vantor that holds the 320x240 picture appeared"
fi
if [[ ! "$geometry" =~ ^([0-9]+)x([0-9]+)[+]([0-9]+)[+]([0-9]+)$ ]]; then
  fail "cannot read the window geometry '$geometry'"
fi
width=${BASH_REMATCH[1]} height=${BASH_REMATCH[2]} left=${BASH_REMATCH[3]} top=${BASH_REMATCH[4]}
# Before any window manager runs, the window is where the game put it:
# centred on the 1024x768 display.
((left == (1024 - width) / 2 && top == (768 - height) / 2)) ||
  fail "the window opened at $geometry, not centred on the 1024x768 display"
echo "window: $geometry, centred"
border_x=$(((width - 320) / 2))
border_y=$(((height - 240) / 2))
((border_x >= 0 && border_y >= 0)) || fail "the window ($geometry) is smaller than the frame"
crop="320x${rows}+$((left + border_x))+$((top + border_y))"

# Takes screenshots, a quarter second apart, at most $3 times, until the
# part that the function $1 names (WxH+X+Y) equals the picture $2; leaves
# $matched (1 when it did) and $difference (the pixels that differed last).
# The part is read again for every shot: the window may still be moving.
wait_for_picture() {
  local crop_of=$1 reference=$2 tries=$3
  matched=0
  difference="?"
  for _ in $(seq 1 "$tries"); do
    sleep 0.25
    import -window root "$work/shot.png"
    convert "$work/shot.png" -crop "$($crop_of)" +repage "$work/shot-part.png"
    difference=$(compare -metric AE -fuzz 10% "$work/shot-part.png" "$reference" null: 2>&1) ||
      true
    if [[ "$difference" == "0" ]]; then
      matched=1
      return 0
    fi
  done
}

# The title appears after a few seconds of boot (longer on a busy machine);
# compare until it matches.
title_crop() { echo "$crop"; }
wait_for_picture title_crop "$work/reference-lines.png" 160
cp "$work/shot-part.png" "$work/shot-lines.png"
cp "$work/shot.png" "$shot_kept"
((matched)) || fail "the title differs from the reference in $difference pixels (see $shot_kept)"
echo "title drawn: $(bright_pixels "$work/shot-lines.png") bright pixels match the reference"

# The window that shows the title (an early look may have seen one that the
# renderer's set-up replaced).
window_id=$(vantor_window id 320 240)
[[ -n "$window_id" ]] || fail "the window named Vantor is gone"

# The game's own icon, at the size the build draws it for the window.
icon=$(xprop -id "$window_id" _NET_WM_ICON | sed -n 1,2p)
[[ "$icon" == *"Icon (64 x 64)"* ]] || fail "the window has no 64x64 icon: ${icon:0:80}"
echo "icon: 64x64"

# Prints the window's size and absolute place as WxH+X+Y.
client_geometry() {
  xwininfo -id "$window_id" | awk '
    /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /Width:/ { w = $NF } /Height:/ { h = $NF }
    END { print w "x" h "+" x "+" y }'
}
# Waits up to 10 s for the window's geometry to match the pattern.
wait_for_geometry() {
  local now=""
  for _ in $(seq 1 100); do
    now=$(client_geometry)
    [[ "$now" =~ $1 ]] && return 0
    sleep 0.1
  done
  echo "$now"
  return 1
}

# Full screen and back need a window manager to carry them out.
# Its own settings and the system's themes, whatever the game was given.
env -u XDG_DATA_DIRS -u XDG_CONFIG_DIRS HOME="$work" openbox --sm-disable >"$work/wm.log" 2>&1 &
wm_pid=$!
managed=0
for _ in $(seq 1 100); do
  if [[ "$(xprop -id "$window_id" _NET_FRAME_EXTENTS)" == *=* ]]; then
    managed=1
    break
  fi
  sleep 0.1
done
if ((!managed)); then
  cat "$work/wm.log" >&2
  fail "the window manager did not take the window"
fi
# The player makes the window three times as large and a little more:
# the picture fills it at three times the frame, centred, black around it.
xdotool windowsize --sync "$window_id" 970 730 || true
seen=$(wait_for_geometry '^970x730[+]') || fail "the window did not take 970x730, it is $seen"
big_crop() {
  local geometry left top
  geometry=$(client_geometry)
  [[ "$geometry" =~ ^([0-9]+)x([0-9]+)[+]([0-9]+)[+]([0-9]+)$ ]] || return 1
  left=${BASH_REMATCH[3]} top=${BASH_REMATCH[4]}
  # Inside the 2-pixel border, (966 - 960) / 2 = 3 more on each side.
  echo "$((3 * 320))x$((3 * rows))+$((left + 2 + 3))+$((top + 2 + 3))"
}
convert "$work/reference-lines.png" -filter point -resize 300% "$work/reference-big.png"
wait_for_picture big_crop "$work/reference-big.png" 80
cp "$work/shot.png" "$shot_kept"
((matched)) || fail "the 970x730 window does not show the title at 3x, centred ($difference pixels differ, see $shot_kept)"
echo "970x730 window: the title at three times its size, centred"

xdotool windowfocus --sync "$window_id" || true
xdotool key alt+Return
seen=$(wait_for_geometry '^1024x768[+]0[+]0$') ||
  fail "after Alt+Enter the window is $seen, not the whole 1024x768 display"
echo "Alt+Enter: full screen"
xdotool key alt+Return
seen=$(wait_for_geometry '^970x730[+]') ||
  fail "after the second Alt+Enter the window is $seen, not 970x730 again"
echo "Alt+Enter: the window again, at the size it had"

# Maximised (a double click on the title bar, as openbox has it), it takes
# the display less the window manager's frame.
geometry=$(client_geometry)
[[ "$geometry" =~ ^([0-9]+)x([0-9]+)[+]([0-9]+)[+]([0-9]+)$ ]] || fail "no geometry: $geometry"
title_y=$((BASH_REMATCH[4] - $(xprop -id "$window_id" _NET_FRAME_EXTENTS |
  awk -F'[=,]' '{ print int($4 / 2) + 1 }')))
xdotool mousemove "$((BASH_REMATCH[3] + BASH_REMATCH[1] / 2))" "$title_y" click --repeat 2 --delay 80 1
seen=$(wait_for_geometry '^1024x7[0-9][0-9][+]0[+]') ||
  fail "the maximised window is $seen, not as wide as the display"
echo "maximised: $(client_geometry)"

# Escape closes the window; the program must then end by itself with 0.
xdotool windowfocus --sync "$window_id" || true
xdotool key Escape
for _ in $(seq 1 100); do
  kill -0 "$game_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$game_pid" 2>/dev/null; then fail "the game did not end after Escape"; fi
status=0
wait "$game_pid" || status=$?
game_pid=""
((status == 0)) || fail "the game ended with exit code $status"
# Resizing and switching belong to the session: the settings stay as given.
[[ "$(cksum <"$work/data/vantor/vntr.ini")" == "$settings_sum" ]] ||
  fail "the game changed the settings file"

# The 640x480 setting (flags 0x03): the window holds the picture at twice
# its size and opens centred all the same (the window manager still runs and
# keeps a window's place as the program asked).
{
  printf 'VNTI\000\000\000\210\000\000\000\003\000\000\000\000'
  head -c 128 /dev/zero
} >"$work/data/vantor/vntr.ini"
start_game
window_id=""
for _ in $(seq 1 1800); do
  window_id=$(vantor_window id 644 484) || true
  [[ -n "$window_id" ]] && break
  kill -0 "$game_pid" 2>/dev/null || fail "the game in the 640x480 setting ended early"
  sleep 0.1
done
[[ -n "$window_id" ]] || fail "no 644x484 window in the 640x480 setting"
seen=$(wait_for_geometry '^644x484[+]') || fail "the 640x480 setting's window is $seen, not 644x484"
# The window manager puts its frame's corner where the game asked for the
# window's: the client is then that far in, by the frame's left and top.
[[ "$seen" =~ [+]([0-9]+)[+]([0-9]+)$ ]] || seen=$(client_geometry)
[[ "$seen" =~ [+]([0-9]+)[+]([0-9]+)$ ]] || fail "no place for the window: $seen"
placed_x=${BASH_REMATCH[1]} placed_y=${BASH_REMATCH[2]}
read -r frame_left frame_top < <(xprop -id "$window_id" _NET_FRAME_EXTENTS |
  awk -F'[=,]' '{ print $2 + 0, $4 + 0 }')
asked_x=$(((1024 - 644) / 2)) asked_y=$(((768 - 484) / 2))
((placed_x >= asked_x && placed_x <= asked_x + frame_left &&
  placed_y >= asked_y && placed_y <= asked_y + frame_top)) ||
  fail "the 640x480 setting's window is at +$placed_x+$placed_y, not centred at +$asked_x+$asked_y"
echo "640x480 setting: 644x484 at +$placed_x+$placed_y, centred"
xdotool windowfocus --sync "$window_id" || true
xdotool key alt+Return
seen=$(wait_for_geometry '^1024x768[+]0[+]0$') || fail "640x480 setting: Alt+Enter gave $seen"
xdotool key alt+Return
seen=$(wait_for_geometry '^644x484[+]') ||
  fail "640x480 setting: after the second Alt+Enter the window is $seen, not 644x484 again"
echo "640x480 setting: Alt+Enter to full screen and back to 644x484"
kill -TERM "$game_pid"
wait "$game_pid" || true
game_pid=""

echo "PASS: opened centred, booted into the title with its icon, a larger window showed it" \
  "larger and centred, Alt+Enter switched to full screen and back to the size it had," \
  "maximising worked, Escape ended the game with exit code 0, the 640x480 window opened centred"
