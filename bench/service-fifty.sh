#!/usr/bin/env bash
# Fifty players streaming at once from lumitune-service on 127.0.0.1: each reads a 20-second song at four
# times its bit rate (as a player fills its buffer) and, half-way, asks for the song list and the cover
# on a second connection. Prints the slowest first byte, the longest gap in any stream beyond its pace,
# and the slowest list-and-cover answer; the same load against Python's threading HTTP server serving
# the same file, for reference, with the ratios. Bounded: every read gives up after 30 seconds.
set -euo pipefail
build=${1:-build/release}
source "$(dirname "$0")/stream-common.bash"
bench_begin

mkdir -p "$work/music/bench"
make_song "$work/music/bench/song.mp3" 20 --cbr 128 --seed 5
serve_dir "$work/music"

peer_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$work/music/bench" "$peer_port" >/dev/null 2>&1 &
peer_pid=$!
trap 'kill $peer_pid 2>/dev/null; bench_end' EXIT
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$peer_port/song.mp3" && break; sleep 0.05; done

python3 - "$service_url" "http://127.0.0.1:$peer_port" <<'PY'
import sys, threading, time, urllib.request, xml.etree.ElementTree as ET
ours, peer = sys.argv[1], sys.argv[2]
PLAYERS, SPEED, CHUNK = 50, 4, 8192

def get(url):
    with urllib.request.urlopen(url, timeout=30) as reply:
        return reply.read()

channels = ET.fromstring(get(ours + "/radio.ashx?act=baidu&type=xml&ver=new")).findall("channel")
list_url = f"{ours}/handlerfm.ashx?channel={channels[1].get('id')}&ver=new"
song = ET.fromstring(get(list_url)).find("music")

def run(stream_url, side_urls):
    results, lock = [], threading.Lock()
    start_gate = threading.Barrier(PLAYERS)
    def player():
        start_gate.wait()
        began = time.monotonic()
        first = gap = side = None
        with urllib.request.urlopen(stream_url, timeout=30) as reply:
            rate = 16000 * SPEED  # 128 kbit/s, sped up
            got, asked = 0, False
            while True:
                block = reply.read(CHUNK)
                now = time.monotonic()
                if not block:
                    break
                if first is None:
                    first, paced_from = now - began, now
                got += len(block)
                # How far this block came after the moment a paced reader wanted it.
                late = now - (paced_from + (got - len(block)) / rate)
                gap = late if gap is None else max(gap, late)
                if not asked and got > 160000 and side_urls:
                    asked = True
                    t = time.monotonic()
                    for u in side_urls:
                        get(u)
                    side = time.monotonic() - t
                wait = paced_from + got / rate - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
        with lock:
            results.append((first, max(gap, 0.0), side))
    threads = [threading.Thread(target=player) for _ in range(PLAYERS)]
    for t in threads: t.start()
    for t in threads: t.join()
    assert len(results) == PLAYERS, f"{PLAYERS - len(results)} players failed"
    return (max(r[0] for r in results), max(r[1] for r in results),
            max(r[2] for r in results) if side_urls else None)

o_first, o_gap, o_side = run(song.get("url"), [list_url, song.get("userPhoto")])
p_first, p_gap, _ = run(peer + "/song.mp3", [peer + "/"])
print(f"50 players at {SPEED}x: slowest first byte {o_first * 1000:.1f} ms (python http.server "
      f"{p_first * 1000:.1f} ms, ratio {o_first / p_first:.2f}); longest gap beyond the pace "
      f"{o_gap * 1000:.1f} ms (peer {p_gap * 1000:.1f} ms); slowest song list and cover beside the "
      f"streams {o_side * 1000:.1f} ms")
PY
