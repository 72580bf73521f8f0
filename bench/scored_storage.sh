#!/usr/bin/env bash
# The score server's database growth under an outsider's uploads, on the
# loopback only: an hour's worth of uploads at the highest rate one address
# is allowed (--uploads-per-minute, 30 by default: 1,800), every one a
# different genuine run, sent as fast as the server takes them (the rate
# limit is lifted for the measure; the count is the hour's). Twice: uploads
# left waiting for their initials, and uploads entered at once. Prints the
# database's size after each, from an empty one.
#   bench/scored_storage.sh [BUILD_DIR]        (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/scored_port.sh
build=${1:-build}
per_minute=${SCORED_STORAGE_PER_MINUTE:-30}
count=$((per_minute * 60))

load="$build/bench/vantor-scored-load"
for program in "$build/vantor-scored" "$load"; do
  [[ -x $program ]] || { echo "build $program first (cmake --build $build)"; exit 2; }
done
work=$(mktemp -d /tmp/vantor-scored-storage-XXXXXX)
server_pid=
stop_server() {
  if [[ -n $server_pid ]]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" || true; fi
  server_pid=
}
trap 'stop_server; rm -rf "$work"' EXIT

# The database's bytes on disk: the file, its write-ahead log and index.
db_bytes() { { cat "$1" "$1-wal" "$1-shm" 2>/dev/null || true; } | wc -c; }

measure() {
  local what=$1 enter=$2 db="$work/$1.sqlite"
  "$build/vantor-scored" --data "$build/car.dat" --db "$db" --listen 127.0.0.1:0 \
    --uploads-per-minute 0 2>"$work/$what.log" &
  server_pid=$!
  local port
  port=$(scored_port "$work/$what.log") || exit 1
  "$load" --port "$port" --data "$build/car.dat" --buttons tests/data/replays/r808.buttons \
    --count "$count" --connections 4 --seconds 600 --enter "$enter" | tail -n 1 || true
  stop_server
  local after stored
  after=$(db_bytes "$db")
  stored=$(grep -c ' verified: ' "$work/$what.log" || true)
  echo "$what: $count uploads from one address, $stored runs verified and stored;" \
    "the database, from empty: $((after / 1024)) KiB"
}

measure waiting 0
measure entered 1
