#!/usr/bin/env bash
# The score server's figures at scale, side by side from one run, on the
# loopback only and bounded in time (a few minutes; every step has a
# timeout):
#  1. the score file and the leaderboard against nginx serving the same
#     bytes on the same processors with the same wrk (bench/scored_vs_nginx.sh);
#  2. verified uploads per second against the simulation's limit on the
#     same processors: the very same replays re-run by the server's
#     verification alone, one thread per processor (rounds of each taking
#     turns; the best of each counts);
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
SERVER_CPUS=$SERVER_CPUS LOAD_CPUS=$http_load_cpus BENCH_SECONDS=5 ROUNDS=3 WRK_THREADS=$http_threads \
  WRK_CONNECTIONS=96 timeout 180 bench/scored_vs_nginx.sh "$build" | tee "$work/nginx.txt"
while read -r path _ ours _ theirs ratio; do
  note "$(printf '%-22s %s of nginx (%s against %s; servers on cpus %s, wrk -t%s -c96 on cpus %s, best of 3 rounds of 5s, taking turns)' \
    "$path" "$ratio" "$ours" "$theirs" "$SERVER_CPUS" "$http_threads" "$http_load_cpus")"
done < <(grep -E '^/' "$work/nginx.txt")

section "2. verified uploads against the simulation alone, both on cpus $SERVER_CPUS"
# Rounds of the simulation alone and of uploads take turns, the best of
# each counting: what else runs on the machine only ever slows a round
# down. Each upload round has a server and a database of its own. 64
# uploads are in flight: an upload is answered once its commit is done, and
# commits are shared, so fewer leave the verifying workers waiting.
upload_connections=64
best_rate=0 best_per_upload=
for round in 1 2 3; do
  timeout 60 taskset -c "$SERVER_CPUS" "$load" --simulate "$server_cores" --data "$build/car.dat" \
    --buttons "$buttons" --count 20000 | tee -a "$work/simulate.txt"
  scored_start "$build" "$SERVER_CPUS" "$work/uploads-$round.sqlite" "$work/uploads-$round.log"
  server=${pids[-1]}
  ticks_before=$(cpu_ticks "$server")
  timeout 120 taskset -c "$LOAD_CPUS" "$load" --port "$port" --data "$build/car.dat" --buttons "$buttons" \
    --count 200000 --connections "$upload_connections" --seconds "$((seconds + 5))" |
    tee "$work/uploads-$round.txt"
  ticks=$(($(cpu_ticks "$server") - ticks_before))
  stop_servers
  rate=$(sed -n 's/^verified uploads: .* = \([0-9]*\) per second.*/\1/p' "$work/uploads-$round.txt")
  stored=$(grep -c ' verified: ' "$work/uploads-$round.log" || true)
  if (( ${rate:-0} > best_rate )); then
    best_rate=$rate
    best_per_upload=$(awk -v t="$ticks" -v n="$stored" -v hz="$(getconf CLK_TCK)" \
      'BEGIN { if (n > 0) printf "%.3f ms", 1000 * t / hz / n }')
  fi
done
limit=$(sed -n 's/^simulation alone: \([0-9]*\) .*/\1/p' "$work/simulate.txt" | sort -n | tail -1)
share=$(awk -v r="$best_rate" -v l="$limit" 'BEGIN { printf "%.0f %%", 100 * r / l }')
echo "the simulation's limit used: $share; server processor time per upload: $best_per_upload"
note "$(printf '%-22s %s of the simulation (%s/s against %s/s; %s of server processor time each; SQLite; server and simulation on cpus %s, the load on %s, %s connections, best of 3 rounds of %ss, taking turns)' \
  "uploads" "$share" "$best_rate" "$limit" "$best_per_upload" "$SERVER_CPUS" "$LOAD_CPUS" \
  "$upload_connections" "$((seconds + 5))")"

section "3. PostgreSQL: the table rebuild, one server against two"
SCORED_BENCH_SECONDS=$seconds ROUNDS=2 timeout 240 bench/scored_pg_bench.sh "$build" | tee "$work/pg.txt"
rebuild=$(awk '/^BM_ScoredPgTableRuns/ { print $2 " " $3 }' "$work/pg.txt")
note "$(printf '%-22s %s at 1,000,000 entered runs (PostgreSQL on cpus %s, the reader on %s)' \
  "table rebuild" "${rebuild:-?}" "$PG_CPUS" "$SERVER_CPUS")"
one=$(sed -n 's/^together, one server: \([0-9]*\) .*/\1/p' "$work/pg.txt")
two=$(sed -n 's/^together, two servers: \([0-9]*\) .*/\1/p' "$work/pg.txt")
ratio=$(sed -n "s/^two servers: \([0-9.]*x\).*/\1/p" "$work/pg.txt")
note "$(printf '%-22s %s of one (%s/s against %s/s; servers on cpus %s and %s, PostgreSQL on %s, loads on %s, 2 x 32 connections, the best of 2 rounds of %ss each, taking turns)' \
  "two servers on PG" "${ratio:-?}" "${two:-?}" "${one:-?}" "$SERVER_CPUS" "$SECOND_SERVER_CPUS" \
  "$PG_CPUS" "$LOAD_CPUS" "$seconds")"

section "4. the leaderboard at 100,000 entered runs, at rest and under 9 entries a second"
db="$work/entries.sqlite"
"$build/vantor-scored" export "$work/empty.dat" --db "$db" >/dev/null
sqlite3 "$db" "$(scored_entered_runs_sql sqlite 100000 808)"
scored_start "$build" "$SERVER_CPUS" "$db" "$work/entries.log"
entries_port=$port
page_rate() {
  taskset -c "$http_load_cpus" wrk -t"$http_threads" -c96 -d5s "http://127.0.0.1:$entries_port/" |
    sed -n 's/^Requests\/sec: *//p'
}
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a + 0 > b + 0) ? a : b }'; }
# Rounds at rest and under entries take turns, the best of each counting
# (what else runs on the machine only ever slows a round down; the entries
# go on through every round under them). Each round enters runs of its own.
rest=0 busy=0
for round in 1 2 3; do
  rest=$(best "$rest" "$(page_rate)")
  timeout 60 taskset -c "$LOAD_CPUS" "$load" --port "$entries_port" --data "$build/car.dat" \
    --buttons "$buttons" --count 1000 --connections 2 --seconds 8 --enter 1 --per-second 9 \
    --idle $((850 + 50 * round)) >"$work/entries-$round.txt" &
  entering=$!
  sleep 1.5
  busy=$(best "$busy" "$(page_rate)")
  wait "$entering" || true
  tail -n 1 "$work/entries-$round.txt"
done
echo "at rest: $rest requests per second"
entered=$(sqlite3 "$db" "SELECT COUNT(*) FROM runs WHERE entry_order IS NOT NULL")
stop_servers
echo "under entries: $busy requests per second; entered runs now: $entered"
note "$(printf '%-22s %s of its rate at rest (%s/s against %s/s, %s entered runs, SQLite; server on cpus %s, wrk -t%s -c96 on %s, entries on %s, best of 3 rounds of 5s each, taking turns)' \
  "/ under 9 entries/s" "$(awk -v a="$busy" -v b="$rest" 'BEGIN { printf "%.2fx", a / b }')" \
  "$busy" "$rest" "$entered" "$SERVER_CPUS" "$http_threads" "$http_load_cpus" "$LOAD_CPUS")"

echo
echo "=== figures ($(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%s\n' "${summary[@]}"
