# Sourced by the score server's benchmarks: the port a server started with
# --listen 127.0.0.1:0 listens on, read from its log's first line.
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
