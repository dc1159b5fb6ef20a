#!/bin/sh
# Runs a test command under a private session bus with a Secret Service (gnome-keyring) whose default
# keyring is unlocked with an empty password, in a scratch home of its own. Needs no display and no
# terminal: the empty password comes from a pipe. Listing the tests needs none of it.
set -eu
for arg in "$@"; do
  [ "$arg" = "--gtest_list_tests" ] && exec "$@"
done
exec dbus-run-session -- sh -c '
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/lumitune-keyring.XXXXXX")
  trap "rm -rf \"\$scratch\"" EXIT
  mkdir -m 700 "$scratch/runtime"
  export HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
         XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
  unset DISPLAY WAYLAND_DISPLAY
  echo "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$@" </dev/null
' with-secret-service "$@"
