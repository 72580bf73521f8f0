#!/usr/bin/env bash
# CPU cost of the game idling on its boot console: runs the real program in a
# 320x240 window on a virtual X display for a while and prints the processor
# time it used (all its threads) as a percentage of one core. The goal is at
# most 10 %: 60 frames a second must come from sleeping, not spinning.
#
#   bench/idle_cpu.sh [path/to/vantor] [seconds]     (default build/vantor, 10)
#
# Builds nothing; needs xvfb-run and xwininfo.
set -euo pipefail

if [[ "${1:-}" != "--inner" ]]; then
  cd "$(dirname "$0")/.."
  game=$(realpath "${1:-build/vantor}")
  seconds=${2:-10}
  [[ -x "$game" ]] || { echo "no program at $game (build it first)" >&2; exit 2; }
  for tool in xvfb-run xwininfo; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
  done
  exec xvfb-run -a -s "-screen 0 640x480x24" "$0" --inner "$game" "$seconds"
fi
game=$2
seconds=$3

work=$(mktemp -d /tmp/vantor-idle-XXXXXX)
game_pid=""
cleanup() {
  if [[ -n "$game_pid" ]] && kill -0 "$game_pid" 2>/dev/null; then kill "$game_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Windowed settings: "VNTI", size 136, flags 0x01.
mkdir -p "$work/data/vantor"
{
  printf 'VNTI\000\000\000\210\000\000\000\001\000\000\000\000'
  head -c 128 /dev/zero
} >"$work/data/vantor/vntr.ini"

XDG_DATA_HOME="$work/data" "$game" 2>/dev/null &
game_pid=$!

for _ in $(seq 1 100); do
  xwininfo -root -tree | grep -q '"Vantor"' && break
  kill -0 "$game_pid" 2>/dev/null || { echo "the game ended early" >&2; exit 1; }
  sleep 0.1
done
# Let the boot console finish printing before measuring.
sleep 2

# utime + stime (fields 14 and 15, after the command name in parentheses).
cpu_ticks() {
  local stat
  stat=$(<"/proc/$game_pid/stat")
  stat=${stat##*) }
  read -r -a fields <<<"$stat"
  echo $((fields[11] + fields[12]))
}
ticks_per_second=$(getconf CLK_TCK)
start_ticks=$(cpu_ticks)
start_ns=$(date +%s%N)
sleep "$seconds"
end_ticks=$(cpu_ticks)
end_ns=$(date +%s%N)

kill -0 "$game_pid" 2>/dev/null || { echo "the game ended during the measurement" >&2; exit 1; }
kill -TERM "$game_pid"
wait "$game_pid" || true
game_pid=""

awk -v ticks=$((end_ticks - start_ticks)) -v hz="$ticks_per_second" \
    -v ns=$((end_ns - start_ns)) 'BEGIN {
  cpu = ticks / hz; wall = ns / 1e9;
  printf "idle on the boot console: %.2f s CPU in %.2f s = %.1f %% of one core (goal <= 10 %%)\n",
         cpu, wall, 100 * cpu / wall }'
