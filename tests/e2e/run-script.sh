#!/usr/bin/env bash
# `make run` ended every way a user ends it: the window closed, Ctrl-C (SIGINT to the terminal's process
# group), a closed terminal (SIGHUP to the group) and SIGTERM to make. Each time the player must quit
# the normal way (its end-of-use log reaches the service) and nothing of the run may be left: neither
# the player nor the demo service. make runs a one-line makefile with the same recipe as `make run`.
# usage: run-script.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${LUMITUNE_RUN_TEST_INNER:-}" ]; then
  export LUMITUNE_RUN_TEST_INNER=1
  exec xvfb-run -a -s "-screen 0 640x960x24" dbus-run-session -- bash "$0" "$@"
fi

work=$(mktemp -d)
group=
cleanup() {
  # Whatever a failed case left behind goes, so that the test never leaves a process running.
  [ -n "$group" ] && kill -KILL -- "-$group" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "run-script: $*" >&2; echo "--- make run's output" >&2; cat "$work/run.out" >&2 || true; exit 1; }

printf 'run:\n\t@bash %s/scripts/run %s\n' "$source_dir" "$build" >"$work/Makefile"
mkdir -p "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache \
  XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state SDL_AUDIODRIVER=dummy
log=$work/state/lumitune-service/requests.log

count() { grep -c -- "$1" "$log" 2>/dev/null || true; }
# until SECONDS COMMAND...: polls COMMAND every 50 ms until it succeeds; false after SECONDS.
until_true() {
  local n=$(( $1 * 20 ))
  shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.05; done
  return 1
}
at_least() { [ "$(count "$1")" -ge "$2" ]; }
group_gone() { ! pgrep -g "$group" >/dev/null; }
run_ended() { ! kill -0 "$make_pid" 2>/dev/null; }

# how: window | INT | HUP | TERM
one_case() {
  local how=$1 logs songs wid
  logs=$(count '"act":"log"')
  songs=$(count '"path":"/audio/')
  # A session and process group of its own, as a terminal gives `make run`.
  setsid make -s -C "$work" run >"$work/run.out" 2>&1 &
  make_pid=$!
  group=$make_pid
  until_true 30 pgrep -g "$group" -x lumitune >/dev/null || fail "$how: the player did not start"
  wid=$(timeout 30 xdotool search --sync --pid "$(pgrep -g "$group" -x lumitune)" --name '^Lumitune$' |
    head -n 1) || fail "$how: no player window"
  until_true 20 at_least '"path":"/audio/' $((songs + 1)) || fail "$how: the first song was not asked for"
  case $how in
    window) python3 "$here/close-window.py" "$wid" || fail "window: could not ask the window to close" ;;
    TERM) kill -TERM "$make_pid" ;;  # make passes SIGTERM on to its recipe
    *) kill "-$how" -- "-$group" ;;  # the terminal signals its whole foreground group
  esac
  until_true 30 run_ended || fail "$how: make run did not end"
  wait "$make_pid" 2>/dev/null || true
  until_true 10 group_gone || fail "$how: left running: $(pgrep -a -g "$group")"
  group=
  # The end-of-use log is the last thing the player sends on its way out: it quit the normal way, and
  # the service was still there to take it.
  at_least '"act":"log"' $((logs + 2)) || fail "$how: the player did not send its end-of-use log"
  echo "run-script: $how: the player quit the normal way and the service stopped"
}

for how in window INT HUP TERM; do
  one_case "$how"
done
