#!/usr/bin/env bash
# Time to sound at a real sound server: a private PulseAudio server with a null sink, whose monitor
# parec records from the start; every figure is taken at the first non-silent sample there, timed by
# the moment its block reached parec (so a stream that opens early but plays silence does not count).
#  - start to sound: from process start to the first song's first non-silent sample, for the player
#    window (under xvfb-run, SDL's pulse driver) and for `mpv --no-video --ao=pulse` playing the same
#    song from the same service, taking turns;
#  - skip to sound: from `playerctl next` (on the private session bus) to the new song's first
#    non-silent sample, the new song's audio told apart by the stretch of digital silence between the
#    songs (at least 2 ms). The channel holds four songs: the first skip keeps the format (the open
#    stream plays on), the next two change it (22.05 and 48 kHz: a new stream).
# BENCH_ROUNDS (5) rounds; medians and spreads count. Goal: skip to sound under 100 ms; start to sound
# at or below mpv's.
set -euo pipefail
build=${1:-build/release}
player="$build/src/player/lumitune"
[ -x "$player" ] || { echo "player-sound: $player missing (build the release preset)"; exit 1; }
for tool in pulseaudio pactl parec mpv playerctl xvfb-run xauth dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "player-sound: $tool is not installed; skipped"; exit 0; }
done
source "$(dirname "$0")/stream-common.bash"
bench_begin

mkdir -p "$work/music/bench"
make_song "$work/music/bench/a.mp3" 30 --cbr 128 --seed 11 --title "A 44.1 kHz" --artist "Lumitune"
make_song "$work/music/bench/b.mp3" 30 --cbr 128 --seed 12 --title "B 44.1 kHz" --artist "Lumitune"
make_song "$work/music/bench/c.mp3" 30 --cbr 64 --rate 22050 --seed 13 --title "C 22.05 kHz" --artist "Lumitune"
make_song "$work/music/bench/d.mp3" 30 --cbr 128 --rate 48000 --seed 14 --title "D 48 kHz" --artist "Lumitune"
serve_dir "$work/music"
start_pulse
player_env
songs=$(python3 - "$service_url" <<'PY'
import sys, urllib.request, xml.etree.ElementTree as ET
base = sys.argv[1]
def get(path):
    with urllib.request.urlopen(base + path, timeout=10) as reply:
        return ET.fromstring(reply.read())
channels = get("/radio.ashx?act=baidu&type=xml&ver=new").findall("channel")
print(" ".join(m.get("name")[0] + "=" + m.get("url") for m in get(f"/handlerfm.ashx?channel={channels[1].get('id')}&ver=new").findall("music")))
PY
)

cat >"$work/measure.py" <<'PY'
import array, os, signal, statistics, subprocess, sys, threading, time
player, rounds, songs = sys.argv[1], int(sys.argv[2]), [s.split("=", 1) for s in sys.argv[3].split()]
names, urls = [s[0] for s in songs], [s[1] for s in songs]
if names != ["A", "B", "C", "D"]:
    sys.exit(f"player-sound: the channel's songs are not in the expected order: {names}")
RATE, LOUD, GAP = 44100, 16, 88  # the sink's rate; |sample| above LOUD is sound; 88 frames = 2 ms

