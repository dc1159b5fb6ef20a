#!/usr/bin/env bash
# The player window end to end under a virtual X display and a session bus of its own: lumitune-service
# with the demo library and lumitune as `make run` starts them, driven with xdotool, the keyboard and
# playerctl (the desktop's media controls); screenshots go to the output folder.
# usage: player-e2e.sh BUILD_DIR OUTPUT_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
mkdir -p "$out"
out=$(cd "$out" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${LUMITUNE_E2E_INNER:-}" ]; then
  export LUMITUNE_E2E_INNER=1
  exec xvfb-run -a -s "-screen 0 640x960x24" dbus-run-session -- bash "$0" "$@"
fi

work=$(mktemp -d)
service_pid=""
player_pid=""
cleanup() {
  [ -n "$player_pid" ] && kill "$player_pid" 2>/dev/null || true
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "e2e: $*" >&2; echo "--- player log" >&2; tail -n 40 "$work/player.log" >&2 || true; exit 1; }

"$build/tools/service/lumitune-service" --demo --port 0 --state "$work/state" >"$work/service.out" 2>&1 &
service_pid=$!
for _ in $(seq 400); do grep -q 'listening on' "$work/service.out" && break; sleep 0.05; done
base=$(grep -o 'http://[^ ]*' "$work/service.out" | head -n 1)
[ -n "$base" ] || fail "the service did not start: $(cat "$work/service.out")"
host=${base#http://}
log="$work/state/requests.log"
count() { grep -c -- "$1" "$log" 2>/dev/null || true; }
wait_for() {  # pattern, minimum count, seconds
  local n=$(( $3 * 20 ))
  for _ in $(seq "$n"); do [ "$(count "$1")" -ge "$2" ] && return 0; sleep 0.05; done
  return 1
}

mkdir -p "$work/data" "$work/cache"
XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" SDL_AUDIODRIVER=dummy \
  LUMITUNE_API_HOST=$host LUMITUNE_SITE_HOST=$host LUMITUNE_PROBE_HOST=$host \
  "$build/src/player/lumitune" >"$work/player.log" 2>&1 &
player_pid=$!

wid=$(timeout 20 xdotool search --sync --name '^Lumitune$' | head -n 1) || fail "no window"
wait_for '"path":"/audio/' 1 20 || fail "the first song was not requested"
sleep 1
import -window root "$out/01-playing.png"

click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }
# Buttons are 44 points wide at x = 28, 88, 148, 208, 268, y = 395 in the view below the 20-point strip.
audio_before=$(count '"path":"/audio/')
click 110 437   # skip
wait_for '"act":"playlog"' 1 10 || fail "skip sent no play log"
wait_for '"path":"/audio/' $((audio_before + 1)) 10 || fail "skip started no song"
sleep 0.5
import -window root "$out/02-skipped.png"

# The desktop's media controls see the song and steer the player; the keys reach it through the window.
mpris() { playerctl --player=lumitune "$@" 2>/dev/null || true; }
wait_status() {  # expected status, seconds
  local n=$(( $2 * 20 ))
  for _ in $(seq "$n"); do [ "$(mpris status)" = "$1" ] && return 0; sleep 0.05; done
  return 1
}
wait_status Playing 10 || fail "playerctl sees no playing lumitune: '$(mpris status)'"
title=$(mpris metadata title)
[ -n "$title" ] || fail "playerctl shows no title"
echo "e2e: playerctl metadata: $(mpris metadata --format '{{title}} - {{artist}}')"
xdotool windowfocus --sync "$wid"
xdotool key space
wait_status Paused 5 || fail "Space did not pause: $(mpris status)"
mpris play-pause
wait_status Playing 5 || fail "playerctl play-pause did not resume: $(mpris status)"
logs_before=$(count '"act":"playlog"')
xdotool key Right
wait_for '"act":"playlog"' $((logs_before + 1)) 10 || fail "the Right key sent no play log"
sleep 1  # beyond the start guard, as the skip above
logs_before=$(count '"act":"playlog"')
mpris next
wait_for '"act":"playlog"' $((logs_before + 1)) 10 || fail "playerctl next sent no play log"
for _ in $(seq 100); do [ "$(mpris metadata title)" != "$title" ] && break; sleep 0.05; done
[ "$(mpris metadata title)" != "$title" ] || fail "the metadata still shows '$title' two songs on"

lists_before=$(count '"path":"/handlerfm.ashx"')
click 230 437   # channel chooser
sleep 0.8
import -window root "$out/03-chooser.png"
# Rows of 44 points below the 44-point navigation bar: the third row is the second music channel.
click 160 $((20 + 44 + 2 * 44 + 22))
wait_for '"path":"/handlerfm.ashx"' $((lists_before + 1)) 10 || fail "picking a channel fetched no song list"
sleep 1
import -window root "$out/04-channel.png"

usage_before=$(count '"act":"log"')
kill -TERM "$player_pid"
status=0
wait "$player_pid" || status=$?
player_pid=""
[ "$status" -eq 0 ] || fail "lumitune ended with status $status"
[ "$(count '"act":"log"')" -eq $((usage_before + 1)) ] || fail "no usage log at the end"
echo "e2e: played, skipped, paused and skipped by keys and by playerctl, changed the channel and quit cleanly; screenshots in $out"
