#!/usr/bin/env bash
# Decode cost of the engine's layers on AAC: a 10-minute 128 kbit/s stereo ADTS file (the generator's
# music through ffmpeg's aac encoder) through parser, queue and unpaced offline output
# (lumitune-play --output null --speed 0), against the faad command decoding the same file to its
# standard output (faad -w), in the same run. Prints CPU seconds, their ratio and peak RSS.
set -euo pipefail
build=${1:-build/release}
play="$build/tools/play/lumitune-play"
gen="$build/tools/musicgen/lumitune-musicgen"
for tool in "$play" "$gen"; do
  [ -x "$tool" ] || { echo "decode-aac: $tool missing (build the release preset)"; exit 1; }
done
for peer in faad ffmpeg; do
  command -v "$peer" >/dev/null || { echo "decode-aac: $peer missing"; exit 1; }
done
[ -x /usr/bin/time ] || { echo "decode-aac: /usr/bin/time missing (Debian package time)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
aac="$work/ten-minutes.aac"
"$gen" --wav --seconds 600 --rate 44100 --channels 2 --seed 7 "$work/ten-minutes.wav"
ffmpeg -nostdin -hide_banner -loglevel error -i "$work/ten-minutes.wav" -c:a aac -b:a 128k -f adts "$aac"
rm "$work/ten-minutes.wav"

. "$(dirname "$0")/decode-common.bash"

runs=${BENCH_RUNS:-3}
: >"$work/ours"
: >"$work/ref"
for _ in $(seq "$runs"); do
  measure "$play" "$aac" --output null --speed 0 >>"$work/ours"
  measure faad -q -w "$aac" >>"$work/ref"
done

# Best CPU time of the runs, highest peak RSS.
paste "$work/ours" "$work/ref" | awk -v runs="$runs" '
  NR == 1 || $1 < oc { oc = $1 } $2 > om { om = $2 }
  NR == 1 || $3 < rc { rc = $3 } $4 > rm { rm = $4 }
  END {
    printf "decode-aac: 600 s of 128 kbit/s stereo AAC LC (ADTS), best CPU time of %d runs\n", runs
    printf "  lumitune-play --output null --speed 0: %6.2f CPU s, peak RSS %6.1f MB\n", oc, om / 1024
    printf "  faad -q -w:                             %6.2f CPU s, peak RSS %6.1f MB\n", rc, rm / 1024
    printf "  CPU ratio ours / faad: %.3f (goal <= 1.10)\n", oc / rc
    printf "  RSS ratio ours / faad: %.2f\n", om / rm
  }'
