#!/usr/bin/env bash
# lumitune-service with a music folder in other formats, against ffmpeg and plain file reading in the
# same run:
#  - time to the first byte of a 4-minute FLAC song served as MP3 (never encoded before), median of 10,
#    and `ffmpeg -i song.flac -c:a libmp3lame -b:a 192k -f mp3 pipe:` to its first byte. Goal: < 300 ms.
#  - encode speed: the whole song through the service, and through that ffmpeg command.
#  - 10,000 songs (MP3, FLAC, Ogg Vorbis and Opus copies of a few short files, each with its own tags,
#    in 100 folders): the scan at the first start with the files out of the page cache, against reading
#    every file once from the same cold state; a restart (warm and cold, which reads the tags from the
#    state folder's index), against a first start; a rescan (SIGHUP) after ten files changed.
#    Goal: < 10 s.
#  - the service's memory with those 10,000 songs (goal < 60 MB), against the same service on an
#    empty folder; and a song-list request of a 100-song channel (goal < 5 ms).
# Files are put out of the page cache with posix_fadvise(DONTNEED); their folders' entries stay cached.
set -euo pipefail
build=${1:-build/release}
source "$(dirname "$0")/stream-common.bash"
bench_begin
gen=$build/tools/musicgen/lumitune-musicgen
service=$build/tools/service/lumitune-service

"$gen" --wav --seconds 240 --rate 44100 --channels 2 --seed 5 "$work/long.wav" >/dev/null
flac -s -o "$work/long.flac" "$work/long.wav"
"$gen" --wav --seconds 1 --rate 44100 --channels 2 --seed 6 "$work/short.wav" >/dev/null
"$gen" --seconds 1 --cbr 128 --no-info --seed 7 "$work/short.mp3" >/dev/null
flac -s -o "$work/short.flac" "$work/short.wav"
oggenc -Q -t "短歌" -a "歌手" -o "$work/short.ogg" "$work/short.wav"
opusenc --quiet --title "短歌" --artist "歌手" "$work/short.wav" "$work/short.opus"

python3 - "$service" "$work" <<'PY'
import http.client, os, re, signal, statistics, struct, subprocess, sys, time
service, work = sys.argv[1], sys.argv[2]

# Only these files' pages: dropping the whole machine's cache would slow everyone else on it.
def drop_cache(root):
    os.sync()
    for d, _, files in os.walk(root):
        for n in files:
            fd = os.open(os.path.join(d, n), os.O_RDONLY)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            os.close(fd)
    return "posix_fadvise(DONTNEED)"

