#!/usr/bin/env bash
# The score server on PostgreSQL, on the loopback only (the database listens
# on a Unix socket in a temporary folder), bounded in time and count:
#  - the table rebuild (TableRuns) with a million entered runs in the
#    database, through the benchmark BM_ScoredPgTableRuns;
#  - verified uploads per second: one server on PostgreSQL under two loads
#    at once, and two servers on one PostgreSQL under one load each (every
#    load's runs its own), taking turns for ROUNDS rounds (2), and the best
#    two servers' share of the best one.
# Each server, the database and the loads run on processors of their own:
# SERVER_CPUS and SECOND_SERVER_CPUS, PG_CPUS, LOAD_CPUS (taskset lists).
#   bench/scored_pg_bench.sh [BUILD_DIR]        (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/scored_port.sh
source bench/scored_pg.sh
build=${1:-build}
uploads=${SCORED_BENCH_UPLOADS:-100000}
seconds=${SCORED_BENCH_SECONDS:-10}
rounds=${ROUNDS:-2}
# Per load: enough that each server always has uploads waiting for its
# workers, one server under two loads and each of two under one.
connections=${LOAD_CONNECTIONS:-32}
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
    --buttons tests/data/replays/r808.buttons --count "$uploads" --connections "$connections" \
    --seconds "$seconds" --idle "$2"
}

# Two loads at once, against one server, or one load on
# each of two servers sharing a database: the same work either way. Prints
# both loads' lines, then their uploads per second together.
two_loads() {
  load_server "$1" "$3" >"$work/load-1.txt" &
  local first=$!
  load_server "$2" "$(($3 + 25))" >"$work/load-2.txt" &
  local second=$!
  wait "$first" "$second" || true
  grep -h 'verified uploads' "$work/load-1.txt" "$work/load-2.txt"
  awk '/verified uploads/ { for (i = 1; i < NF; i++) if ($i == "=") sum += $(i + 1) }
       END { printf "%.0f\n", sum }' "$work/load-1.txt" "$work/load-2.txt"
}
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a + 0 > b + 0) ? a : b }'; }

scored_start "$build" "$server_cpus" "$(scored_pg_uri one)" "$work/server-a.log"
port_a=$port
scored_start "$build" "$server_cpus" "$(scored_pg_uri two)" "$work/server-b.log"
port_b=$port
scored_start "$build" "$second_server_cpus" "$(scored_pg_uri two)" "$work/server-c.log"
port_c=$port
# One server and two take turns, the best round of each counting (what else
# runs on the machine only ever slows a round down); each round's runs are
# its own.
one=0 two=0
for round in $(seq 1 "$rounds"); do
  echo "== round $round: one server on PostgreSQL (cpus $server_cpus), two loads at once"
  result=$(two_loads "$port_a" "$port_a" $((850 + 50 * round)))
  echo "$result" | sed '$d'
  one=$(best "$one" "$(echo "$result" | tail -n 1)")
  echo "== round $round: two servers on one PostgreSQL (cpus $server_cpus and" \
    "$second_server_cpus), one load each at once"
  result=$(two_loads "$port_b" "$port_c" $((850 + 50 * round)))
  echo "$result" | sed '$d'
  two=$(best "$two" "$(echo "$result" | tail -n 1)")
done
echo "together, one server: $one verified uploads per second (the best round)"
echo "together, two servers: $two verified uploads per second (the best round)"
awk -v a="$one" -v b="$two" 'BEGIN { if (a > 0) printf "two servers: %.2fx one server'"'"'s rate\n", b / a }'
echo "runs stored by the two servers: $(psql -tA "$(scored_pg_uri two)" -c 'SELECT COUNT(*) FROM runs')"
echo "PostgreSQL on cpus $pg_cpus, loads on cpus $load_cpus ($connections connections each), $rounds rounds of" \
  "${seconds}s; processors: $(nproc), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
