#!/usr/bin/env bash
# The score server on PostgreSQL, on the loopback only (the database listens
# on a Unix socket in a temporary folder), bounded in time and count:
#  - the table rebuild (TableRuns) with a million entered runs in the
#    database, through the benchmark BM_ScoredPgTableRuns;
#  - verified uploads per second: one server on PostgreSQL under two loads
#    at once, then two servers on one PostgreSQL under one load each (every
#    load's runs its own), and the second's share of the first.
# Each server, the database and the loads run on processors of their own:
# SERVER_CPUS and SECOND_SERVER_CPUS, PG_CPUS, LOAD_CPUS (taskset lists).
#   bench/scored_pg_bench.sh [BUILD_DIR]        (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/scored_port.sh
source bench/scored_pg.sh
build=${1:-build}
uploads=${SCORED_BENCH_UPLOADS:-100000}
seconds=${SCORED_BENCH_SECONDS:-15}
runs=${SCORED_BENCH_RUNS:-1000000}
server_cpus=${SERVER_CPUS:-2-5}
second_server_cpus=${SECOND_SERVER_CPUS:-6-9}
pg_cpus=${PG_CPUS:-10-11}
load_cpus=${LOAD_CPUS:-12-14}

load="$build/bench/vantor-scored-load"
for program in "$build/vantor-scored" "$load" "$build/bench/vantor_bench"; do
  [[ -x $program ]] || { echo "build $program first (cmake --build $build)"; exit 2; }
done

work=$(mktemp -d /tmp/vantor-scored-pg-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  scored_pg_stop
  rm -rf "$work"
}
trap cleanup EXIT

scored_pg_start "$work" "$pg_cpus"
for database in tables one two; do scored_pg_sql postgres "CREATE DATABASE $database"; done

echo "== table rebuild with $runs entered runs over 12 routes"
"$build/vantor-scored" export "$work/empty.dat" --db "$(scored_pg_uri tables)" >/dev/null
scored_pg_sql tables "$(scored_entered_runs_sql pg "$runs")" >/dev/null
VANTOR_BENCH_PG_URI=$(scored_pg_uri tables) taskset -c "$server_cpus" "$build/bench/vantor_bench" \
  --benchmark_filter=BM_ScoredPgTableRuns --benchmark_min_time=2 | grep -E 'BM_|^Run' || true

# Loads one server; --idle makes each load's runs its own.
load_server() {
  taskset -c "$load_cpus" "$load" --port "$1" --data "$build/car.dat" \
    --buttons tests/data/replays/r808.buttons --count "$uploads" --connections 16 \
    --seconds "$seconds" --idle "$2"
}

# Two loads at once (32 connections), against one server, then one load on
# each of two servers sharing a database: the same work either way. Prints
# the uploads per second of both together last.
two_loads() {
  load_server "$1" 850 >"$work/load-1.txt" &
  local first=$!
  load_server "$2" 900 >"$work/load-2.txt" &
  local second=$!
  wait "$first" "$second" || true
  grep -h 'verified uploads' "$work/load-1.txt" "$work/load-2.txt"
  awk '/verified uploads/ { for (i = 1; i < NF; i++) if ($i == "=") sum += $(i + 1) }
       END { printf "together: %.0f verified uploads per second\n", sum }' \
    "$work/load-1.txt" "$work/load-2.txt"
}

echo "== verified uploads, one server on PostgreSQL (cpus $server_cpus), two loads at once"
scored_start "$build" "$server_cpus" "$(scored_pg_uri one)" "$work/server-a.log"
one=$(two_loads "$port" "$port")
echo "$one"
echo "== verified uploads, two servers on one PostgreSQL (cpus $server_cpus and" \
  "$second_server_cpus), one load each at once"
scored_start "$build" "$server_cpus" "$(scored_pg_uri two)" "$work/server-b.log"
port_b=$port
scored_start "$build" "$second_server_cpus" "$(scored_pg_uri two)" "$work/server-c.log"
two=$(two_loads "$port_b" "$port")
echo "$two"
echo "$one" "$two" | awk '/together/ { rate[++n] = $2 } END {
  if (rate[1] > 0) printf "two servers: %.2fx one server'"'"'s rate\n", rate[2] / rate[1] }'
echo "runs stored by the two servers: $(psql -tA "$(scored_pg_uri two)" -c 'SELECT COUNT(*) FROM runs')"
echo "PostgreSQL on cpus $pg_cpus, loads on cpus $load_cpus (16 connections each), ${seconds}s;" \
  "processors: $(nproc), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
