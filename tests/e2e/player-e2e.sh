#!/usr/bin/env bash
# The player window end to end under a virtual X display and a session bus of its own: lumitune-service
# with the demo library and lumitune as `make run` starts them, driven with xdotool, the keyboard and
# playerctl (the desktop's media controls); the stand-in desktop portal and logind (on a bus of its own
# as the system bus) record how suspend is held off; screenshots go to the output folder.
# usage: player-e2e.sh BUILD_DIR OUTPUT_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
mkdir -p "$out"
out=$(cd "$out" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

# A session bus of its own, as a desktop has, so that the account's password goes to a Secret Service
# started here (and no bus is autolaunched for the display).
if [ -z "${LUMITUNE_E2E_INNER:-}" ]; then
  export LUMITUNE_E2E_INNER=1
  exec xvfb-run -a -s "-screen 0 640x960x24" dbus-run-session -- bash "$0" "$@"
fi

work=$(mktemp -d)
service_pid=""
player_pid=""
standin_pid=""
system_bus_pid=""
cleanup() {
  local pid
  for pid in $player_pid $service_pid $standin_pid $system_bus_pid; do kill "$pid" 2>/dev/null || true; done
  # A process that does not end within ten seconds is killed, so the test never waits for ever.
  for pid in $player_pid $service_pid $standin_pid $system_bus_pid; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# An unlocked keyring with an empty password in a scratch home, like a desktop's login keyring.
mkdir -p "$work/home"
echo "" | HOME="$work/home" gnome-keyring-daemon --unlock --components=secrets >/dev/null
# The daemon claims its name on the bus a moment after the command returns; a request before that would
# have the bus start a second, locked keyring.
for _ in $(seq 200); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
  sleep 0.05
done
fail() { echo "e2e: $*" >&2; echo "--- player log" >&2; tail -n 40 "$work/player.log" >&2 || true; exit 1; }

# A bus of its own in place of the system bus, and the stand-in portal (on the session bus) and logind.
dbus-daemon --session --nofork --print-address=3 3>"$work/system-bus" 2>/dev/null &
system_bus_pid=$!
for _ in $(seq 200); do [ -s "$work/system-bus" ] && break; sleep 0.05; done
DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$work/system-bus")
[ -n "$DBUS_SYSTEM_BUS_ADDRESS" ] || fail "no bus for the stand-in logind"
export DBUS_SYSTEM_BUS_ADDRESS
"$build/tests/lumitune-desktop-standin" --portal-bus="$DBUS_SESSION_BUS_ADDRESS" \
  --logind-bus="$DBUS_SYSTEM_BUS_ADDRESS" >"$work/standin.out" 2>&1 &
standin_pid=$!
for _ in $(seq 200); do grep -q ready "$work/standin.out" && break; sleep 0.05; done
grep -q ready "$work/standin.out" || fail "the stand-in portal did not start: $(cat "$work/standin.out")"
standin() {  # Records | Held
  dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/lumitune/Standin \
    "org.lumitune.Standin.$1" 2>/dev/null
}
held() { standin Held | sed -n 's/^ *int32 //p'; }
wait_held() {  # count, seconds
  local n=$(( $2 * 20 ))
  for _ in $(seq "$n"); do [ "$(held)" = "$1" ] && return 0; sleep 0.05; done
  return 1
}
# Every inhibition the player took, it closed itself: none was left for the portal to end at its exit.
released_by_player() { ! standin Records | grep -q "caller gone"; }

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
# start_player NAME [VAR=VALUE ...]: lumitune as `make run` starts it, with the extra settings given;
# returns once its window is up and its first song has been asked for.
start_player() {
  local name=$1
  shift
  local songs
  songs=$(count '"path":"/audio/')
  # The screens in their source language, Chinese, whose pictures the checks below expect.
  env XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" SDL_AUDIODRIVER=dummy LANGUAGE=zh_CN LC_ALL=zh_CN.UTF-8 \
    LUMITUNE_API_HOST=$host LUMITUNE_SITE_HOST=$host LUMITUNE_PROBE_HOST=$host "$@" \
    "$build/src/player/lumitune" >"$work/$name.log" 2>&1 &
  player_pid=$!
  ln -sf "$work/$name.log" "$work/player.log"
  wid=$(timeout 20 xdotool search --sync --name '^Lumitune$' | head -n 1) || fail "no window"
  wait_for '"path":"/audio/' $((songs + 1)) 20 || fail "the first song was not requested"
}
# Waits up to 10 s for the player to end by itself; fails unless it ended with status 0.
expect_exit_zero() {
  for _ in $(seq 100); do kill -0 "$player_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$player_pid" 2>/dev/null && fail "$1: lumitune is still running"
  local status=0
  wait "$player_pid" || status=$?
  player_pid=""
  [ "$status" -eq 0 ] || fail "$1: lumitune ended with status $status"
}
last_channel() { grep '"path":"/handlerfm.ashx"' "$log" | tail -n 1 | grep -o '"channel":"[^"]*"'; }
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }
# A finger from (x1, y1) to (x2, y2) in window points: down, six moves, up.
drag() {
  xdotool mousemove --window "$wid" "$1" "$2" mousedown 1
  for i in 1 2 3 4 5 6; do
    xdotool mousemove --window "$wid" $(($1 + ($3 - $1) * i / 6)) $(($2 + ($4 - $2) * i / 6))
    sleep 0.03
  done
  xdotool mouseup 1
}
# What the window shows, for the steps that must wait for a screen to be in place (an animation ends
# when the loaded machine lets it, not after a fixed time): colours of a few window points.
shot="$work/screen.ppm"
colour_at() {  # x y -> "R G B" in the last grab
  convert "$shot" -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | sed -nE '2s/^[^(]*\(([0-9]+),([0-9]+),([0-9]+).*/\1 \2 \3/p'
}
looks() {  # x y RRGGBB: within 24 of that colour in each channel
  local r g b
  read -r r g b <<<"$(colour_at "$1" "$2")"
  [ -n "$b" ] || return 1
  local dr=$((r - 16#${3:0:2})) dg=$((g - 16#${3:2:2})) db=$((b - 16#${3:4:2}))
  [ "${dr#-}" -le 24 ] && [ "${dg#-}" -le 24 ] && [ "${db#-}" -le 24 ]
}
# The options sheet at rest: the top edge of its red "退出" where the sheet stops sliding up.
menu_up() { looks 35 144 D6514D && looks 35 140 2B384C; }
# The sleep timer's sheet at rest: the top edge of "15分钟", lower while no timer runs (no "取消定时").
timer_sheet_up() { looks 35 144 F2F6F9 && looks 35 139 2A374B; }
timer_sheet_running_up() { looks 35 90 F2F6F9 && looks 35 86 2A384B; }
# A modal screen at rest: its bar's bright top line right below the 20-point strip.
screen_up() { looks 5 20 6B7B92 && looks 5 21 465A76; }
login_up() { screen_up && looks 160 330 2A78BE; }         # the blue "登录"
registration_up() { screen_up && looks 160 385 2A78BE; }  # the blue "创建帐号"
# An alert at full strength: the left border and inside of its 270-point box, centred in the window.
alert_up() { looks 25 240 5A626C && looks 30 240 29374C; }
# Nothing over the player: the options button's three dots at full light.
player_bare() { looks 282 437 E2E9F1 && looks 290 437 E2E9F1 && looks 298 437 E2E9F1; }
wait_screen() {  # state, seconds
  local end=$((SECONDS + $2))
  while [ "$SECONDS" -lt "$end" ]; do
    import -window "$wid" "$shot" 2>/dev/null && "$1" && return 0
    sleep 0.1
  done
  return 1
}

start_player main
sleep 1
import -window root "$out/01-playing.png"

# The view sits below the 20-point strip: the photo band is 85 < y < 315 in the window, the channel
# band 12 < y < 112 (the photo band wins below the labels).
audio_before=$(count '"path":"/audio/')
playlogs_before=$(count '"act":"playlog"')
drag 220 190 130 190
wait_for '"act":"playlog"' $((playlogs_before + 1)) 10 || fail "a left swipe on the photo sent no play log"
wait_for '"path":"/audio/' $((audio_before + 1)) 10 || fail "a left swipe on the photo started no song"
sleep 0.5
import -window root "$out/02-photo-swiped.png"

lists_before=$(count '"path":"/handlerfm.ashx"')
channel_before=$(last_channel)
drag 220 50 130 50
wait_for '"path":"/handlerfm.ashx"' $((lists_before + 1)) 10 || fail "a left swipe on the channel band fetched no song list"
[ "$(last_channel)" != "$channel_before" ] || fail "a left swipe on the channel band kept the channel"
sleep 1
import -window root "$out/03-channel-swiped.png"

# Buttons are 44 points wide at x = 28, 88, 148, 208, 268, y = 395 in the view below the 20-point strip.
audio_before=$(count '"path":"/audio/')
playlogs_before=$(count '"act":"playlog"')
click 110 437   # skip
wait_for '"act":"playlog"' $((playlogs_before + 1)) 10 || fail "skip sent no play log"
wait_for '"path":"/audio/' $((audio_before + 1)) 10 || fail "skip started no song"
sleep 0.5
import -window root "$out/04-skipped.png"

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
logs_before=$(count '"act":"playlog"')
mpris next
wait_for '"act":"playlog"' $((logs_before + 1)) 10 || fail "playerctl next sent no play log"
for _ in $(seq 100); do [ "$(mpris metadata title)" != "$title" ] && break; sleep 0.05; done
[ "$(mpris metadata title)" != "$title" ] || fail "the metadata still shows '$title' two songs on"

lists_before=$(count '"path":"/handlerfm.ashx"')
click 230 437   # channel chooser
wait_screen screen_up 10 || fail "the chooser did not open"
import -window root "$out/05-chooser.png"
# Rows of 44 points below the 44-point navigation bar: the third row is the second music channel.
click 160 $((20 + 44 + 2 * 44 + 22))
wait_for '"path":"/handlerfm.ashx"' $((lists_before + 1)) 10 || fail "picking a channel fetched no song list"
wait_screen player_bare 10 || fail "the chooser did not close"
import -window root "$out/06-channel.png"

# The sleep timer from the options menu: "定时关闭" at y = 326 opens its sheet (15分钟 164, 30分钟 218,
# 45分钟 272, 60分钟 326, 播完这首 380; while a timer runs, 取消定时 takes 380 and the rest move up a row).
click 290 437   # options
wait_screen menu_up 10 || fail "the options menu did not open"
click 160 326   # 定时关闭
wait_screen timer_sheet_up 10 || fail "the sleep timer's sheet did not open"
import -window root "$out/18-sleep-timer.png"
click 160 164   # 15分钟
wait_screen player_bare 10 || fail "the sleep timer's sheet did not close"
grep -q "sleep timer: 15分钟" "$work/player.log" || fail "15分钟 did not start the sleep timer"
sleep 1
import -window root "$out/19-sleep-timer-running.png"
click 290 437
wait_screen menu_up 10 || fail "the options menu did not open"
click 160 326
wait_screen timer_sheet_running_up 10 || fail "the sleep timer's sheet with 取消定时 did not open"
import -window root "$out/20-sleep-timer-cancel.png"
click 160 380   # 取消定时
wait_screen player_bare 10 || fail "the sleep timer's sheet did not close"
grep -q "sleep timer: 取消定时" "$work/player.log" || fail "取消定时 did not end the sleep timer"

# A new account from the options menu: "登录" is its fifth item, at y = 380 (退出 164, the Wi-Fi item
# 218, 关于Lumitune 272, 定时关闭 326, 取消 440). The login screen lies below the strip and its 44-point bar.
# Keys go through XTEST to the window under the pointer (no window manager runs here).
press() { xdotool key "$1"; }
type_text() { xdotool type --delay 20 "$1"; }
password="E2e-Pw-7531"
click 290 437   # options
wait_screen menu_up 10 || fail "the options menu did not open"
click 160 380   # 登录
wait_screen login_up 10 || fail "the login screen did not open"
import -window root "$out/10-login.png"
click 160 428   # 注册新帐号
wait_screen registration_up 10 || fail "the registration did not show"
click 160 177   # the registration's user name
type_text e2euser; press Return
type_text "$password"; press Return
type_text e2e@example.com
import -window root "$out/11-register.png"
press Return
wait_for '"act":"reg".*"outcome":"success"' 1 10 || fail "no registration"
wait_screen alert_up 10 || fail "no congratulation after the registration"
import -window root "$out/12-registered.png"
press Return    # the congratulation
wait_screen player_bare 10 || fail "the congratulation or the login screen stayed"
# Registering plays the favourites; back to a music channel to add two songs there.
audio_before=$(count '"path":"/audio/')
click 230 437
wait_screen screen_up 10 || fail "the chooser did not open"
click 160 $((20 + 44 + 44 + 22))
wait_for '"path":"/audio/' $((audio_before + 1)) 10 || fail "the music channel started no song"
wait_screen player_bare 10 || fail "the chooser did not close"
for n in 1 2; do
  click 170 437   # add to the favourites
  wait_for '"act":"sync"' "$n" 10 || fail "favourite $n not sent"
  wait_screen alert_up 10 || fail "no alert for favourite $n"
  if [ "$n" -eq 2 ]; then import -window root "$out/13-added.png"; fi
  press Return
  wait_screen player_bare 10 || fail "the alert for favourite $n stayed"
  if [ "$n" -eq 1 ]; then   # skip to the next song
    audio_before=$(count '"path":"/audio/')
    playlogs_before=$(count '"act":"playlog"')
    click 110 437
    wait_for '"act":"playlog"' $((playlogs_before + 1)) 10 || fail "skip sent no play log"
    wait_for '"path":"/audio/' $((audio_before + 1)) 10 || fail "skip started no song"
  fi
done

# The service goes away mid-play: after three songs that cannot be reached the player stops moving
# on, says so (its log and the desktop's Stopped), and plays on by itself once the service is back on
# its port.
port=${host##*:}
kill -TERM "$service_pid"; wait "$service_pid" 2>/dev/null || true
service_pid=""
mpris next
for _ in $(seq 200); do grep -q 'songs cannot be reached; trying again later' "$work/player.log" && break; sleep 0.05; done
grep -q 'songs cannot be reached; trying again later' "$work/player.log" || fail "no retry state without the service"
wait_status Stopped 5 || fail "the desktop does not see the silence: $(mpris status)"
sleep 0.5
import -window root "$out/15-service-gone.png"
skipped=$(grep -c 'not mp3\|songs cannot be reached' "$work/player.log" || true)
audio_before=$(count '"path":"/audio/')
"$build/tools/service/lumitune-service" --demo --port "$port" --state "$work/state" >"$work/service2.out" 2>&1 &
service_pid=$!
for _ in $(seq 400); do grep -q 'listening on' "$work/service2.out" && break; sleep 0.05; done
grep -q 'listening on' "$work/service2.out" || fail "the service did not start again: $(cat "$work/service2.out")"
# The first try comes 5 s after the third failure (the next ones 10, 20 s later).
wait_for '"path":"/audio/' $((audio_before + 1)) 40 || fail "the player did not try again once the service was back"
wait_status Playing 20 || fail "the player did not play on by itself: $(mpris status)"
[ "$(grep -c 'songs cannot be reached' "$work/player.log" || true)" -eq "$skipped" ] || fail "it went on failing"
sleep 0.5
import -window root "$out/16-service-back.png"

usage_before=$(count '"act":"log"')
kill -TERM "$player_pid"
status=0
wait "$player_pid" || status=$?
player_pid=""
[ "$status" -eq 0 ] || fail "lumitune ended with status $status"
[ "$(count '"act":"log"')" -eq $((usage_before + 1)) ] || fail "no usage log at the end"

# Started again: log in, play "音乐盒" and remove one; the service then holds what the screen lists.
start_player account
wait_screen player_bare 10 || fail "the player is not showing"
click 290 437
wait_screen menu_up 10 || fail "the options menu did not open"
click 160 380   # 登录
wait_screen login_up 10 || fail "the login screen did not open"
click 160 191   # the login's user name
audio_before=$(count '"path":"/audio/')
type_text e2euser; press Return
type_text "$password"; press Return
wait_for '"command":"Login".*"outcome":"success"' 1 10 || fail "no login"
# Logging in plays the favourites: their first song before the chooser is opened.
wait_for '"path":"/audio/' $((audio_before + 1)) 10 || fail "the login started no favourite"
wait_screen player_bare 10 || fail "the login screen did not close"
audio_before=$(count '"path":"/audio/')
click 230 437
wait_screen screen_up 10 || fail "the chooser did not open"
click 160 $((20 + 44 + 22))   # 音乐盒, the first row
wait_for '"path":"/audio/' $((audio_before + 1)) 10 || fail "音乐盒 started no song"
wait_screen player_bare 10 || fail "the chooser did not close"
syncs=$(count '"act":"sync"')
click 170 437   # remove the current favourite
wait_for '"act":"sync"' $((syncs + 1)) 10 || fail "the removal was not sent"
wait_screen alert_up 10 || fail "no alert for the removal"
press Return
wait_screen player_bare 10 || fail "the alert for the removal stayed"
import -window root "$out/14-removed.png"
service_ids=$("$build/tools/service/lumitune-service" --state "$work/state" --favourites e2euser | paste -sd, -)
local_ids=$(grep -o ' id="[^"]*"' "$work/data/lumitune/favlist.txt" | cut -d'"' -f2 | paste -sd, -)
[ -n "$local_ids" ] && [ "$service_ids" = "$local_ids" ] || fail "service holds '$service_ids', the player '$local_ids'"
[ "$(echo "$local_ids" | tr ',' '\n' | wc -l)" -eq 1 ] || fail "one favourite should be left: $local_ids"
! grep -rq -- "$password" "$work" || fail "the password is in a file: $(grep -rl -- "$password" "$work")"
kill -TERM "$player_pid"
wait "$player_pid" || true
player_pid=""

# A service that takes 6 s per reply: the window comes at once, with the activity indicator, and
# the desktop controls answer while the lists load.
start=$(date +%s%N)
env XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" SDL_AUDIODRIVER=dummy \
  LUMITUNE_API_HOST="$host/fault/delay=6000" LUMITUNE_SITE_HOST=$host LUMITUNE_PROBE_HOST=$host \
  "$build/src/player/lumitune" >"$work/slow.log" 2>&1 &
player_pid=$!
ln -sf "$work/slow.log" "$work/player.log"
wid=$(timeout 5 xdotool search --sync --name '^Lumitune$' | head -n 1) || fail "no window within 5 s of a slow service"
shown_ms=$(( ($(date +%s%N) - start) / 1000000 ))
status_now=""
for _ in $(seq 40); do status_now=$(mpris status); [ -n "$status_now" ] && break; sleep 0.05; done
answered_ms=$(( ($(date +%s%N) - start) / 1000000 ))
[ -n "$status_now" ] || fail "playerctl status got no answer while the lists load"
[ "$answered_ms" -lt 6000 ] || fail "playerctl answered only after ${answered_ms} ms"
echo "e2e: a 6 s service: window after ${shown_ms} ms, playerctl status '$status_now' after ${answered_ms} ms"
import -window root "$out/17-slow-service.png"
kill -TERM "$player_pid"
wait "$player_pid" || true
player_pid=""

# On the mobile network: loopback described as a modem by a stand-in sysfs.
mkdir -p "$work/sysfs/lo"
printf 'DEVTYPE=wwan\nINTERFACE=lo\n' >"$work/sysfs/lo/uevent"
echo 772 >"$work/sysfs/lo/type"
# The warning's box is centred in the window, its two buttons side by side: "是" left, "否" right.
usage_before=$(count '"act":"log"')
start_player modem-no LUMITUNE_SYSFS_NET_ROOT="$work/sysfs"
wait_screen alert_up 10 || fail "no Wi-Fi warning on the mobile network"
import -window root "$out/07-not-wifi.png"
wait_held 1 10 || fail "suspend is not held off while the player plays: $(standin Records)"
click 220 280   # 否
expect_exit_zero "否 on the Wi-Fi warning"
wait_held 0 10 && released_by_player || fail "否 left suspend held off: $(standin Records)"
[ "$(count '"act":"log"')" -eq $((usage_before + 1)) ] || fail "否 sent more than the start-up's usage log"

# "是" keeps it running; then the options menu: about, and 退出. Items from the top of the sheet:
# 退出 y = 164, the Wi-Fi item 218, 关于Lumitune 272, 定时关闭 326, 登录 380, 取消 440; the about
# alert's 确定 at y = 305.
usage_before=$(count '"act":"log"')
start_player modem-yes LUMITUNE_SYSFS_NET_ROOT="$work/sysfs"
wait_screen alert_up 10 || fail "no Wi-Fi warning on the mobile network"
click 98 280    # 是
wait_screen player_bare 10 || true
kill -0 "$player_pid" 2>/dev/null || fail "是 on the Wi-Fi warning ended the player"
player_bare || fail "the Wi-Fi warning stayed after 是"
click 290 437   # options
wait_screen menu_up 10 || fail "the options menu did not open"
import -window root "$out/08-menu.png"
click 160 272   # 关于Lumitune
wait_screen alert_up 10 || fail "no about alert"
import -window root "$out/09-about.png"
click 160 305   # 确定
wait_screen player_bare 10 || fail "the about alert stayed"
click 290 437
wait_screen menu_up 10 || fail "the options menu did not open"
wait_held 1 10 || fail "suspend is not held off while the player plays: $(standin Records)"
click 160 164   # 退出
expect_exit_zero "退出 in the options menu"
wait_held 0 10 && released_by_player || fail "退出 left suspend held off: $(standin Records)"
[ "$(count '"act":"log"')" -eq $((usage_before + 1)) ] || fail "退出 sent more than the start-up's usage log"
echo "e2e: played, swiped the photo and the channel band, skipped, paused and skipped by keys and by" \
  "playerctl, changed the channel, registered, lost the service and played on once it came back," \
  "answered playerctl under a slow service, kept two favourites over a restart, logged in and" \
  "removed one, set and cancelled the sleep timer, quit cleanly; the Wi-Fi warning's 否 and the menu's 退出" \
  "ended it with status 0 and gave back the hold on suspend; screenshots in $out"
