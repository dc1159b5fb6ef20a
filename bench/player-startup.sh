#!/usr/bin/env bash
# Start-up of the player window against the demo library of lumitune-service (a free port of
# 127.0.0.1, as `make run` serves it), under xvfb-run: from process start to the window's first frame
# drawn, and to the first song's first audio taken by the output (the player's LUMITUNE_STARTUP_TRACE
# lines, read against the moment this script started the process). The peer is mpv's time from process
# start to starting its audio output on the same first song, in the same run. Both play headless (SDL's
# dummy driver, mpv's null output), so the sound server's own latency stays out of both figures.
# Medians of BENCH_RUNS (11) runs each, taking turns, after one warm-up run each.
# Goal: first frame under 300 ms.
set -euo pipefail
build=${1:-build/release}
player="$build/src/player/lumitune"
[ -x "$player" ] || { echo "player-startup: $player missing (build the release preset)"; exit 1; }
for tool in xvfb-run xauth dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "player-startup: $tool is not installed; skipped"; exit 0; }
done
source "$(dirname "$0")/stream-common.bash"
bench_begin

serve_demo "$work/service-state"
url=$(first_song_url)
player_env

cat >"$work/measure.py" <<'PY'
import os, re, shutil, signal, statistics, subprocess, sys, threading, time
player, url, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
trace = re.compile(r"startup trace: (main|launch finished|first paint|first audio) [0-9.]+ ms \(monotonic ([0-9.]+) ms\)")
events = ("main", "launch finished", "first paint", "first audio")

def now_ms():
    return time.monotonic() * 1000  # CLOCK_MONOTONIC, the clock of the trace lines

def ours():
    env = dict(os.environ, LUMITUNE_STARTUP_TRACE="1", SDL_AUDIODRIVER="dummy")
    start = now_ms()
    p = subprocess.Popen([player], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
    guard = threading.Timer(30, p.kill)
    guard.start()
    seen = {}
    for line in p.stderr:
        m = trace.search(line)
        if m:
            seen[m.group(1)] = float(m.group(2)) - start
        if "first paint" in seen and "first audio" in seen:
            break
    p.send_signal(signal.SIGTERM)  # quits the normal way, sending the end-of-use log
    p.communicate()
    guard.cancel()
    missing = [e for e in events if e not in seen]
    if missing:
        sys.exit(f"player-startup: the player did not report {', '.join(missing)} (exit {p.returncode})")
    return seen

def mpv():
    start = now_ms()
    p = subprocess.Popen(["mpv", "--no-config", "--ytdl=no", "--no-video", "--ao=null",
                          "--msg-level=all=no,cplayer=v", url],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    guard = threading.Timer(30, p.kill)
    guard.start()
    first = None
    for line in p.stdout:
        if "starting audio playback" in line:
            first = now_ms() - start
            break
    p.terminate()
    p.communicate()
    guard.cancel()
    if first is None:
        sys.exit("player-startup: mpv did not start its audio")
    return first

have_mpv = shutil.which("mpv") is not None
ours()
if have_mpv:
    mpv()
mine, peer = [], []
for _ in range(runs):
    mine.append(ours())
    if have_mpv:
        peer.append(mpv())

med = {e: statistics.median(r[e] for r in mine) for e in events}
print(f"player start-up against the demo service, median of {runs} runs under xvfb-run")
print(f"  lumitune: first frame {med['first paint']:.1f} ms (goal < 300 ms), first audio {med['first audio']:.1f} ms")
print(f"    process start to main {med['main']:.1f} ms; main to launch finished (start-up sequence, window shown) "
      f"{med['launch finished'] - med['main']:.1f} ms; then to first frame {med['first paint'] - med['launch finished']:.1f} ms, "
      f"to first audio {med['first audio'] - med['launch finished']:.1f} ms")
each = " ".join(f"{r['first paint']:.0f}" for r in mine)
print(f"    first frame of each run: {each} ms")
if have_mpv:
    ref = statistics.median(peer)
    print(f"  mpv --no-video --ao=null: first audio {ref:.1f} ms (same song, process start to starting its audio)")
    print(f"  lumitune first frame / mpv first audio: {med['first paint'] / ref:.2f}; "
          f"lumitune first audio / mpv first audio: {med['first audio'] / ref:.2f}")
else:
    print("  mpv is not installed: no peer (scripts/install-deps --bench installs it)")
PY
# A desktop session has its bus; without one, Qt's accessibility bridge would start a bus of its own.
xvfb-run -a -s "-screen 0 640x960x24" dbus-run-session -- python3 "$work/measure.py" "$player" "$url" "${BENCH_RUNS:-11}" \
  2> >(grep -v 'Failed to set fd limit' >&2)
