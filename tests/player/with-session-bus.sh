#!/bin/sh
# Runs a test command under a private session bus of its own (dbus-run-session), with no display, so
# that the player's name on the bus is the only one and a test cannot reach the desktop's bus.
# Listing the tests needs no bus.
set -eu
for arg in "$@"; do
  [ "$arg" = "--gtest_list_tests" ] && exec "$@"
done
unset DISPLAY WAYLAND_DISPLAY
exec dbus-run-session -- "$@" </dev/null
