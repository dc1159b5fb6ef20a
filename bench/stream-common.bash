# Shared by the benchmarks (sourced, not run): test music, the local service on 127.0.0.1 to serve it,
# a private PulseAudio server, and the player's surroundings.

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
# service_url (the service's address), base_url (a file NAME is at $base_url/NAME) and server_pid.
serve_dir() {
  start_service --music "$1" --state "$1/.state"
}

# serve_demo STATE: the service's demo library, as `make run` serves it, with its state in STATE.
serve_demo() {
  start_service --demo --state "$1"
}

# start_service ARGS...: lumitune-service with ARGS on a free loopback port (see serve_dir).
start_service() {
  local log
  log=$(mktemp)
  "$build/tools/service/lumitune-service" "$@" --host 127.0.0.1 --port 0 >"$log" 2>&1 &
  server_pid=$!
  local address=
  for _ in $(seq 200); do
    address=$(sed -n 's/^lumitune-service listening on \(http[^ ]*\)$/\1/p' "$log")
    [ -n "$address" ] && break
    sleep 0.05
  done
  [ -n "$address" ] || { cat "$log" >&2; rm -f "$log"; echo "could not start lumitune-service" >&2; return 1; }
  rm -f "$log"
  service_url=$address
  base_url="$address/file"
}

# start_pulse: a private PulseAudio server with one null sink, reached through its own socket (HOME,
# XDG_RUNTIME_DIR and PULSE_SERVER point into $work); sets pulse_pid.
start_pulse() {
  mkdir -p "$work/pulse-home" "$work/pulse-runtime"
  chmod 700 "$work/pulse-runtime"
  export HOME=$work/pulse-home XDG_RUNTIME_DIR=$work/pulse-runtime PULSE_SERVER=unix:$work/pulse.socket
  pulseaudio --system=false --disallow-exit --exit-idle-time=-1 -n --load="module-null-sink sink_name=null" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$work/pulse.socket" >"$work/pulse.log" 2>&1 &
  pulse_pid=$!
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  pactl info >/dev/null 2>&1 || { echo "PulseAudio did not start" >&2; cat "$work/pulse.log" >&2; return 1; }
}

# player_env: the player's files in $work and its service at $service_url, as `make run` points it;
# the window goes to the X display (the caller runs under xvfb-run).
player_env() {
  local host=${service_url#http://}
  case ${XDG_RUNTIME_DIR:-} in
    "$work"/*) ;;  # start_pulse's
    *)
      mkdir -p "$work/player-runtime"
      chmod 700 "$work/player-runtime"
      export XDG_RUNTIME_DIR=$work/player-runtime
      ;;
  esac
  export XDG_DATA_HOME=$work/player-data XDG_CACHE_HOME=$work/player-cache XDG_CONFIG_HOME=$work/player-config
  export LUMITUNE_API_HOST=$host LUMITUNE_SITE_HOST=$host LUMITUNE_PROBE_HOST=$host QT_QPA_PLATFORM=xcb
}

# first_song_url: the address of the first song of the channel at index 1, the song the player
# starts with.
first_song_url() {
  python3 - "$service_url" <<'PY'
import sys, urllib.request, xml.etree.ElementTree as ET
base = sys.argv[1]
def get(path):
    with urllib.request.urlopen(base + path, timeout=10) as reply:
        return ET.fromstring(reply.read())
channels = get("/radio.ashx?act=baidu&type=xml&ver=new").findall("channel")
songs = get(f"/handlerfm.ashx?channel={channels[1].get('id')}&ver=new").findall("music")
print(songs[0].get("url"))
PY
}

# median of the numbers on stdin
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
