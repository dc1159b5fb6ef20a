# Shared by the stream-*.sh benchmarks (sourced, not run): test music and the local service on
# 127.0.0.1 to serve it.

# bench_begin: a scratch folder $work, removed together with the servers started here when the
# script exits.
bench_begin() {
  work=$(mktemp -d)
  server_pid=
  pulse_pid=
  trap bench_end EXIT
}
bench_end() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null
  rm -rf "$work"
}

# make_song OUT SECONDS ARGS...: a synthesised MP3 (ARGS as lumitune-musicgen takes them).
make_song() {
  local out=$1 seconds=$2
  shift 2
  "$build/tools/musicgen/lumitune-musicgen" --seconds "$seconds" "$@" "$out" >/dev/null
}

# serve_dir DIR: serves the files in DIR with lumitune-service on a free loopback port; sets
# base_url (a file NAME is at $base_url/NAME) and server_pid.
serve_dir() {
  local dir=$1 log
  log=$(mktemp)
  "$build/tools/service/lumitune-service" --music "$dir" --state "$dir/.state" --host 127.0.0.1 --port 0 >"$log" 2>&1 &
  server_pid=$!
  local address=
  for _ in $(seq 200); do
    address=$(sed -n 's/^lumitune-service listening on \(http[^ ]*\)$/\1/p' "$log")
    [ -n "$address" ] && break
    sleep 0.05
  done
  rm -f "$log"
  [ -n "$address" ] || { echo "could not start lumitune-service" >&2; return 1; }
  base_url="$address/file"
}

# median of the numbers on stdin
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
