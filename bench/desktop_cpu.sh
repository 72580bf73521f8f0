#!/usr/bin/env bash
# What the game costs the processor on a desktop: the real program in its
# 640x480 window, under a window manager on a virtual X display, left in the
# attract cycle (boot, title, demo runs, hall of fame) for a while. Reads
# every thread's processor time from /proc at the start and the end of the
# measurement and prints each as a percentage of one core, our own threads
# (the main thread with the GL driver work it does, vantor-synth,
# vantor-music) apart from Mesa's and SDL's. Then asks the game for its
# frame pacing figures (SIGUSR1) and prints how late its frames were.
#
#   bench/desktop_cpu.sh [path/to/vantor] [seconds]   (default build/vantor, 60)
#
# The goal: our threads at or under 3 % of one core, no frame later than
# 2 ms after its tick. Builds nothing; needs xvfb-run, xwininfo and openbox
# (tools/install-deps.sh).
set -euo pipefail

if [[ "${1:-}" != "--inner" ]]; then
  cd "$(dirname "$0")/.."
  game=$(realpath "${1:-build/vantor}")
  seconds=${2:-60}
  [[ -x "$game" ]] || { echo "no program at $game (build it first)" >&2; exit 2; }
  for tool in xvfb-run xwininfo openbox; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
  done
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" --inner "$game" "$seconds"
fi
game=$2
seconds=$3
source "$(dirname "$0")/../tests/xvfb_lib.sh"

work=$(mktemp -d /tmp/vantor-cpu-XXXXXX)
game_pid=""
wm_pid=""
cleanup() {
  if [[ -n "$game_pid" ]] && kill -0 "$game_pid" 2>/dev/null; then kill "$game_pid"; fi
  if [[ -n "$wm_pid" ]] && kill -0 "$wm_pid" 2>/dev/null; then kill "$wm_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The 640x480 window: "VNTI", size 136, flags 0x03.
mkdir -p "$work/data/vantor"
{
  printf 'VNTI\000\000\000\210\000\000\000\003\000\000\000\000'
  head -c 128 /dev/zero
} >"$work/data/vantor/vntr.ini"

xvfb_wait_for_display || true
env -u XDG_DATA_DIRS -u XDG_CONFIG_DIRS HOME="$work" openbox --sm-disable >"$work/wm.log" 2>&1 &
wm_pid=$!
sleep 1

XDG_DATA_HOME="$work/data" SDL_AUDIODRIVER=dummy "$game" 2>"$work/game.err" &
game_pid=$!

for _ in $(seq 1 600); do
  xwininfo -root -tree | grep -q '"Vantor"' && break
  kill -0 "$game_pid" 2>/dev/null || { cat "$work/game.err" >&2; echo "the game ended early" >&2; exit 1; }
  sleep 0.1
done
# The boot's measurements run unpaced and at a raised priority: past them,
# the game paces as it does for the rest of the session.
sleep 8

# Per thread: "tid name ticks" (utime + stime, fields 14 and 15).
thread_ticks() {
  local task stat name rest
  for task in /proc/"$game_pid"/task/*; do
    stat=$(<"$task/stat") || continue
    name=$(<"$task/comm") || continue
    rest=${stat##*) }
    read -r -a fields <<<"$rest"
    echo "${task##*/} $name $((fields[11] + fields[12]))"
  done
}
kill -USR1 "$game_pid"  # the pacing figures so far: the boot's, left out below
sleep 0.5
thread_ticks >"$work/start"
start_ns=$(date +%s%N)
sleep "$seconds"
thread_ticks >"$work/end"
end_ns=$(date +%s%N)
kill -0 "$game_pid" 2>/dev/null || { echo "the game ended during the measurement" >&2; exit 1; }
kill -USR1 "$game_pid"
sleep 0.5
measured_pid=$game_pid
kill -TERM "$game_pid"
wait "$game_pid" || true
game_pid=""

echo "vantor in a 640x480 window under openbox on Xvfb, attract cycle, ${seconds} s:"
# Ours: the main thread (its id is the process's) and the threads we start,
# each named vantor-*. A thread still called "vantor" was started unnamed by
# a library (Mesa's compute pool, one per core) and is counted apart.
awk -v hz="$(getconf CLK_TCK)" -v ns=$((end_ns - start_ns)) -v pid="$measured_pid" '
  function kind(tid, name) {
    if (tid == pid || name ~ /^vantor-/) return "ours"
    if (name ~ /^llvmpipe/ || name ~ /^gallium/ || name ~ /^disk_cache/ || name ~ /^gdrv/ ||
        name ~ /^mesa/ || name ~ /^glthread/) return "Mesa"
    if (name ~ /^SDL/) return "SDL"
    return "other"
  }
  FNR == NR { start[$1] = $3; next }
  {
    used = ($3 - ($1 in start ? start[$1] : 0)) / hz
    pct = 100 * used / (ns / 1e9)
    k = kind($1, $2)
    total[k] += pct
    line[k] = line[k] sprintf("    %-16s %-6s %6.2f %%\n", $2, $1, pct)
  }
  END {
    split("ours Mesa SDL other", order, " ")
    for (i = 1; i <= 4; i++) {
      k = order[i]
      if (!(k in total)) continue
      printf "  %-5s threads: %6.2f %% of one core\n%s", k, total[k], line[k]
    }
    printf "  goal: our threads <= 3 %% of one core\n"
  }' "$work/start" "$work/end"

# The second report covers the measured span alone (each report starts the
# figures again; the first covered the boot).
report=$(grep 'frame pacing' "$work/game.err" | sed -n 2p)
[[ -n "$report" ]] || { echo "  no pacing figures from the game" >&2; exit 1; }
echo "$report" | sed -E 's/.*: ([0-9]+) frames on.*, ([0-9]+) later than 1 ms.*, ([0-9]+) later than 2 ms, the latest ([0-9.]+) ms.*/  frames on the 60 Hz clock: \1; later than 1 ms after their tick: \2; later than 2 ms: \3; the latest: \4 ms (goal: none later than 2 ms)/'
