#!/usr/bin/env bash
# The score server's pages against nginx serving the very same bytes, side
# by side on the loopback, on the same cores: the servers share the cores
# given by SERVER_CPUS, wrk runs on LOAD_CPUS (wrk -t6 -c96 by default).
# Prints requests per second of each for the score file and the leaderboard
# and the server's share of nginx's rate: the best of ROUNDS rounds (3),
# ours and nginx's taking turns, since what else runs on the machine only
# ever slows a round down. Needs nginx (Debian's nginx-light
# will do) and wrk; runs nothing as a service, writes only in a temporary
# folder.
#   bench/scored_vs_nginx.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/scored_port.sh
build=${1:-build}
seconds=${BENCH_SECONDS:-5}
rounds=${ROUNDS:-3}
server_cpus=${SERVER_CPUS:-2-5}
load_cpus=${LOAD_CPUS:-6-11}
threads=${WRK_THREADS:-6}
connections=${WRK_CONNECTIONS:-96}
for program in nginx wrk taskset; do
  command -v "$program" >/dev/null || { echo "$program is missing"; exit 2; }
done
[[ -x $build/vantor-scored ]] || { echo "build $build/vantor-scored first"; exit 2; }

work=$(mktemp -d /tmp/vantor-vs-nginx-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  [[ -f $work/nginx.pid ]] && kill -TERM "$(cat "$work/nginx.pid")" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

scored_start "$build" "$server_cpus" "$work/scores.sqlite" "$work/server.log" || exit 1
# Runs on the tables, so the pages are not empty.
"$build/bench/vantor-scored-load" --port "$port" --data "$build/car.dat" \
  --buttons tests/data/replays/r808.buttons --count 40 --connections 2 --seconds 30 --enter 1 >/dev/null

# The same bytes for nginx.
mkdir -p "$work/www/sw/vntr"
curl -s "http://127.0.0.1:$port/sw/vntr/score.dat" -o "$work/www/sw/vntr/score.dat"
curl -s "http://127.0.0.1:$port/" -o "$work/www/index.html"
nginx_port=$((port + 1))
cat >"$work/nginx.conf" <<CONF
worker_processes 4;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    location = / { default_type "text/html; charset=utf-8"; try_files /index.html =404; }
    location /sw/vntr/ { default_type application/octet-stream; }
  }
}
CONF
taskset -c "$server_cpus" nginx -c "$work/nginx.conf" -p "$work"
sleep 0.5

rate() { taskset -c "$load_cpus" wrk -t"$threads" -c"$connections" -d"${seconds}s" "$1" |
  sed -n 's/^Requests\/sec: *//p'; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a + 0 > b + 0) ? a : b }'; }
for path in /sw/vntr/score.dat /; do
  ours=0 theirs=0
  for _ in $(seq 1 "$rounds"); do
    ours=$(best "$ours" "$(rate "http://127.0.0.1:$port$path")")
    theirs=$(best "$theirs" "$(rate "http://127.0.0.1:$nginx_port$path")")
  done
  awk -v p="$path" -v a="$ours" -v b="$theirs" 'BEGIN {
    printf "%-20s vantor-scored %9.0f/s   nginx %9.0f/s   %.2fx\n", p, a, b, a / b }'
done
echo "servers on cpus $server_cpus, wrk -t$threads -c$connections on cpus $load_cpus," \
  "the best of $rounds rounds of ${seconds}s each"
