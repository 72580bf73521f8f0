# Sourced by the score server's benchmarks.
#
# The port a server started with --listen 127.0.0.1:0 listens on, read from
# its log's first line:
#   port=$(scored_port "$log") || exit 1
scored_port() {
  local log=$1 port=
  for _ in $(seq 1 100); do
    port=$(sed -n 's|.*listening on http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$log")
    [[ -n $port ]] && { echo "$port"; return 0; }
    sleep 0.1
  done
  cat "$log" >&2
  return 1
}

# Starts a score server on the loopback with the limits a load needs
# lifted, on the processors CPUS (taskset's list), its log in LOG; more
# arguments go to the server. Sets $port and appends the server's pid to
# the caller's array `pids` (which its cleanup stops).
#   scored_start BUILD CPUS DB LOG [ARGS...]
scored_start() {
  local build=$1 cpus=$2 db=$3 log=$4
  shift 4
  taskset -c "$cpus" "$build/vantor-scored" --data "$build/car.dat" --db "$db" \
    --listen 127.0.0.1:0 --uploads-per-minute 0 --waiting-uploads-per-address 0 \
    --connections-per-address 0 --max-connections 1024 "$@" >/dev/null 2>"$log" &
  pids+=($!)
  port=$(scored_port "$log") || return 1
}

# The SQL that fills a database of the server's schema with COUNT entered
# runs over the 12 routes from 800 on, as if they had come in one by one;
# route SKIP (0 for none) gets none, as the route a load then enters runs
# on keeps only its best places. STORE is sqlite or pg.
#   scored_entered_runs_sql STORE COUNT [SKIP]
scored_entered_runs_sql() {
  local store=$1 count=$2 skip=${3:-0} id key replay numbered
  if [[ $store == pg ]]; then
    id="lpad(to_hex(i), 32, '0')" key="int8send(i)" replay="'\\x00'::bytea"
    numbered="generate_series(1, $count) AS numbered(i)"
  else
    id="printf('%032x', i)" key="CAST(printf('%016x', i) AS BLOB)" replay="x'00'"
    numbered="(SELECT value AS i FROM generate_series(1, $count)) AS numbered"
  fi
  cat <<SQL
INSERT INTO runs (id, route, seed, time, distance, finished, frames, run_key, replay,
  initials, uploaded_at, entered_at, entry_order)
SELECT $id, CASE WHEN 800 + i % 12 = $skip THEN 800 + (i + 1) % 12 ELSE 800 + i % 12 END,
  0, 1000 + (i * 7) % 50, (i * 37) % 1000, 1, 1, $key, $replay, i % 65536, 1, 2, i
FROM $numbered;
SQL
  [[ $store == pg ]] && echo "SELECT setval('runs_entry_order', $count + 1);"
  echo "ANALYZE runs;"
}

# How many processors a taskset list names ("2-5,8" is 5).
scored_cpu_count() {
  local count=0 part
  for part in ${1//,/ }; do
    if [[ $part == *-* ]]; then count=$((count + ${part#*-} - ${part%-*} + 1)); else count=$((count + 1)); fi
  done
  echo "$count"
}
