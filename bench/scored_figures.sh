#!/usr/bin/env bash
# The score server's figures at scale, side by side from one run, on the
# loopback only and bounded in time (a few minutes; every step has a
# timeout):
#  1. the score file and the leaderboard against nginx serving the same
#     bytes on the same processors with the same wrk (bench/scored_vs_nginx.sh);
#  2. verified uploads per second against the simulation's limit on the
#     same processors: the very same replays re-run by the server's
#     verification alone, one thread per processor;
#  3. two servers on one PostgreSQL against one, each server on processors
#     of its own, the database and the loads on others, and the table
#     rebuild at a million entered runs (bench/scored_pg_bench.sh);
#  4. the leaderboard's rate at 100,000 entered runs while runs are entered
#     at 9 a second, against its rate at rest.
# Processors (taskset lists; this machine's 15 by default): SERVER_CPUS
# (2-5) for a server, SECOND_SERVER_CPUS (6-9) for the second, PG_CPUS
# (10-11) for PostgreSQL, LOAD_CPUS (12-14) for the upload loads,
# HTTP_LOAD_CPUS (8-14) for wrk when no second server runs; 0 and 1 are
# left to the rest of the machine.
#   bench/scored_figures.sh [BUILD_DIR]        (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/scored_port.sh
build=${1:-build}
export SERVER_CPUS=${SERVER_CPUS:-2-5}
export SECOND_SERVER_CPUS=${SECOND_SERVER_CPUS:-6-9}
export PG_CPUS=${PG_CPUS:-10-11}
export LOAD_CPUS=${LOAD_CPUS:-12-14}
http_load_cpus=${HTTP_LOAD_CPUS:-8-14}
seconds=${FIGURES_SECONDS:-10}
server_cores=$(scored_cpu_count "$SERVER_CPUS")
http_threads=$(scored_cpu_count "$http_load_cpus")
load="$build/bench/vantor-scored-load"
buttons=tests/data/replays/r808.buttons
for program in "$build/vantor-scored" "$load" "$build/bench/vantor_bench"; do
  [[ -x $program ]] || { echo "build $program first (cmake --build $build)"; exit 2; }
done
for program in wrk nginx taskset sqlite3 psql; do
  command -v "$program" >/dev/null || { echo "$program is missing"; exit 2; }
done

