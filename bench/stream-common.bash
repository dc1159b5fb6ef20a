# Shared by the stream-*.sh benchmarks (sourced, not run): test music and a plain HTTP server on
# 127.0.0.1 for it.

# make_song OUT SECONDS ARGS...: a synthesised MP3 (ARGS as lumitune-musicgen takes them).
make_song() {
  local out=$1 seconds=$2
  shift 2
  "$build/tools/musicgen/lumitune-musicgen" --seconds "$seconds" "$@" "$out" >/dev/null
}

# serve_dir DIR: serves DIR on a free loopback port; sets base_url and server_pid.
serve_dir() {
  local dir=$1 log
  log=$(mktemp)
  python3 -u -m http.server --bind 127.0.0.1 --directory "$dir" 0 >"$log" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    if grep -q "port" "$log"; then break; fi
    sleep 0.05
  done
  local port
  port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$log" | head -1)
  rm -f "$log"
  [ -n "$port" ] || { echo "could not start the HTTP server" >&2; return 1; }
  base_url="http://127.0.0.1:$port"
}

# median of the numbers on stdin
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
