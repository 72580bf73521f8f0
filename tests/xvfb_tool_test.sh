#!/usr/bin/env bash
# Runs the real Vantor Tool dialog on a virtual X display and drives it with
# the keyboard as a player would (xdotool):
#   - OK without a change writes no settings file;
#   - choosing "Windowed (640x480, may be blurry)" and OK writes flags 0x03;
#   - turning the proxy on and typing "my proxy" and a port writes the host
#     without the refused blank;
#   - Escape leaves the settings file as it was;
#   - under a window manager (openbox), the message boxes are wide enough
#     for their caption and show the icon of their kind: the question
#     before a download, the error when the server cannot be reached, the
#     information when the settings file cannot be read.
#
#   tests/xvfb_tool_test.sh path/to/vantor-tool [--shot FILE.png]
#
# --shot keeps a picture of the dialog as it opens with kept replays listed.
# Needs xvfb-run, xdotool, xprop, xwininfo, openbox and ImageMagick
# (tools/install-deps.sh installs them); exits 77 (skipped) when one is
# missing.
set -euo pipefail

if [[ "${1:-}" != "--inner" ]]; then
  if [[ $# -lt 1 ]]; then
    echo "usage: $0 path/to/vantor-tool [--shot FILE.png]" >&2
    exit 2
  fi
  needed=(xvfb-run xdotool xprop xwininfo openbox import convert)
  for program in "${needed[@]}"; do
    if ! command -v "$program" >/dev/null; then
      echo "SKIP: $program is not installed"
      exit 77
    fi
  done
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" --inner "$@"
fi
shift
source "$(dirname "$0")/xvfb_lib.sh"

tool=$1
shot=""
if [[ "${2:-}" == "--shot" ]]; then shot=$3; fi
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/vantor-xvfb-tool-XXXXXX)
tool_pid=""
cleanup() {
  if [[ -n "$tool_pid" ]] && kill -0 "$tool_pid" 2>/dev/null; then kill "$tool_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [[ -f "$work/tool.err" ]] && grep -v -e '^$' "$work/tool.err" >&2 || true
  exit 1
}

data="$work/data"
settings="$data/vantor/vntr.ini"
mkdir -p "$data"
# GIO and GTK stay inside the test's folders.
export XDG_DATA_HOME="$data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export GTK_THEME=Adwaita NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory

title='^Vantor Tool for Vantor v\.2b$'
window=""

# The display must answer before a program is started on it: on a loaded
# machine the server xvfb-run started can still be setting up, and GTK then
# ends the tool at once ("cannot open display").
wait_for_display() {
  xvfb_wait_for_display || fail "the display $DISPLAY does not answer"
}

start_tool() {
  wait_for_display
  "$tool" 2>>"$work/tool.err" &
  tool_pid=$!
  window=""
  for _ in $(seq 1 300); do
    window=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -1) || true
    [[ -n "$window" ]] && break
    if ! kill -0 "$tool_pid" 2>/dev/null; then
      echo "the display: $DISPLAY, authority ${XAUTHORITY:-none}; $(ls /tmp/.X11-unix 2>&1 | tr '\n' ' ')" >&2
      fail "the tool ended before its dialog appeared"
    fi
    sleep 0.1
  done
  [[ -n "$window" ]] || fail "no dialog named 'Vantor Tool for Vantor v.2b' appeared"
  xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  # Let the dialog take the focus and draw before keys arrive.
  sleep 0.5
}

# Waits for the tool to end by itself and checks its exit status.
expect_exit() {
  local expected=$1 status=0
  for _ in $(seq 1 100); do
    kill -0 "$tool_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$tool_pid" 2>/dev/null && fail "the tool did not end"
  wait "$tool_pid" || status=$?
  tool_pid=""
  ((status == expected)) || fail "the tool ended with status $status, not $expected"
}

keys() { xdotool key --delay 60 "$@"; }

# Fields of the settings file: flags and port are big-endian words.
word_at() { od -An -tx1 -j "$1" -N 4 "$settings" | tr -d ' \n'; }
host_of() { dd if="$settings" bs=1 skip=16 count=128 status=none | tr -d '\000'; }

# 1. OK without a change: no settings file.
start_tool
keys Return
expect_exit 0
[[ ! -e "$settings" ]] || fail "OK without a change wrote $settings"
echo "ok: OK without a change writes nothing"

# 2. The screen mode by keyboard: from OK, Tab reaches the screen mode group
#    after Cancel, Download, Auto-download, the list, Upload and the proxy
#    check box (the proxy fields are off). Down twice is the 640x480 window.
start_tool
keys Tab Tab Tab Tab Tab Tab Tab Down Down space Return
expect_exit 0
[[ -f "$settings" ]] || fail "no settings file after choosing a screen mode"
[[ $(stat -c %s "$settings") == 144 ]] || fail "the settings file is not 144 bytes"
[[ $(head -c 4 "$settings") == VNTI ]] || fail "the settings file has no signature"
flags=$(word_at 8)
[[ "$flags" == 00000003 ]] || fail "flags are $flags, not 00000003 (Windowed 640x480)"
echo "ok: Windowed (640x480, may be blurry) writes flags 0x03"

