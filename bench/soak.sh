#!/usr/bin/env bash
# Soak: the real game, headless and unpaced, through its attract cycle and
# played routes for a long stretch of game time, with its memory sampled as
# it goes. Prints the frames per second and the resident memory curve; the
# curve must stay flat (no growth from cycle to cycle).
#
#   bench/soak.sh [path/to/vantor-headless] [game-minutes] [sample-seconds]
#                 (defaults: build/vantor-headless, 60, 5)
#
# The input is a fixed script that repeats every 3,600 frames: half the
# cycles leave the attract cycle alone (title, demo runs, hall of fame), the
# others open the menu, pick a route (a different one each time), drive it
# with the accelerator held and short brakes, and type initials when a record
# is asked for. Builds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

headless=$(realpath "${1:-build/vantor-headless}")
minutes=${2:-60}
sample_seconds=${3:-5}
[[ -x "$headless" ]] || { echo "no program at $headless (build it first)" >&2; exit 2; }

frames=$((minutes * 60 * 60))
cycle=3600
work=$(mktemp -d /tmp/vantor-soak-XXXXXX)
pid=""
cleanup() {
  if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Keys are the game's scan codes: 0x2C is Z (brake, button 0), 0x2D is X
# (accelerate, button 1).
press() {  # frame key
  echo "$1 key $2 down"
  echo "$(($1 + 2)) key $2 up"
}
write_script() {
  local start n=0
  for ((start = 600; start + cycle <= frames; start += cycle, n++)); do
    ((n % 2 == 0)) && continue  # this cycle watches the attract cycle
    press "$start" 0x2D                       # leave the attract cycle
    press $((start + 30)) 0x2D                # "Run routes"
    local moves=$((n / 2 % 15)) i
    for ((i = 0; i < moves; i++)); do press $((start + 60 + 6 * i)) 0x2C; done
    press $((start + 160)) 0x2D               # start the route
    echo "$((start + 200)) key 0x2D down"     # drive
    echo "$((start + 1400)) key 0x2C down"    # a short brake
    echo "$((start + 1430)) key 0x2C up"
    echo "$((start + 2600)) key 0x2D up"
    # Initials, if a record is asked for; otherwise these only skip screens.
    for ((i = 0; i < 8; i++)); do press $((start + 2700 + 40 * i)) 0x2D; done
  done
}
write_script > "$work/soak.script"
# SOAK_SCRIPT=path keeps a copy of the script (to look at the run with
# vantor-headless --dump-frame).
[[ -n "${SOAK_SCRIPT:-}" ]] && cp "$work/soak.script" "$SOAK_SCRIPT"

echo "soak: $minutes minutes of game time ($frames frames), memory every ${sample_seconds} s"
started=$(date +%s.%N)
"$headless" --frames "$frames" --script "$work/soak.script" --data-home "$work/home" \
  > "$work/out.txt" 2>&1 &
pid=$!

samples=()
while sleep "$sample_seconds" && kill -0 "$pid" 2>/dev/null; do
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
  if [[ -n "$rss" ]]; then
    now=$(date +%s.%N)
    samples+=("$(awk -v a="$started" -v b="$now" 'BEGIN {printf "%.0f", b - a}') $rss")
  fi
done
status=0
wait "$pid" || status=$?
pid=""
ended=$(date +%s.%N)

# The runner exits 0 at its frame limit and says so; anything else means the
# game ended on its own (a crash, the script's keys quitting it).
if [[ $status -ne 0 ]] || ! grep -q "frame limit reached" "$work/out.txt"; then
  echo "the game ended early (exit code $status):" >&2
  tail -20 "$work/out.txt" >&2
  exit 1
fi

echo "seconds  resident KiB"
for s in "${samples[@]}"; do printf '%7s  %s\n' ${s}; done
printf '%s\n' "${samples[@]}" | awk -v frames="$frames" -v a="$started" -v b="$ended" '
  { rss[NR] = $2; if ($2 > max) max = $2; if (min == "" || $2 < min) min = $2 }
  END {
    wall = b - a
    printf "frames per second: %.0f (%d frames in %.1f s)\n", frames / wall, frames, wall
    if (NR == 0) { print "no memory samples (the run was shorter than one sample)"; exit }
    # Growth compares the second quarter with the last, past start-up.
    q = int(NR / 4); if (q < 1) q = 1
    for (i = q + 1; i <= 2 * q && i <= NR; i++) { early += rss[i]; ne++ }
    for (i = NR - q + 1; i <= NR; i++) { late += rss[i]; nl++ }
    printf "resident memory: min %d KiB, max %d KiB, samples %d\n", min, max, NR
    if (ne > 0 && nl > 0)
      printf "growth from the second quarter to the last: %+d KiB\n", late / nl - early / ne
  }'
