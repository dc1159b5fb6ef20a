#!/usr/bin/env bash
# Peak memory (VmHWM) of the lumitune program against one oversized reply of the service, each case
# beside the program's own figure with every reply small. The program runs on the offscreen platform
# with the null audio output and its own data folders; it ends (SIGTERM) once the reply has ended.
set -euo pipefail
build=${1:-build/release}
service="$build/bench/app-memory-service"
player="$build/src/player/lumitune"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

peak() {  # CASE -> prints the peak in KiB
  local kase=$1 dir="$work/$1" port server app
  mkdir -p "$dir/run" && chmod 700 "$dir/run"
  coproc SERVER { XDG_RUNTIME_DIR="$dir/run" exec "$service" "$kase" "$dir/ended"; }
  server=$SERVER_PID
  read -r port <&"${SERVER[0]}"
  XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" XDG_RUNTIME_DIR="$dir/run" \
    LUMITUNE_API_HOST="127.0.0.1:$port" LUMITUNE_SITE_HOST="127.0.0.1:$port" LUMITUNE_PROBE_HOST="127.0.0.1:$port" \
    QT_QPA_PLATFORM=offscreen LUMITUNE_AUDIO_OUTPUT=null DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    "$player" >"$dir/app.log" 2>&1 &
  app=$!
  for _ in $(seq 600); do [ -e "$dir/ended" ] && break; sleep 0.1; done
  sleep 1  # the program takes in what it has been sent
  local kib
  kib=$(awk '/^VmHWM:/ {print $2}' "/proc/$app/status" 2>/dev/null || echo -1)
  kill -TERM "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  echo "$kib $(cat "$dir/ended" 2>/dev/null || echo 'not ended')"
}

read -r base how1 how2 _ < <(peak small)
printf '%-10s %8s KiB  (cover %s %s)\n' small "$base" "$how1" "$how2"
for kase in cover200 cover3g announced list200; do
  read -r kib how sent < <(peak "$kase")
  [ "$how" = sent ] && { how="sent whole"; sent=${sent#whole }; }
  printf '%-10s %8s KiB  x%s of small  (first reply %s after %s bytes)\n' "$kase" "$kib" \
    "$(awk -v a="$kib" -v b="$base" 'BEGIN {printf "%.2f", a / b}')" "$how" "$sent"
done
