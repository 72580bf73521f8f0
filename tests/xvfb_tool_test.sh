#!/usr/bin/env bash
# Runs the real Vantor Tool dialog on a virtual X display and drives it with
# the keyboard as a player would (xdotool):
#   - OK without a change writes no settings file;
#   - choosing "Windowed (640x480, may be blurry)" and OK writes flags 0x03;
#   - turning the proxy on and typing "my proxy" and a port writes the host
#     without the refused blank;
#   - Escape leaves the settings file as it was.
#
#   tests/xvfb_tool_test.sh path/to/vantor-tool [--shot FILE.png]
#
# --shot keeps a picture of the dialog as it opens with kept replays listed.
# Needs xvfb-run and xdotool, and ImageMagick's import for --shot
# (tools/install-deps.sh installs them); exits 77 (skipped) when one is
# missing.
set -euo pipefail

if [[ "${1:-}" != "--inner" ]]; then
  if [[ $# -lt 1 ]]; then
    echo "usage: $0 path/to/vantor-tool [--shot FILE.png]" >&2
    exit 2
  fi
  needed=(xvfb-run xdotool)
  if [[ "${2:-}" == "--shot" ]]; then needed+=(import); fi
  for program in "${needed[@]}"; do
    if ! command -v "$program" >/dev/null; then
      echo "SKIP: $program is not installed"
      exit 77
    fi
  done
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" --inner "$@"
fi
shift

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

start_tool() {
  "$tool" 2>>"$work/tool.err" &
  tool_pid=$!
  window=""
  for _ in $(seq 1 300); do
    window=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -1) || true
    [[ -n "$window" ]] && break
    kill -0 "$tool_pid" 2>/dev/null || fail "the tool ended before its dialog appeared"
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
