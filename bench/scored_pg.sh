# Sourced by the score server's PostgreSQL benchmarks: a PostgreSQL server
# of their own in a temporary folder, listening on a Unix socket there only
# (no network address at all), run as the postgres user when we are root.
#   scored_pg_start WORK [CPUS]     initdb and start; CPUS pins its processes
#   scored_pg_uri DATABASE          the URI for the score server
#   scored_pg_sql DATABASE SQL      runs SQL, stopping at the first error
#   scored_pg_stop                  stops it at once (the caller's cleanup)
scored_pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
scored_pg_work=
scored_pg_as=()

scored_pg_start() {
  local work=$1 cpus=${2:-}
  [[ -x $scored_pg_bin/initdb ]] ||
    { echo "PostgreSQL's server is missing (tools/install-deps.sh installs it)"; return 2; }
  scored_pg_work=$work
  if [[ $(id -u) -eq 0 ]]; then
    chown postgres "$work"
    scored_pg_as=(runuser -u postgres --)
  fi
  local pin=()
  [[ -n $cpus ]] && pin=(taskset -c "$cpus")
  "${scored_pg_as[@]}" "$scored_pg_bin/initdb" -D "$work/data" -U vantor -A trust -E UTF8 \
    --locale=C >/dev/null
  # Processes forked by the postmaster keep its processors.
  "${scored_pg_as[@]}" "${pin[@]}" "$scored_pg_bin/pg_ctl" -D "$work/data" -l "$work/postgres.log" \
    -w -t 60 -o "-c listen_addresses='' -k $work -c max_connections=100" start >/dev/null
}

scored_pg_uri() { echo "postgresql://vantor@/$1?host=$scored_pg_work"; }

scored_pg_sql() { psql -q -v ON_ERROR_STOP=1 "$(scored_pg_uri "$1")" -c "$2"; }

scored_pg_stop() {
  [[ -n $scored_pg_work && -d $scored_pg_work/data ]] || return 0
  "${scored_pg_as[@]}" "$scored_pg_bin/pg_ctl" -D "$scored_pg_work/data" -m immediate -w stop \
    >/dev/null 2>&1 || true
}
