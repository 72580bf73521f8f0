#!/usr/bin/env bash
# The score server at start, as an operator meets it: a normal start says
# only where it listens; a database it cannot write, or a damaged one, is
# refused at once with SQLite's reason and exit status 1.
#
#   tests/scored_start_test.sh path/to/vantor-scored path/to/car.dat
set -euo pipefail

server=$1
archive=$2
work=$(mktemp -d /tmp/vantor-scored-start-XXXXXX)
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" || true; fi
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Root may write any file: the read-only case runs as a user who may not.
as_nobody=()
if [[ $(id -u) -eq 0 ]]; then
  as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi

# A normal start: the one line of where it listens, and nothing else.
"$server" --data "$archive" --db "$work/scores.sqlite" --listen 127.0.0.1:0 2>"$work/normal.log" &
server_pid=$!
for _ in $(seq 1 200); do
  grep -q "listening on" "$work/normal.log" && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.05
done
grep -q "listening on" "$work/normal.log" || { cat "$work/normal.log" >&2; fail "no start"; }
kill -TERM "$server_pid"
wait "$server_pid" || true
server_pid=
lines=$(grep -v -e "listening on" -e "stopping on SIGTERM" -e "^.* stopped$" "$work/normal.log" || true)
[[ -z $lines ]] || fail "a normal start printed more than where it listens: $lines"

expect_refused() {
  local what=$1 reason=$2
  shift 2
  local status=0
  timeout 30 "$@" >"$work/out" 2>"$work/err" || status=$?
  ((status == 1)) || { cat "$work/err" >&2; fail "$what: exit status $status, not 1"; }
  grep -q "$reason" "$work/err" || { cat "$work/err" >&2; fail "$what: no reason given"; }
  echo "ok: $what: $(head -n 1 "$work/err")"
}

# A database in a folder that cannot be written, read-only itself.
mkdir "$work/ro"
cp "$work/scores.sqlite" "$work/ro/"
chmod 0444 "$work/ro/scores.sqlite"
chmod 0555 "$work/ro"
chmod 0755 "$work"
expect_refused "a read-only database" "readonly" \
  "${as_nobody[@]}" "$server" --data "$archive" --db "$work/ro/scores.sqlite" --listen 127.0.0.1:0

# A file damaged in its middle.
python3 - "$work/scores.sqlite" "$work/damaged.sqlite" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[2])
db.execute("CREATE TABLE filler (n INTEGER, text TEXT)")
db.executemany("INSERT INTO filler VALUES (?, ?)", ((i, "x" * 300) for i in range(400)))
db.commit()
db.close()
with open(sys.argv[2], "r+b") as f:
    f.seek(0, 2)
    size = f.tell()
    for at in range(4096 * 2, size - 4096, 4096):
        f.seek(at)
        f.write(b"\xa5" * 64)
PY
expect_refused "a damaged database" "damaged" \
  "$server" --data "$archive" --db "$work/damaged.sqlite" --listen 127.0.0.1:0
echo "PASS"
