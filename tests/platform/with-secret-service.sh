#!/bin/sh
# Runs a test command under a private session bus with a Secret Service (gnome-keyring) whose default
# keyring is unlocked with an empty password, in a scratch home of its own. Needs no display and no
# terminal: the empty password comes from a pipe. Listing the tests needs none of it.
set -eu
for arg in "$@"; do
  [ "$arg" = "--gtest_list_tests" ] && exec "$@"
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/lumitune-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/runtime"
# Exported before the bus starts: a service the bus starts on demand gets this environment too, so
# nothing can reach the keyrings of the real home.
export HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
       XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

dbus-run-session -- sh -c '
  echo "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # The daemon claims its bus name after the command above returns; a request before that would have
  # the bus start a second, locked keyring.
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ]; then echo "with-secret-service: no Secret Service on the bus" >&2; exit 1; fi
    sleep 0.05
  done
  exec "$@" </dev/null
' with-secret-service "$@"