# 3. The proxy: its check box, then the host typed with a blank that is
#    refused, then the port; Return in the port field is OK.
start_tool
keys Tab Tab Tab Tab Tab Tab space Tab
xdotool type --delay 60 "my proxy"
keys Tab
xdotool type --delay 60 "8080"
keys Return
expect_exit 0
flags=$(word_at 8)
[[ "$flags" == 00000013 ]] || fail "flags are $flags, not 00000013 (proxy on, 640x480 kept)"
[[ "$(host_of)" == myproxy ]] || fail "the proxy host is '$(host_of)', not 'myproxy'"
port=$(word_at 12)
[[ "$port" == 00001f90 ]] || fail "the proxy port is 0x$port, not 8080"
echo "ok: the host field keeps 'myproxy' from 'my proxy'; port 8080"

# 4. Escape after a change: the file stays as it was.
cp "$settings" "$work/before.ini"
start_tool
keys Tab Tab Tab space Escape
expect_exit 0
cmp -s "$settings" "$work/before.ini" || fail "Escape changed the settings file"
echo "ok: Escape keeps the settings"

# 5. The message boxes, under a window manager that draws their captions.
env -u XDG_DATA_DIRS -u XDG_CONFIG_DIRS HOME="$work" openbox --sm-disable >"$work/wm.log" 2>&1 &
wm_pid=$!
trap 'kill "$wm_pid" 2>/dev/null || true; cleanup' EXIT
sleep 1

# Waits for the box captioned $1 and prints its window.
wait_for_box() {
  local box=""
  for _ in $(seq 1 100); do
    box=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) || true
    if [[ -n "$box" ]] && [[ "$(xprop -id "$box" _NET_FRAME_EXTENTS)" == *=* ]]; then
      echo "$box"
      return 0
    fi
    sleep 0.1
  done
  return 1
}
# Checks the box's width against its caption and the colour of its icon:
# "blue" (the question mark), "red" (the error sign) or "any" (the theme's
# information sign, Adwaita's a grey lamp).
check_box() {
  local box=$1 caption=$2 colour=$3 width needed
  width=$(xwininfo -id "$box" | awk '/Width:/ { print $NF }')
  # Bold title text is under 9 pixels a letter; the frame's buttons take
  # the rest. A box as narrow as its text cut "Download" to "D...ad".
  needed=$((${#caption} * 9 + 100))
  ((needed < 240)) && needed=240
  ((width >= needed)) || fail "the '$caption' box is $width pixels wide, under the $needed its caption needs"
  sleep 0.5
  import -window "$box" "$work/box.png"
  # The icon sits at the top left, inside the box's margins.
  convert "$work/box.png" -crop 64x64+0+0 +repage "$work/icon.png"
  local inked red blue
  inked=$(convert "$work/icon.png" -fuzz 12% -fill white -opaque '#f6f5f4' -colorspace gray \
    -threshold 90% -negate -format '%[fx:round(mean*w*h)]' info:)
  ((inked > 200)) || fail "the '$caption' box shows no icon ($inked pixels drawn where it goes)"
  red=$(convert "$work/icon.png" -fuzz 12% -fill white -opaque '#f6f5f4' -channel R -separate \
    -format '%[fx:mean]' info:)
  blue=$(convert "$work/icon.png" -fuzz 12% -fill white -opaque '#f6f5f4' -channel B -separate \
    -format '%[fx:mean]' info:)
  if [[ "$colour" == any ]]; then
    :
  elif [[ "$colour" == red ]]; then
    awk -v r="$red" -v b="$blue" 'BEGIN { exit !(r > b + 0.05) }' ||
      fail "the '$caption' box's icon is not the red of an error (red $red, blue $blue)"
  else
    awk -v r="$red" -v b="$blue" 'BEGIN { exit !(b > r + 0.05) }' ||
      fail "the '$caption' box's icon is not the blue of a question (red $red, blue $blue)"
  fi
  echo "ok: the '$caption' box is $width pixels wide (caption whole) with its icon ($colour)"
}

# The download asks first (a question), then cannot reach the server, which
# is a closed port on this machine (an error).
VANTOR_SCORE_SERVER=127.0.0.1:9 start_tool
keys Tab Tab space
box=$(wait_for_box Download) || fail "no question box captioned Download"
check_box "$box" Download blue
xdotool windowfocus --sync "$box" 2>/dev/null || true
keys Return
sleep 0.5
box=$(wait_for_box Download) || fail "no error box captioned Download"
check_box "$box" Download red
xdotool windowfocus --sync "$box" 2>/dev/null || true
keys Return
sleep 0.5
xdotool windowfocus --sync "$window" 2>/dev/null || true
keys Escape
expect_exit 0

# A settings file cut short: the information before the dialog opens.
head -c 100 "$work/before.ini" >"$settings"
"$tool" 2>>"$work/tool.err" &
tool_pid=$!
box=$(wait_for_box "Vantor Tool") || fail "no information box captioned Vantor Tool"
check_box "$box" "Vantor Tool" any
xdotool windowfocus --sync "$box" 2>/dev/null || true
keys Return
window=""
for _ in $(seq 1 100); do
  window=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -1) || true
  [[ -n "$window" ]] && break
  sleep 0.1
done
[[ -n "$window" ]] || fail "no dialog after the information box"
xdotool windowfocus --sync "$window" 2>/dev/null || true
keys Escape
expect_exit 0

if [[ -n "$shot" ]]; then
  # Two kept replays for the list, the defaults otherwise.
  rm -f "$settings"
  mkdir -p "$data/vantor/vntr_rep"
  cp "$here/data/replays/r800.replay" "$here/data/replays/r804.replay" "$data/vantor/vntr_rep/"
  start_tool
  import -window "$window" "$shot"
  keys Escape
  expect_exit 0
  echo "picture of the dialog: $shot"
fi
echo "PASS"