def start(music, state, *extra):
    t0 = time.monotonic()
    p = subprocess.Popen([service, "--music", music, "--state", state, "--host", "127.0.0.1", "--port", "0", *extra],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for line in p.stdout:
        m = re.match(r"lumitune-service listening on http://([0-9.]+):(\d+)", line)
        if m:
            return p, (time.monotonic() - t0), m.group(1), int(m.group(2))
    raise SystemExit("the service did not start")

def stop(p):
    p.send_signal(signal.SIGTERM)
    p.wait()

def memory(pid):
    status = open(f"/proc/{pid}/status").read()
    get = lambda k: int(re.search(rf"{k}:\s+(\d+) kB", status).group(1)) / 1024
    return get("VmRSS"), get("VmHWM")

def get(conn, path, first_byte=False):
    t0 = time.monotonic()
    conn.request("GET", path)
    r = conn.getresponse()
    if first_byte:
        r.read(1)
        t1 = time.monotonic()
        r.read()
        return t1 - t0, time.monotonic() - t0
    body = r.read()
    return body, time.monotonic() - t0

def channels(conn):
    body, _ = get(conn, "/radio.ashx?act=baidu&type=xml&ver=new")
    return re.findall(rb'<channel id="(\d+)" name="([^"]*)"', body)

def songs(conn, channel):
    body, _ = get(conn, f"/handlerfm.ashx?channel={channel.decode()}&ver=new")
    return re.findall(rb'<music id="(\d+)" name="([^"]*)"', body)

# --- first byte and encode speed ------------------------------------------------------------------
music = os.path.join(work, "long-music")
os.makedirs(os.path.join(music, "flac"))
runs = 10
for i in range(runs):
    # each name is a song of its own to the service: never encoded before
    os.link(os.path.join(work, "long.flac"), os.path.join(music, "flac", f"song{i:02}.flac"))
p, _, host, port = start(music, os.path.join(work, "long-state"))
conn = http.client.HTTPConnection(host, port)
ids = [s[0].decode() for c in channels(conn)[1:] for s in songs(conn, c[0])]
first, whole = [], []
for song in ids:
    c = http.client.HTTPConnection(host, port)
    fb, total = get(c, f"/audio/{song}.mp3", first_byte=True)
    first.append(fb * 1000)
    whole.append(total)
    c.close()
stop(p)
ff_first, ff_whole = [], []
for _ in range(runs):
    t0 = time.monotonic()
    f = subprocess.Popen(["ffmpeg", "-v", "error", "-i", os.path.join(work, "long.flac"), "-c:a", "libmp3lame",
                          "-b:a", "192k", "-f", "mp3", "pipe:1"], stdout=subprocess.PIPE)
    f.stdout.read(1)
    ff_first.append((time.monotonic() - t0) * 1000)
    f.stdout.read()
    f.wait()
    ff_whole.append(time.monotonic() - t0)
ours_fb, ff_fb = statistics.median(first), statistics.median(ff_first)
print(f"first byte of a 4-minute FLAC as MP3: {ours_fb:.1f} ms (goal < 300 ms); ffmpeg to its first byte "
      f"{ff_fb:.1f} ms; ratio {ours_fb / ff_fb:.2f}")
ours_speed, ff_speed = 240 / statistics.median(whole), 240 / statistics.median(ff_whole)
print(f"encode speed (192 kbit/s MP3): service {ours_speed:.0f}x real time, ffmpeg+libmp3lame {ff_speed:.0f}x; "
      f"ratio {ours_speed / ff_speed:.2f}")

# --- 10,000 songs -------------------------------------------------------------------------------
def id3v2(title, artist, genre):
    def frame(fid, text):
        data = b"\x03" + text.encode()
        size = len(data)
        return fid + bytes([(size >> 21) & 127, (size >> 14) & 127, (size >> 7) & 127, size & 127]) + b"\0\0" + data
    body = frame(b"TIT2", title) + frame(b"TPE1", artist) + frame(b"TCON", genre)
    n = len(body)
    return b"ID3\x04\0\0" + bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127]) + body

def flac_blocks(path):
    data = open(path, "rb").read()
    at, streaminfo = 4, None
    while True:
        head = data[at]
        size = int.from_bytes(data[at + 1:at + 4], "big")
        if head & 127 == 0:
            streaminfo = data[at + 4:at + 4 + size]
        at += 4 + size
        if head & 128:
            return streaminfo, data[at:]

def flac_with(streaminfo, frames, title, artist, genre):
    vendor = b"bench"
    comments = [f"TITLE={title}".encode(), f"ARTIST={artist}".encode(), f"GENRE={genre}".encode()]
    vc = struct.pack("<I", len(vendor)) + vendor + struct.pack("<I", len(comments))
    for c in comments:
        vc += struct.pack("<I", len(c)) + c
    return (b"fLaC" + bytes([0]) + len(streaminfo).to_bytes(3, "big") + streaminfo +
            bytes([128 | 4]) + len(vc).to_bytes(3, "big") + vc + frames)

