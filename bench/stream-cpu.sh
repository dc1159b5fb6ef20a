#!/usr/bin/env bash
# CPU time and peak memory to stream and decode 10 minutes of MP3 from a loopback server with the
# output unpaced: lumitune-play against `mpg123 -q -o test` in the same run (medians of 5 each).
set -euo pipefail
build=${1:-build/release}
source "$(dirname "$0")/stream-common.bash"
bench_begin

make_song "$work/cbr.mp3" 600 --cbr 128 --seed 1
make_song "$work/vbr.mp3" 600 --vbr 4 --seed 2
serve_dir "$work"

# One run: prints "cpu_seconds peak_kb".
run_once() {
  /usr/bin/time -f "%U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }
  read -r user sys kb <"$work/time"
  awk -v u="$user" -v s="$sys" -v k="$kb" 'BEGIN { printf "%.2f %d\n", u + s, k }'
}

# The machine's load drifts: the two players take turns, five runs each, and the medians count.
for kind in cbr vbr; do
  url="$base_url/$kind.mp3"
  : >"$work/ours"
  : >"$work/ref"
  for _ in 1 2 3 4 5; do
    run_once "$build/tools/play/lumitune-play" "$url" --output null --speed 0 >>"$work/ours"
    run_once mpg123 -q -o test "$url" >>"$work/ref"
  done
  ours_cpu=$(cut -d' ' -f1 "$work/ours" | median)
  ours_kb=$(cut -d' ' -f2 "$work/ours" | median)
  ref_cpu=$(cut -d' ' -f1 "$work/ref" | median)
  ref_kb=$(cut -d' ' -f2 "$work/ref" | median)
  awk -v k="$kind" -v oc="$ours_cpu" -v ok="$ours_kb" -v rc="$ref_cpu" -v rk="$ref_kb" 'BEGIN {
    printf "%s 10 min: lumitune-play %.2f CPU s, %.1f MB peak; mpg123 -o test %.2f CPU s, %.1f MB peak; CPU ratio %.2f (goal <= 1.15), memory ratio %.2f\n",
      toupper(k), oc, ok / 1024, rc, rk / 1024, (rc > 0 ? oc / rc : 0), (rk > 0 ? ok / rk : 0) }'
done
