#!/usr/bin/env bash
# `cmake --install` into a scratch root (DESTDIR) with the prefix /usr: the programs, the desktop
# entry where desktops look for it (and valid by desktop-file-validate), and the icon it names in
# the hicolor theme, each PNG of the size its folder says.
# usage: install-test.sh BUILD_DIR
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "install: $*" >&2; exit 1; }

DESTDIR="$root" cmake --install "$build" --prefix /usr >"$root/install.log" 2>&1 ||
  { cat "$root/install.log" >&2; fail "cmake --install failed"; }
usr="$root/usr"

for program in lumitune lumitune-service lumitune-play; do
  [ -x "$usr/bin/$program" ] || fail "no $program in bin"
done
# The installed copies run (their build-tree search paths are gone): lumitune-play answers with its usage.
usage=$("$usr/bin/lumitune-play" --help 2>&1 || true)
case "$usage" in "usage: lumitune-play"*) ;; *) fail "the installed lumitune-play does not start: $usage" ;; esac

entry="$usr/share/applications/lumitune.desktop"
[ -f "$entry" ] || fail "no desktop entry in share/applications"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
grep -qx 'Categories=AudioVideo;Audio;Player;' "$entry" || fail "Categories is not AudioVideo;Audio;Player;"
grep -qx 'Exec=lumitune' "$entry" || fail "Exec does not start lumitune"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ "$icon" = "lumitune" ] || fail "Icon is '$icon', not a theme name"

hicolor="$usr/share/icons/hicolor"
[ -f "$hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon"
sizes=0
for png in "$hicolor"/*/apps/"$icon".png; do
  [ -f "$png" ] || fail "no PNG icon in hicolor"
  folder=$(basename "$(dirname "$(dirname "$png")")")
  actual=$(identify -format '%wx%h' "$png")
  [ "$actual" = "$folder" ] || fail "$png is $actual, not $folder"
  sizes=$((sizes + 1))
done
[ "$sizes" -ge 4 ] || fail "only $sizes PNG sizes"
echo "install: programs, desktop entry and $sizes icon sizes in place; the entry is valid"