work=$(mktemp -d /tmp/vantor-scored-figures-XXXXXX)
pids=()
stop_servers() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  pids=()
}
trap 'stop_servers; rm -rf "$work"' EXIT
summary=()
note() { summary+=("$*"); }
section() { echo; echo "=== $* ($(date +%T), load average $(cut -d' ' -f1-3 /proc/loadavg))"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

section "1. pages against nginx: servers on cpus $SERVER_CPUS, wrk on cpus $http_load_cpus"
SERVER_CPUS=$SERVER_CPUS LOAD_CPUS=$http_load_cpus BENCH_SECONDS=$seconds WRK_THREADS=$http_threads \
  WRK_CONNECTIONS=96 timeout 180 bench/scored_vs_nginx.sh "$build" | tee "$work/nginx.txt"
while read -r path _ ours _ theirs ratio; do
  note "$(printf '%-22s %s of nginx (%s against %s; servers on cpus %s, wrk -t%s -c96 on cpus %s, %ss)' \
    "$path" "$ratio" "$ours" "$theirs" "$SERVER_CPUS" "$http_threads" "$http_load_cpus" "$seconds")"
done < <(grep -E '^/' "$work/nginx.txt")

section "2. verified uploads against the simulation alone, both on cpus $SERVER_CPUS"
timeout 60 taskset -c "$SERVER_CPUS" "$load" --simulate "$server_cores" --data "$build/car.dat" \
  --buttons "$buttons" --count 20000 | tee "$work/simulate.txt"
limit=$(sed -n 's/^simulation alone: \([0-9]*\) .*/\1/p' "$work/simulate.txt")
scored_start "$build" "$SERVER_CPUS" "$work/uploads.sqlite" "$work/uploads.log"
server=${pids[-1]}
ticks_before=$(cpu_ticks "$server")
timeout 120 taskset -c "$LOAD_CPUS" "$load" --port "$port" --data "$build/car.dat" --buttons "$buttons" \
  --count 200000 --connections 16 --seconds "$((seconds + 5))" | tee "$work/uploads.txt"
ticks=$(($(cpu_ticks "$server") - ticks_before))
stop_servers
rate=$(sed -n 's/^verified uploads: .* = \([0-9]*\) per second.*/\1/p' "$work/uploads.txt")
stored=$(grep -c ' verified: ' "$work/uploads.log" || true)
share=$(awk -v r="$rate" -v l="$limit" 'BEGIN { printf "%.0f %%", 100 * r / l }')
per_upload=$(awk -v t="$ticks" -v n="$stored" -v hz="$(getconf CLK_TCK)" \
  'BEGIN { if (n > 0) printf "%.3f ms", 1000 * t / hz / n }')
echo "the simulation's limit used: $share; server processor time per upload: $per_upload"
note "$(printf '%-22s %s of the simulation (%s/s against %s/s; %s of server processor time each; SQLite; server and simulation on cpus %s, the load on %s, 16 connections, %ss)' \
  "uploads" "$share" "$rate" "$limit" "$per_upload" "$SERVER_CPUS" "$LOAD_CPUS" "$((seconds + 5))")"

section "3. PostgreSQL: the table rebuild, one server against two"
SCORED_BENCH_SECONDS=$((seconds + 5)) timeout 240 bench/scored_pg_bench.sh "$build" | tee "$work/pg.txt"
rebuild=$(awk '/^BM_ScoredPgTableRuns/ { print $2 " " $3 }' "$work/pg.txt")
note "$(printf '%-22s %s at 1,000,000 entered runs (PostgreSQL on cpus %s, the reader on %s)' \
  "table rebuild" "${rebuild:-?}" "$PG_CPUS" "$SERVER_CPUS")"
one=$(grep -m1 '^together' "$work/pg.txt" | awk '{print $2}')
two=$(grep '^together' "$work/pg.txt" | sed -n 2p | awk '{print $2}')
ratio=$(sed -n "s/^two servers: \([0-9.]*x\).*/\1/p" "$work/pg.txt")
note "$(printf '%-22s %s of one (%s/s against %s/s; servers on cpus %s and %s, PostgreSQL on %s, loads on %s, 2 x 16 connections, %ss)' \
  "two servers on PG" "${ratio:-?}" "${two:-?}" "${one:-?}" "$SERVER_CPUS" "$SECOND_SERVER_CPUS" \
  "$PG_CPUS" "$LOAD_CPUS" "$((seconds + 5))")"

section "4. the leaderboard at 100,000 entered runs, at rest and under 9 entries a second"
db="$work/entries.sqlite"
"$build/vantor-scored" export "$work/empty.dat" --db "$db" >/dev/null
sqlite3 "$db" "$(scored_entered_runs_sql sqlite 100000 808)"
scored_start "$build" "$SERVER_CPUS" "$db" "$work/entries.log"
entries_port=$port
page_rate() {
  taskset -c "$http_load_cpus" wrk -t"$http_threads" -c96 -d"${seconds}s" "http://127.0.0.1:$entries_port/" |
    sed -n 's/^Requests\/sec: *//p'
}
rest=$(page_rate)
echo "at rest: $rest requests per second"
# The entries run a little longer than wrk on both sides of it.
timeout 120 taskset -c "$LOAD_CPUS" "$load" --port "$entries_port" --data "$build/car.dat" \
  --buttons "$buttons" --count 1000 --connections 2 --seconds "$((seconds + 4))" --enter 1 \
  --per-second 9 >"$work/entries.txt" &
entering=$!
sleep 2
busy=$(page_rate)
wait "$entering" || true
cat "$work/entries.txt"
entered=$(sqlite3 "$db" "SELECT COUNT(*) FROM runs WHERE entry_order IS NOT NULL")
stop_servers
echo "under entries: $busy requests per second; entered runs now: $entered"
note "$(printf '%-22s %s of its rate at rest (%s/s against %s/s, %s entered runs, SQLite; server on cpus %s, wrk -t%s -c96 on %s, entries on %s, %ss)' \
  "/ under 9 entries/s" "$(awk -v a="$busy" -v b="$rest" 'BEGIN { printf "%.2fx", a / b }')" \
  "$busy" "$rest" "$entered" "$SERVER_CPUS" "$http_threads" "$http_load_cpus" "$LOAD_CPUS" "$seconds")"

echo
echo "=== figures ($(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%s\n' "${summary[@]}"
