#!/usr/bin/env bash
# `cmake --install` into a scratch root (DESTDIR) with the prefix /usr: the programs, the desktop
# entry where desktops look for it (valid by desktop-file-validate, fit for phones), the AppStream
# metainfo software centres read (valid by appstreamcli), and the icon the entry names in the hicolor
# theme, each PNG of the size its folder says.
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

grep -qx 'X-Purism-FormFactor=Workstation;Mobile;' "$entry" || fail "the entry does not say it fits a phone (Phosh)"
grep -qx 'X-KDE-FormFactor=desktop;tablet;handset;' "$entry" || fail "the entry does not say it fits a phone (Plasma Mobile)"

# The AppStream metainfo, valid, naming the entry as what starts the program.
metainfo=$(ls "$usr"/share/metainfo/*.metainfo.xml 2>/dev/null | head -n 1)
[ -n "$metainfo" ] || fail "no AppStream metainfo in share/metainfo"
appstreamcli validate --no-net "$metainfo" >"$root/validate.log" 2>&1 || { cat "$root/validate.log" >&2; fail "appstreamcli rejects $metainfo"; }
id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$metainfo")
[ "$(basename "$metainfo")" = "$id.metainfo.xml" ] || fail "$metainfo is not named after its id $id"
grep -q '<launchable type="desktop-id">lumitune.desktop</launchable>' "$metainfo" || fail "the metainfo does not launch lumitune.desktop"
grep -q '<control>touch</control>' "$metainfo" || fail "the metainfo does not say it supports touch"
grep -q '<display_length compare="ge">360</display_length>' "$metainfo" || fail "no display length from 360 px"
grep -q '<content_rating type="oars-1.1"' "$metainfo" || fail "no content rating"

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
echo "install: programs, desktop entry, metainfo and $sizes icon sizes in place; the entry and the metainfo are valid"
