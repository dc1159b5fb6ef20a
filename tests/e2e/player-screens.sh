#!/usr/bin/env bash
# The player on the screens it is made for, against lumitune-service's demo library:
# - on Wayland, natively (Qt's Wayland plugin, shared-memory buffers), in a Weston kiosk shell nested in
#   an Xvfb screen through Weston's X11 back end, at 360x720 and 480x1000 points at scale 2;
# - on X11, the window resized to 600x900 and 900x600 points.
# Each time: the window draws, the background reaches every edge of the screen (no bands), and a tap on
# the skip button where the layout puts it plays the next song. Screenshots go to the output folder.
# With LUMITUNE_E2E_LAYOUT=1 also each button, the band and the swipes at the places player-layout gives
# for the window's size.
# usage: player-screens.sh BUILD_DIR OUTPUT_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
for tool in Xvfb weston xdotool xwininfo import convert identify; do
  command -v "$tool" >/dev/null || { echo "screens: $tool is not installed"; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=""
service_pid=""
weston_pid=""
player_pid=""
stop() {  # pid...: ends them, killing what does not end within five seconds
  local pid
  for pid in "$@"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    [ -n "$pid" ] || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
cleanup() {
  stop "$player_pid" "$weston_pid" "$service_pid" "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "screens: $*" >&2
  # The last picture looked at, to see what went wrong.
  [ -f "${shot:-}" ] && cp "$shot" "$out/failure.png" && echo "screens: last picture in $out/failure.png" >&2
  for f in "$work"/player.log "$work"/weston.log; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }; done
  exit 1
}

mkdir -p "$work/runtime" && chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
# A display nobody else holds: Xvfb picks the number and writes it to the pipe.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1800x2000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 20 -u "$display_fd" number || fail "Xvfb did not start"
export DISPLAY=:$number

"$build/tools/service/lumitune-service" --demo --host 127.0.0.1 --port 0 --state "$work/state" >"$work/service.out" 2>&1 &
service_pid=$!
for _ in $(seq 400); do grep -q 'listening on' "$work/service.out" && break; sleep 0.05; done
base=$(grep -o 'http://[^ ]*' "$work/service.out" | head -n 1)
[ -n "$base" ] || fail "the service did not start: $(cat "$work/service.out")"
host=${base#http://}
log="$work/state/requests.log"
count() { grep -c -- "$1" "$log" 2>/dev/null || true; }
wait_for() {  # pattern, minimum count, seconds
  local n=$(($3 * 20))
  for _ in $(seq "$n"); do [ "$(count "$1")" -ge "$2" ] && return 0; sleep 0.05; done
  return 1
}

# start_player VAR=VALUE...: lumitune in Chinese with its files in $work; returns once it asked for a song.
start_player() {
  local songs
  songs=$(count '"path":"/audio/')
  rm -rf "$work/data" "$work/cache"
  mkdir -p "$work/data" "$work/cache"
  env XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" LUMITUNE_AUDIO_OUTPUT=null:1 \
    LANGUAGE=zh_CN LC_ALL=zh_CN.UTF-8 \
    LUMITUNE_API_HOST=$host LUMITUNE_SITE_HOST=$host LUMITUNE_PROBE_HOST=$host "$@" \
    "$build/src/player/lumitune" >"$work/player.log" 2>&1 &
  player_pid=$!
  wait_for '"path":"/audio/' $((songs + 1)) 30 || fail "the first song was not requested"
}

shot="$work/screen.png"
# grab WINDOW SCALE: the window's picture in $shot, in points (scaled down by SCALE).
grab() {
  import -window "$1" "$work/raw.png" 2>/dev/null || return 1
  convert "$work/raw.png" -filter point -resize "$((100 / $2))%" "$shot"
}
colour_at() {  # x y -> "R G B" of $shot
  convert "$shot" -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | sed -nE '2s/^[^(]*\(([0-9]+),([0-9]+),([0-9]+).*/\1 \2 \3/p'
}
# The theme's dark blue-grey, not the compositor's or the display's black.
is_background() {
  local r g b
  read -r r g b <<<"$(colour_at "$1" "$2")"
  [ -n "$b" ] && [ "$b" -ge 18 ] && [ "$b" -gt "$r" ]
}
# Every edge of a W x H picture, below the 20-point strip, is the player's background.
fills() {  # W H
  local w=$1 h=$2 x y
  for y in 24 $((h / 4)) $((h / 2)) $((3 * h / 4)) $((h - 2)); do
    is_background 1 "$y" || { echo "left edge at y $y: $(colour_at 1 "$y")"; return 1; }
    is_background $((w - 2)) "$y" || { echo "right edge at y $y: $(colour_at $((w - 2)) "$y")"; return 1; }
  done
  for x in 2 $((w / 4)) $((w / 2)) $((3 * w / 4)) $((w - 3)); do
    is_background "$x" $((h - 2)) || { echo "bottom edge at x $x: $(colour_at "$x" $((h - 2)))"; return 1; }
  done
  # The strip's dark band reaches both sides at the top.
  local r g b
  for x in 1 $((w - 2)); do
    read -r r g b <<<"$(colour_at "$x" 2)"
    [ "${b:-0}" -ge 8 ] || { echo "top edge at x $x: $r $g $b"; return 1; }
  done
}
# The player has drawn its controls: the options button's three dots, light on the dark ground.
drawn_at() {  # x y of the options button's centre
  local r g b
  read -r r g b <<<"$(colour_at "$1" "$2")"
  [ "${r:-0}" -ge 180 ] && [ "${b:-0}" -ge 180 ]
}
# Waits until the whole W x H picture is drawn to its edges (a resized window repaints when it can).
wait_fills() {  # window scale W H -> the last reason on failure
  local why=""
  for _ in $(seq 100); do
    grab "$1" "$2" && why=$(fills "$3" "$4") && return 0
    sleep 0.1
  done
  echo "$why"
  return 1
}
wait_drawn() {  # window scale x y
  for _ in $(seq 100); do
    grab "$1" "$2" && drawn_at "$3" "$4" && return 0
    sleep 0.1
  done
  return 1
}
# The pointer is parked on the status strip after each tap: a compositor draws it into the picture.
tap() {  # window scale x y (points)
  xdotool mousemove --window "$1" $(($3 * $2)) $(($4 * $2)) click 1 mousemove --window "$1" 2 2
}
swipe() {  # window scale x1 y1 x2 y2 (points)
  local s=$2
  xdotool mousemove --window "$1" $(($3 * s)) $(($4 * s)) mousedown 1
  for i in 1 2 3 4 5 6; do
    xdotool mousemove --window "$1" $((($3 + ($5 - $3) * i / 6) * s)) $((($4 + ($6 - $4) * i / 6) * s))
    sleep 0.03
  done
  xdotool mouseup 1 mousemove --window "$1" 2 2
}
# The skip button plays the next song: a play log for the song left and the next one's download.
skip_works() {  # window scale x y
  local audio logs
  audio=$(count '"path":"/audio/')
  logs=$(count '"act":"playlog"')
  tap "$@"
  wait_for '"act":"playlog"' $((logs + 1)) 10 && wait_for '"path":"/audio/' $((audio + 1)) 10
}
frame() {  # name W H -> "x y w h" of that control for a window of W x H points
  "$build/tests/e2e/player-layout" "$2" "$3" | sed -n "s/^$1 //p"
}
centre() {  # name W H -> "x y"
  local x y w h
  read -r x y w h <<<"$(frame "$@")"
  echo "$((x + w / 2)) $((y + h / 2))"
}
# The player is in front: nothing dims or hides its options button.
in_front() {  # window scale W H
  wait_drawn "$1" "$2" $(centre options "$3" "$4")
}
# Something covers the player (an alert and the menu dim it, the chooser hides it).
covered() {  # window scale W H
  local x y
  read -r x y <<<"$(centre options "$3" "$4")"
  for _ in $(seq 100); do
    grab "$1" "$2" && ! drawn_at "$x" "$y" && return 0
    sleep 0.1
  done
  return 1
}
# Esc to the program (the window itself on X11, Weston's window on Wayland) until the player is in front
# again. A key can be lost on its way through the nested compositor: it is pressed again (at most three
# times), which is harmless once the player is in front.
escape_to_player() {  # window scale W H
  local try x y
  read -r x y <<<"$(centre options "$3" "$4")"
  for try in 1 2 3; do
    xdotool windowfocus "$1" 2>/dev/null || true
    xdotool key Escape
    # A loaded machine may take seconds to draw the player again after a key that did arrive.
    for _ in $(seq 100); do
      grab "$1" "$2" && drawn_at "$x" "$y" && return 0
      sleep 0.1
    done
    echo "screens: Esc number $try did not arrive; again"
  done
  return 1
}
# A signature of the pixels of one control in $shot.
looks() {  # name W H
  local x y w h
  read -r x y w h <<<"$(frame "$@")"
  convert "$shot" -crop "${w}x${h}+${x}+${y}" +repage -format '%#' info:
}
# Waits until control NAME looks other than BEFORE and the same in two pictures in a row (a band still
# gliding back does not count), or with "same" until it looks like BEFORE again.
wait_looks() {  # window scale name W H before [same]
  local now last=""
  for _ in $(seq 100); do
    if grab "$1" "$2"; then
      now=$(looks "$3" "$4" "$5")
      if [ "${7:-}" = same ]; then
        [ "$now" = "$6" ] && return 0
      else
        [ "$now" != "$6" ] && [ "$now" = "$last" ] && return 0
      fi
      last=$now
    fi
    sleep 0.1
  done
  return 1
}
# The steps that follow the layout: each of the five buttons and the band tapped where the layout puts
# them, a swipe on the photo and one on the band.
layout_steps() {  # label window scale W H
  local label=$1 win=$2 s=$3 w=$4 h=$5 x y before
  in_front "$win" "$s" "$w" "$h" || fail "$label: the player is not in front"
  read -r x y <<<"$(centre skip "$w" "$h")"
  skip_works "$win" "$s" "$x" "$y" || fail "$label: the laid-out skip button did nothing"
  # Pause shows the play picture, and a second tap the pause picture again.
  in_front "$win" "$s" "$w" "$h"
  before=$(looks pause "$w" "$h")
  read -r x y <<<"$(centre pause "$w" "$h")"
  tap "$win" "$s" "$x" "$y"
  wait_looks "$win" "$s" pause "$w" "$h" "$before" || fail "$label: the laid-out pause button did not pause"
  tap "$win" "$s" "$x" "$y"
  wait_looks "$win" "$s" pause "$w" "$h" "$before" same || fail "$label: the pause button did not resume"
  # The favourites button keeps the song in the favourites file and says so; Esc closes the alert.
  local favs="$work/data/lumitune/favlist.txt"
  rm -f "$favs"
  read -r x y <<<"$(centre fav "$w" "$h")"
  tap "$win" "$s" "$x" "$y"
  for _ in $(seq 100); do [ -s "$favs" ] && break; sleep 0.1; done
  [ -s "$favs" ] || fail "$label: the laid-out favourites button kept no song"
  covered "$win" "$s" "$w" "$h" || fail "$label: the favourites button showed no alert"
  escape_to_player "$win" "$s" "$w" "$h" || fail "$label: Esc did not close the favourites alert"
  # The chooser and the menu open over the player and Esc closes them.
  local button
  for button in select options; do
    read -r x y <<<"$(centre "$button" "$w" "$h")"
    tap "$win" "$s" "$x" "$y"
    covered "$win" "$s" "$w" "$h" || fail "$label: the laid-out $button button opened nothing"
    escape_to_player "$win" "$s" "$w" "$h" || fail "$label: Esc did not close what the $button button opened"
  done
  # A tap on the band's right label and a swipe of the band: the next channel's name in the middle each
  # time (the favourites channel plays without a request, so the name is what is looked at).
  local audio distance
  distance=$("$build/tests/e2e/player-layout" "$w" "$h" | sed -n 's/^swipe //p')
  before=$(looks label2 "$w" "$h")
  read -r x y <<<"$(centre label3 "$w" "$h")"
  tap "$win" "$s" "$x" "$y"
  wait_looks "$win" "$s" label2 "$w" "$h" "$before" || fail "$label: a tap on the laid-out right channel changed no channel"
  grab "$win" "$s"
  before=$(looks label2 "$w" "$h")
  read -r x y <<<"$(centre channel "$w" "$h")"
  swipe "$win" "$s" $((x + distance)) "$y" $((x - distance / 2)) "$y"
  wait_looks "$win" "$s" label2 "$w" "$h" "$before" || fail "$label: a left swipe on the laid-out channel band changed no channel"
  # A swipe on the photo: the next song.
  read -r x y <<<"$(centre photo "$w" "$h")"
  audio=$(count '"path":"/audio/')
  swipe "$win" "$s" $((x + distance)) "$y" $((x - distance / 2)) "$y"
  wait_for '"path":"/audio/' $((audio + 1)) 10 || fail "$label: a left swipe on the laid-out photo started no song"
  echo "screens: $label: the five laid-out buttons, the band's label and both swipes work"
}

# --- Wayland: a phone's screen at scale 2.
for size in 360x720 480x1000; do
  w=${size%x*}
  h=${size#*x}
  socket="lumitune-e2e-$size"
  weston --backend=x11-backend.so --shell=kiosk-shell.so --width="$w" --height="$h" --scale=2 --use-pixman \
    --socket="$socket" >"$work/weston.log" 2>&1 &
  weston_pid=$!
  for _ in $(seq 200); do [ -S "$XDG_RUNTIME_DIR/$socket" ] && break; sleep 0.05; done
  [ -S "$XDG_RUNTIME_DIR/$socket" ] || fail "$size: weston did not start"
  win=""
  for _ in $(seq 100); do
    win=$(xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) "Weston Compositor.*/\1/p' | head -n 1)
    [ -n "$win" ] && break
    sleep 0.05
  done
  [ -n "$win" ] || fail "$size: no Weston window"

  # The program saves its own picture too, at the screen's scale and without Weston's pointer: the
  # README's picture of a phone comes from here.
  own="$out/wayland-$size-window.png"
  rm -f "$own"
  start_player QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$socket" LUMITUNE_SCREENSHOT="$own:5000"
  # Natively on Wayland, in shared memory: Qt's Wayland client is loaded, Mesa's EGL is not.
  grep -q libQt6WaylandClient "/proc/$player_pid/maps" || fail "$size: the player is not a Wayland client"
  if grep -q 'libEGL_mesa' "/proc/$player_pid/maps"; then fail "$size: the player loaded EGL"; fi
  wait_drawn "$win" 2 $(centre options "$w" "$h") || fail "$size: the player did not draw"
  why=$(wait_fills "$win" 2 "$w" "$h") || fail "$size: the background does not reach the edges ($why)"
  cp "$shot" "$out/wayland-$size.png"
  convert "$work/raw.png" "$out/wayland-$size@2x.png"
  # (read until the program has written it whole)
  for _ in $(seq 200); do
    [ "$(identify -format '%wx%h' "$own" 2>/dev/null)" = "$((w * 2))x$((h * 2))" ] && break
    sleep 0.05
  done
  [ "$(identify -format '%wx%h' "$own" 2>/dev/null)" = "$((w * 2))x$((h * 2))" ] ||
    fail "$size: the program's own picture is not at scale 2: $(identify "$own" 2>&1)"
  skip_works "$win" 2 $(centre skip "$w" "$h") || fail "$size: a tap on the skip button played no next song"
  echo "screens: Wayland $size at scale 2: native, drawn to every edge, the skip button answers"
  [ "${LUMITUNE_E2E_LAYOUT:-0}" = 1 ] && layout_steps "Wayland $size" "$win" 2 "$w" "$h"
  stop "$player_pid" "$weston_pid"
  player_pid=""
  weston_pid=""
done

# --- X11: the desktop window resized (no window manager runs here; the window takes the size asked).
start_player QT_QPA_PLATFORM=xcb
win=$(timeout 20 xdotool search --sync --name '^Lumitune$' | head -n 1) || fail "X11: no window"
wait_drawn "$win" 1 $(centre options 320 480) || fail "X11: the player did not draw"
for size in 600x900 900x600; do
  w=${size%x*}
  h=${size#*x}
  xdotool windowsize "$win" "$w" "$h"
  for _ in $(seq 100); do
    [ "$(xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p')" = "$size" ] && break
    sleep 0.05
  done
  wait_drawn "$win" 1 $(centre options "$w" "$h") || fail "X11 $size: the player did not draw"
  why=$(wait_fills "$win" 1 "$w" "$h") || fail "X11 $size: the background does not reach the edges ($why)"
  cp "$shot" "$out/x11-$size.png"
  skip_works "$win" 1 $(centre skip "$w" "$h") || fail "X11 $size: a tap on the skip button played no next song"
  echo "screens: X11 $size: drawn to every edge, the skip button answers"
  [ "${LUMITUNE_E2E_LAYOUT:-0}" = 1 ] && layout_steps "X11 $size" "$win" 1 "$w" "$h"
done
exit 0
