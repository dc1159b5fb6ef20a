#!/usr/bin/env bash
# Real-time playback of 60 s streamed from a loopback server to a PulseAudio null sink: CPU per cent
# and peak RSS of lumitune-play (SDL's pulse driver) against `mpg123 -o pulse` and `mpv --ao=pulse`
# in the same run. Needs pulseaudio and mpv (bench-only packages); skipped when they are missing.
# Goal: CPU below both, RSS at most 1.5 times mpg123's.
set -euo pipefail
build=${1:-build/release}
for tool in pulseaudio pactl mpg123 mpv; do
  command -v "$tool" >/dev/null || { echo "stream-pulse: $tool is not installed; skipped"; exit 0; }
done
source "$(dirname "$0")/stream-common.bash"
bench_begin

make_song "$work/song.mp3" 60 --cbr 128 --seed 5
serve_dir "$work"

start_pulse

url="$base_url/song.mp3"
measure() {  # name command...: one real-time run, "name cpu% rss_kb wall_s"
  local name=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }
  read -r wall user sys kb <"$work/time"
  awk -v n="$name" -v w="$wall" -v u="$user" -v s="$sys" -v k="$kb" \
    'BEGIN { printf "%s %.2f %d %.1f\n", n, (u + s) * 100 / w, k, w }'
}
{
  SDL_AUDIODRIVER=pulseaudio measure lumitune-play "$build/tools/play/lumitune-play" "$url"
  measure mpg123 mpg123 -q -o pulse "$url"
  measure mpv mpv --no-config --ytdl=no --no-video --ao=pulse --really-quiet "$url"
} >"$work/results"
awk '{ cpu[$1] = $2; kb[$1] = $3; wall[$1] = $4 }
  END {
    for (n in cpu) printf "%-13s %.2f %% CPU, %.1f MB peak RSS, %.1f s\n", n, cpu[n], kb[n] / 1024, wall[n]
    printf "lumitune-play CPU vs mpg123 %.2f, vs mpv %.2f (goal < 1 for both); RSS vs mpg123 %.2f (goal <= 1.5)\n",
      cpu["lumitune-play"] / cpu["mpg123"], cpu["lumitune-play"] / cpu["mpv"], kb["lumitune-play"] / kb["mpg123"]
  }' "$work/results"