class Monitor:
    """The null sink's monitor, every block stamped with the monotonic time it reached us."""
    def __init__(self):
        self.p = subprocess.Popen(["parec", "-d", "null.monitor", "--raw", "--format=s16le", f"--rate={RATE}",
                                   "--channels=2", "--latency-msec=5"], stdout=subprocess.PIPE)
        self.data = array.array("h")
        self.stamps = []  # (time, frames recorded so far)
        self.cond = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        fd, spare = self.p.stdout.fileno(), b""
        while True:
            block = os.read(fd, 4096)
            now = time.monotonic()
            if not block:
                return
            block = spare + block
            whole = len(block) - len(block) % 4
            spare = block[whole:]
            with self.cond:
                self.data.frombytes(block[:whole])
                self.stamps.append((now, len(self.data) // 2))
                self.cond.notify_all()

    def frame_at(self, t):
        """The first frame of the first block that arrived at or after t."""
        with self.cond:
            self.cond.wait_for(lambda: self.stamps and self.stamps[-1][0] >= t, timeout=30)
            before = 0
            for stamp, frames in self.stamps:
                if stamp >= t:
                    return before
                before = frames
            return before

    def time_of(self, frame):
        with self.cond:
            for stamp, frames in self.stamps:
                if frames > frame:
                    return stamp
        return None

    def find_sound(self, t, after_gap, timeout=15):
        """Arrival time of the first non-silent frame after t (and, with after_gap, after a silence)."""
        frame, deadline, silent = self.frame_at(t), time.monotonic() + timeout, 0
        gap_seen = not after_gap
        while time.monotonic() < deadline:
            with self.cond:
                self.cond.wait_for(lambda: len(self.data) // 2 > frame, timeout=1)
                end = len(self.data) // 2
                d = self.data
                while frame < end:
                    loud = abs(d[2 * frame]) > LOUD or abs(d[2 * frame + 1]) > LOUD
                    if gap_seen and loud:
                        break
                    if not gap_seen:
                        silent = silent + 1 if d[2 * frame] == 0 and d[2 * frame + 1] == 0 else 0
                        gap_seen = silent >= GAP
                    frame += 1
                if frame < end:
                    break
        else:
            return None
        return self.time_of(frame)

    def quiet_since(self, t):
        """Whether nothing was heard from t on (nothing else plays between the runs)."""
        return self.find_sound(t, False, timeout=0.3) is None

def stop(p):
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(timeout=20)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()

mon = Monitor()
ours_env = dict(os.environ, SDL_AUDIODRIVER="pulseaudio")

def ours_round():
    start = time.monotonic()
    p = subprocess.Popen([player], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=ours_env)
    first = mon.find_sound(start, False)
    skips = []
    try:
        if first is None:
            sys.exit("player-sound: no sound from the player")
        for name in names[1:]:
            time.sleep(3)  # the song plays steadily before the skip
            pressed = time.monotonic()
            subprocess.run(["playerctl", "next"], check=True, capture_output=True)
            heard = mon.find_sound(pressed, True)
            if heard is None:
                sys.exit(f"player-sound: no sound after the skip to {name}")
            skips.append((name, (heard - pressed) * 1000))
    finally:
        stop(p)
    return (first - start) * 1000, skips

def mpv_round():
    start = time.monotonic()
    p = subprocess.Popen(["mpv", "--no-config", "--ytdl=no", "--no-video", "--ao=pulse", "--really-quiet", urls[0]],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    first = mon.find_sound(start, False)
    stop(p)
    if first is None:
        sys.exit("player-sound: no sound from mpv")
    return (first - start) * 1000

def settle():
    t = time.monotonic()
    while not mon.quiet_since(time.monotonic()):
        if time.monotonic() - t > 10:
            sys.exit("player-sound: the sink does not fall silent between runs")

ours, ref, skips = [], [], {n: [] for n in names[1:]}
for _ in range(rounds):
    settle()
    start, s = ours_round()
    ours.append(start)
    for name, ms in s:
        skips[name].append(ms)
    settle()
    ref.append(mpv_round())

def show(values):
    return f"{statistics.median(values):.0f} ms (runs {min(values):.0f} to {max(values):.0f})"

print(f"time to the first non-silent sample at a PulseAudio null sink's monitor, {rounds} round(s)")
print(f"  start to sound: lumitune {show(ours)}; mpv --ao=pulse {show(ref)}; "
      f"lumitune / mpv {statistics.median(ours) / statistics.median(ref):.2f} (goal <= 1)")
labels = {"B": "same format (44.1 kHz)", "C": "new format (22.05 kHz)", "D": "new format (48 kHz)"}
for name in names[1:]:
    print(f"  skip to sound (playerctl next), {labels[name]}: {show(skips[name])} (goal < 100 ms)")
mon.p.kill()
PY
xvfb-run -a -s "-screen 0 640x960x24" dbus-run-session -- \
  python3 "$work/measure.py" "$player" "${BENCH_ROUNDS:-5}" "$songs" \
  2> >(grep -v 'Failed to set fd limit' >&2)
