#!/usr/bin/env bash
# Resident memory of the playing player, on X11 (an Xvfb screen) and on Wayland (a Weston kiosk shell
# nested in Xvfb, 360x720 at scale 2), with Qt's default client buffers (EGL) and with shared memory
# (the program's own choice). Each run plays the demo library for SECONDS (20) to the offline output,
# then reads VmRSS and VmHWM from /proc. Needs Xvfb, weston and the player's build.
# usage: player-memory.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=${1:-build/release}
seconds=${2:-20}
player="$build/src/player/lumitune"
[ -x "$player" ] || { echo "player-memory: $player missing"; exit 1; }
for tool in Xvfb weston; do
  command -v "$tool" >/dev/null || { echo "player-memory: $tool is not installed; skipped"; exit 0; }
done
source "$(dirname "$0")/stream-common.bash"
bench_begin
xvfb_pid=
weston_pid=
stop_displays() {
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  weston_pid=
  xvfb_pid=
  return 0
}
trap 'stop_displays; bench_end' EXIT

serve_demo "$work/state"
player_env
unset QT_QPA_PLATFORM

# A display of our own: Xvfb picks a free number and writes it to the pipe.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 720x1440x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -u "$fd" number
export DISPLAY=:$number

mkdir -p "$work/runtime" && chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
weston --backend=x11-backend.so --shell=kiosk-shell.so --width=360 --height=720 --scale=2 --use-pixman \
  --socket=lumitune-bench >"$work/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 200); do [ -S "$XDG_RUNTIME_DIR/lumitune-bench" ] && break; sleep 0.05; done
[ -S "$XDG_RUNTIME_DIR/lumitune-bench" ] || { cat "$work/weston.log" >&2; echo "weston did not start" >&2; exit 1; }

# measure LABEL VAR=VALUE...: one run; prints rss and peak in MB.
measure() {
  local label=$1
  shift
  env LUMITUNE_AUDIO_OUTPUT=null:1 "$@" "$player" >"$work/player.log" 2>&1 &
  local pid=$!
  sleep "$seconds"
  local rss hwm
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  awk -v l="$label" -v r="$rss" -v h="$hwm" 'BEGIN { printf "%-40s rss %6.1f MB  peak %6.1f MB\n", l, r / 1024, h / 1024 }'
}

measure "X11" QT_QPA_PLATFORM=xcb
measure "Wayland, EGL client buffers" QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=lumitune-bench \
  QT_WAYLAND_CLIENT_BUFFER_INTEGRATION=wayland-egl
measure "Wayland, shared memory (the default)" QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=lumitune-bench
