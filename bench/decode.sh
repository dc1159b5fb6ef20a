#!/usr/bin/env bash
# Decode cost of the engine's layers: a 10-minute 128 kbit/s MP3 through parser, queue and unpaced
# offline output (lumitune-play --output null --speed 0), against the mpg123 command decoding the same
# file to its discarding "test" output, in the same run. Prints CPU seconds, their ratio and peak RSS.
set -euo pipefail
build=${1:-build/release}
play="$build/tools/play/lumitune-play"
gen="$build/tools/musicgen/lumitune-musicgen"
for tool in "$play" "$gen"; do
  [ -x "$tool" ] || { echo "decode: $tool missing (build the release preset)"; exit 1; }
done
command -v mpg123 >/dev/null || { echo "decode: mpg123 missing"; exit 1; }
[ -x /usr/bin/time ] || { echo "decode: /usr/bin/time missing (Debian package time)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mp3="$work/ten-minutes.mp3"
"$gen" --seconds 600 --cbr 128 --seed 7 "$mp3" >/dev/null

. "$(dirname "$0")/decode-common.bash"

runs=${BENCH_RUNS:-3}
: >"$work/ours"
: >"$work/ref"
for _ in $(seq "$runs"); do
  measure "$play" "$mp3" --output null --speed 0 >>"$work/ours"
  measure mpg123 -q -o test "$mp3" >>"$work/ref"
done

# Best CPU time of the runs, highest peak RSS.
paste "$work/ours" "$work/ref" | awk -v runs="$runs" '
  NR == 1 || $1 < oc { oc = $1 } $2 > om { om = $2 }
  NR == 1 || $3 < rc { rc = $3 } $4 > rm { rm = $4 }
  END {
    printf "decode: 600 s of 128 kbit/s stereo MP3, best CPU time of %d runs\n", runs
    printf "  lumitune-play --output null --speed 0: %6.2f CPU s, peak RSS %6.1f MB\n", oc, om / 1024
    printf "  mpg123 -q -o test:                      %6.2f CPU s, peak RSS %6.1f MB\n", rc, rm / 1024
    printf "  CPU ratio ours / mpg123: %.3f (goal <= 1.10)\n", oc / rc
    printf "  RSS ratio ours / mpg123: %.2f\n", om / rm
  }'