big = os.path.join(work, "big")
mp3 = open(os.path.join(work, "short.mp3"), "rb").read()
streaminfo, frames = flac_blocks(os.path.join(work, "short.flac"))
ogg = open(os.path.join(work, "short.ogg"), "rb").read()
opus = open(os.path.join(work, "short.opus"), "rb").read()
genres = ["Jazz", "Rock", "Pop", "Folk", "古典"]
n = 0
for folder in range(100):
    d = os.path.join(big, f"频道{folder:03}")
    os.makedirs(d)
    for k in range(100):
        title, artist, genre = f"歌曲 {n}", f"歌手 {n % 300}", genres[n % 5]
        kind = k % 10
        if kind < 4:
            open(os.path.join(d, f"{k:03}.mp3"), "wb").write(id3v2(title, artist, genre) + mp3)
        elif kind < 8:
            open(os.path.join(d, f"{k:03}.flac"), "wb").write(flac_with(streaminfo, frames, title, artist, genre))
        elif kind < 9:
            open(os.path.join(d, f"{k:03}.ogg"), "wb").write(ogg)
        else:
            open(os.path.join(d, f"{k:03}.opus"), "wb").write(opus)
        n += 1
size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(big) for f in fs) / 2**20

how = drop_cache(big)
t0 = time.monotonic()
for d, _, fs in os.walk(big):
    for f in fs:
        with open(os.path.join(d, f), "rb") as fh:
            while fh.read(1 << 20):
                pass
read_all = time.monotonic() - t0

drop_cache(big)
state = os.path.join(work, "big-state")
p, cold, host, port = start(big, state)
conn = http.client.HTTPConnection(host, port)
listed = channels(conn)
count = sum(len(songs(conn, c[0])) for c in listed[1:])
times = []
for _ in range(200):
    _, t = get(conn, f"/handlerfm.ashx?channel={listed[1][0].decode()}&ver=new")
    times.append(t * 1000)
rss, hwm = memory(p.pid)
# ten files changed, then SIGHUP: only those are read again
for k in range(10):
    path = os.path.join(big, "频道000", f"{k * 10:03}.mp3")
    open(path, "wb").write(id3v2(f"改 {k}", "歌手", "Jazz") + mp3)
t0 = time.monotonic()
p.send_signal(signal.SIGHUP)
for line in p.stdout:
    if "read the music folder again" in line:
        break
rescan = time.monotonic() - t0
stop(p)
p, warm, _, _ = start(big, state)
stop(p)
# The restart takes every file from the index: compare it with a first start on the same warm cache,
# and a restart with the files out of the cache, where reading them would cost the most.
p, first_warm, _, _ = start(big, os.path.join(work, "big-state-fresh"))
stop(p)
drop_cache(big)
p, restart_cold, _, _ = start(big, state)
stop(p)
empty = os.path.join(work, "empty")
os.makedirs(empty)
p, _, _, _ = start(empty, os.path.join(work, "empty-state"))
base_rss, _ = memory(p.pid)
stop(p)

print(f"10,000-song library ({count} listed, {size:.0f} MB; cache emptied by {how}):")
print(f"  first start, cold: {cold:.2f} s to listening (goal < 10 s); reading every file once, cold: "
      f"{read_all:.2f} s; ratio {cold / read_all:.2f}")
print(f"  restart (page cache warm): {warm:.2f} s against a first start on the same warm cache: "
      f"{first_warm:.2f} s; ratio {warm / first_warm:.2f}")
print(f"  restart, cold: {restart_cold:.2f} s against the first start, cold: {cold:.2f} s; ratio "
      f"{restart_cold / cold:.2f}; SIGHUP after ten files changed: {rescan * 1000:.0f} ms")
print(f"  memory: {rss:.1f} MB resident, peak {hwm:.1f} MB (goal < 60 MB); on an empty folder {base_rss:.1f} MB; "
      f"ratio {rss / base_rss:.2f}")
print(f"  song list of a 100-song channel: median {statistics.median(times):.2f} ms, "
      f"max {max(times):.2f} ms over 200 (goal < 5 ms)")
PY
