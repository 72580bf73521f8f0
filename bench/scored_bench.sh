#!/usr/bin/env bash
# Load on the score server, on the loopback only, bounded in time and count:
#  - wrk against GET /sw/vntr/score.dat and GET / (20 s each, 32 connections):
#    requests per second and latency percentiles;
#  - verified uploads per second: genuine replays of a 60-second run, every
#    one a different run, posted as the companion tool posts them; and the
#    server's memory before and after.
# wrk's 32 connections all come from 127.0.0.1, so the limit of connections
# per address is off here.
#   bench/scored_bench.sh [BUILD_DIR]        (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/scored_port.sh
build=${1:-build}
seconds=${SCORED_BENCH_SECONDS:-20}
uploads=${SCORED_BENCH_UPLOADS:-30000}

load="$build/bench/vantor-scored-load"
for program in "$build/vantor-scored" "$load"; do
  [[ -x $program ]] || { echo "build $program first (cmake --build $build)"; exit 2; }
done
command -v wrk >/dev/null || { echo "wrk is missing (tools/install-deps.sh installs it)"; exit 2; }

work=$(mktemp -d /tmp/vantor-scored-bench-XXXXXX)
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$build/vantor-scored" --data "$build/car.dat" --db "$work/scores.sqlite" --listen 127.0.0.1:0 \
  --uploads-per-minute 0 --waiting-uploads-per-address 0 --max-connections 512 \
  --connections-per-address 0 2>"$work/server.log" &
server_pid=$!
port=$(scored_port "$work/server.log") || exit 1
rss() { awk '/^VmRSS/ {print $2 " kB"}' "/proc/$server_pid/status"; }
# The server's processor time so far, in clock ticks (user + system).
cpu_ticks() { awk '{print $14 + $15}' "/proc/$server_pid/stat"; }
echo "server on 127.0.0.1:$port, memory $(rss)"

# Some runs on the tables, so the pages are not empty.
"$load" --port "$port" --data "$build/car.dat" \
  --buttons tests/data/replays/r808.buttons --count 50 --connections 2 --seconds 30 >/dev/null

for path in /sw/vntr/score.dat /; do
  echo "== wrk GET $path: ${seconds}s, 32 connections"
  wrk -t2 -c32 -d"${seconds}s" --latency "http://127.0.0.1:$port$path" |
    grep -E 'Requests/sec|Latency|50%|99%|Non-2xx|Socket errors' || true
done
echo "memory after wrk: $(rss)"

echo "== verified uploads"
stored_before=$(grep -c ' verified: ' "$work/server.log" || true)
ticks_before=$(cpu_ticks)
"$load" --port "$port" --data "$build/car.dat" \
  --buttons tests/data/replays/r808.buttons --count "$uploads" --connections 4 --seconds 60
ticks=$(( $(cpu_ticks) - ticks_before ))
stored=$(( $(grep -c ' verified: ' "$work/server.log") - stored_before ))
hz=$(getconf CLK_TCK)
awk -v t="$ticks" -v n="$stored" -v hz="$hz" -v cores="$(nproc)" 'BEGIN {
  if (n > 0) printf "server processor time per verified upload: %.3f ms (at most %.0f uploads per second on %d idle cores)\n", 1000 * t / hz / n, cores * n * hz / t, cores }'
echo "load average while measuring: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "memory after the uploads: $(rss)"
"$load" --port "$port" --data "$build/car.dat" \
  --buttons tests/data/replays/r808.buttons --count "$uploads" --connections 4 --seconds 60 >/dev/null || true
echo "memory after as many uploads again (all known runs now): $(rss)"
grep -c ' verified: ' "$work/server.log" | sed 's/^/runs verified and stored: /'
