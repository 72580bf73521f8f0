#!/usr/bin/env bash
# The score server on PostgreSQL, on the loopback only (the database listens
# on a Unix socket in a temporary folder), bounded in time and count:
#  - the table rebuild (TableRuns) with a million entered runs in the
#    database, through the benchmark BM_ScoredPgTableRuns;
#  - verified uploads per second: one server on PostgreSQL under two loads
#    at once, then two servers on one PostgreSQL under one load each (every
#    load's runs its own).
#   bench/scored_pg_bench.sh [BUILD_DIR]        (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/scored_port.sh
build=${1:-build}
uploads=${SCORED_BENCH_UPLOADS:-20000}
seconds=${SCORED_BENCH_SECONDS:-30}
runs=${SCORED_BENCH_RUNS:-1000000}

load="$build/bench/vantor-scored-load"
for program in "$build/vantor-scored" "$load" "$build/bench/vantor_bench"; do
  [[ -x $program ]] || { echo "build $program first (cmake --build $build)"; exit 2; }
done
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[[ -x $bin/initdb ]] || { echo "PostgreSQL's server is missing (tools/install-deps.sh installs it)"; exit 2; }

work=$(mktemp -d /tmp/vantor-scored-pg-bench-XXXXXX)
as_postgres=()
if [[ $(id -u) -eq 0 ]]; then
  chown postgres "$work"
  as_postgres=(runuser -u postgres --)
fi
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  "${as_postgres[@]}" "$bin/pg_ctl" -D "$work/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

"${as_postgres[@]}" "$bin/initdb" -D "$work/data" -U vantor -A trust -E UTF8 --locale=C >/dev/null
"${as_postgres[@]}" "$bin/pg_ctl" -D "$work/data" -l "$work/postgres.log" -w -t 60 \
  -o "-c listen_addresses='' -k $work -c max_connections=100" start >/dev/null
uri() { echo "postgresql://vantor@/$1?host=$work"; }
sql() { psql -q -v ON_ERROR_STOP=1 "$(uri "$1")" -c "$2"; }
sql postgres "CREATE DATABASE tables" && sql postgres "CREATE DATABASE one" && sql postgres "CREATE DATABASE two"

echo "== table rebuild with $runs entered runs over 12 routes"
"$build/vantor-scored" export "$work/empty.dat" --db "$(uri tables)" >/dev/null
sql tables "INSERT INTO runs (id, route, seed, time, distance, finished, frames, run_key, replay,
  initials, uploaded_at, entered_at, entry_order) SELECT lpad(to_hex(i), 32, '0'), 800 + i % 12, 0,
  1000 + (i * 7) % 50, (i * 37) % 1000, 1, 1, int8send(i), '\\x00'::bytea, i % 65536, 1, 2, i
  FROM generate_series(1, $runs) AS i; SELECT setval('runs_entry_order', $runs + 1); ANALYZE runs" \
  >/dev/null
VANTOR_BENCH_PG_URI=$(uri tables) "$build/bench/vantor_bench" \
  --benchmark_filter=BM_ScoredPgTableRuns --benchmark_min_time=2 | grep -E 'BM_|^Run' || true

# Starts a server on the database; sets $port to the port it listens on.
start_server() {
  local log=$work/server-$2.log
  "$build/vantor-scored" --data "$build/car.dat" --db "$(uri "$1")" --listen 127.0.0.1:0 \
    --uploads-per-minute 0 --waiting-uploads-per-address 0 --max-connections 512 \
    >/dev/null 2>"$log" &
  pids+=($!)
  port=$(scored_port "$log") || exit 1
}
# Loads one server; --idle makes each load's runs its own.
load_server() {
  "$load" --port "$1" --data "$build/car.dat" --buttons tests/data/replays/r808.buttons \
    --count "$uploads" --connections 4 --seconds "$seconds" --idle "$2"
}

# Two loads at once (8 connections), against one server, then one load on
# each of two servers sharing a database: the same work either way.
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

echo "== verified uploads, one server on PostgreSQL, two loads at once"
start_server one a
two_loads "$port" "$port"
echo "== verified uploads, two servers on one PostgreSQL, one load each at once"
start_server two b
port_b=$port
start_server two c
two_loads "$port_b" "$port"
echo "runs stored by the two servers: $(psql -tA "$(uri two)" -c 'SELECT COUNT(*) FROM runs')"
echo "processors: $(nproc), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
