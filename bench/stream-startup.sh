#!/usr/bin/env bash
# Start-up time over loopback, CBR and VBR, median of 20 runs each: from PlayURL to the first PCM the
# output takes (lumitune-play's own timing line), and, for reference, from process start to the first
# PCM on a pipe for lumitune-play and for `mpg123 -q -s` in the same run. Goal: under 20 ms.
set -euo pipefail
build=${1:-build/release}
source "$(dirname "$0")/stream-common.bash"
bench_begin

make_song "$work/cbr.mp3" 20 --cbr 128 --seed 3
make_song "$work/vbr.mp3" 20 --vbr 4 --seed 4
serve_dir "$work"

# The output runs free (SDL's disk driver into /dev/null): the first PCM is taken as soon as it exists.
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null SDL_DISKAUDIODELAY=0 LUMITUNE_PLAY_TIMING=1
python3 - "$build/tools/play/lumitune-play" "$base_url" <<'PY'
import re, statistics, subprocess, sys, time
play, base = sys.argv[1], sys.argv[2]

def ours(url):
    start = time.monotonic()
    p = subprocess.Popen([play, url], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    inside = wall = None
    for line in p.stdout:
        m = re.match(r"\s*([0-9.]+) ms\s+first audio", line)
        if m:
            inside, wall = float(m.group(1)), (time.monotonic() - start) * 1000
            p.terminate()
            break
    p.wait()
    return inside, wall

def mpg123(url):
    start = time.monotonic()
    p = subprocess.Popen(["mpg123", "-q", "-s", url], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    p.stdout.read(1)
    wall = (time.monotonic() - start) * 1000
    p.kill()
    p.wait()
    return wall

for kind in ("cbr", "vbr"):
    url = f"{base}/{kind}.mp3"
    runs = [ours(url) for _ in range(20)]
    inside = statistics.median(r[0] for r in runs if r[0] is not None)
    wall = statistics.median(r[1] for r in runs if r[1] is not None)
    ref = statistics.median(mpg123(url) for _ in range(20))
    print(f"{kind.upper()}: PlayURL to first PCM {inside:.1f} ms (goal < 20 ms); process start to first PCM: "
          f"lumitune-play {wall:.1f} ms, mpg123 -s {ref:.1f} ms, ratio {wall / ref:.2f}")
PY
