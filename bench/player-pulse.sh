#!/usr/bin/env bash
# The player playing in real time to a PulseAudio null sink: CPU per cent and peak RSS over 60 s of
# playing (the window under xvfb-run with its 0.5 s tick, the engine, SDL's pulse driver), against
# `mpv --no-video --ao=pulse` playing the same song from the same local service, in the same run. Each
# program is measured from /proc after a few seconds of start-up, for 60 s, while it plays a 75 s song
# (so no song change falls in the window); peak RSS is the kernel's high-water mark of the whole run.
# Xvfb's CPU while it shows the player's window is printed beside it: it is drawing we cause and mpv
# does not. So is the PulseAudio server's CPU over the same 60 s: what each program's stream costs the
# sound server (its buffering decides how often the server wakes), counted with the program's own.
# Needs pulseaudio, mpv and xvfb-run (bench-only packages); skipped when one is missing.
# BENCH_ROUNDS (1) rounds, taking turns; medians count. Goal: CPU and RSS below mpv's; the player, its
# server share and the drawing together under 0.6 % of a core.
set -euo pipefail
build=${1:-build/release}
player="$build/src/player/lumitune"
[ -x "$player" ] || { echo "player-pulse: $player missing (build the release preset)"; exit 1; }
for tool in pulseaudio pactl mpv xvfb-run xauth dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "player-pulse: $tool is not installed; skipped"; exit 0; }
done
source "$(dirname "$0")/stream-common.bash"
bench_begin

# One channel holding one song: the player starts on it (index 1, after the favourites channel).
mkdir -p "$work/music/bench"
make_song "$work/music/bench/song.mp3" 75 --cbr 128 --seed 5 --title "Bench" --artist "Lumitune"
serve_dir "$work/music"
url=$(first_song_url)
start_pulse
player_env

cat >"$work/measure.py" <<'PY'
import collections, os, signal, statistics, subprocess, sys, time
player, url, seconds, rounds, pulse = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
settle = 3.0  # start-up and the first buffers, left out of the playing figures
hz = os.sysconf("SC_CLK_TCK")

def stat_fields(path):
    with open(path) as f:
        text = f.read()
    return text[text.rindex(")") + 2:].split()  # from the state on: field 3 is index 0

def ticks(path):
    fields = stat_fields(path)
    return int(fields[11]) + int(fields[12])  # utime + stime

def threads(pid):
    # CPU nanoseconds of each live thread (schedstat is finer than the clock ticks of stat)
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = "main thread" if tid == str(pid) else f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                out[tid] = (name, int(f.read().split()[0]))
        except OSError:
            pass
    return out

def peak_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0

def xvfb():
    # xvfb-run starts Xvfb beside the command it runs: look among the children of our ancestors.
    ancestors, pid = set(), os.getpid()
    while pid > 1:
        ancestors.add(pid)
        pid = int(stat_fields(f"/proc/{pid}/stat")[1])
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/comm") as f:
                    if f.read().strip() == "Xvfb" and int(stat_fields(f"/proc/{entry}/stat")[1]) in ancestors:
                        return int(entry)
            except OSError:
                pass
    return None

def plays_to_pulse(pid):
    listing = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True, text=True).stdout
    return f'application.process.id = "{pid}"' in listing

def measure(command, env):
    p = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    x = xvfb()
    time.sleep(settle)
    if p.poll() is not None:
        sys.exit(f"player-pulse: {command[0]} ended early (exit {p.returncode})")
    x_ticks = (lambda: ticks(f"/proc/{x}/stat")) if x else (lambda: 0)
    server = lambda: sum(t for _, t in threads(pulse).values())  # the sound server, in ns
    start_ticks, start_threads, start_x, start_server, start = (ticks(f"/proc/{p.pid}/stat"), threads(p.pid), x_ticks(),
                                                                server(), time.monotonic())
    time.sleep(seconds)
    end_ticks, end_threads, end_x, end_server, end = (ticks(f"/proc/{p.pid}/stat"), threads(p.pid), x_ticks(),
                                                      server(), time.monotonic())
    kb, playing = peak_kb(p.pid), plays_to_pulse(p.pid)
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(timeout=20)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    if not playing:
        sys.exit(f"player-pulse: {command[0]} had no stream on the sound server")
    wall = end - start
    per_thread = collections.Counter()
    for tid, (name, t) in end_threads.items():
        per_thread[name] += t - start_threads.get(tid, (name, 0))[1]
    return {"cpu": (end_ticks - start_ticks) / hz * 100 / wall, "kb": kb, "startup": start_ticks / hz,
            "xvfb": (end_x - start_x) / hz * 100 / wall, "server": (end_server - start_server) / 1e9 * 100 / wall,
            "threads": {n: t / 1e9 * 100 / wall for n, t in per_thread.items()}}

ours_env = dict(os.environ, SDL_AUDIODRIVER="pulseaudio")
ours, ref = [], []
for _ in range(rounds):
    ours.append(measure([player], ours_env))
    ref.append(measure(["mpv", "--no-config", "--ytdl=no", "--no-video", "--ao=pulse", "--really-quiet", url], dict(os.environ)))

def med(runs, key):
    return statistics.median(r[key] for r in runs)

oc, ok, rc, rk = med(ours, "cpu"), med(ours, "kb"), med(ref, "cpu"), med(ref, "kb")
print(f"playing {seconds:.0f} s to a PulseAudio null sink (after {settle:.0f} s of start-up), median of {rounds} round(s)")
print(f"  lumitune (window under xvfb-run): {oc:.2f} % CPU, {ok / 1024:.1f} MB peak RSS; "
      f"{med(ours, 'startup'):.2f} CPU s in its first {settle:.0f} s; Xvfb drawing it: "
      + (f"{med(ours, 'xvfb'):.2f} % CPU" if xvfb() else "not found"))
names = sorted(ours[0]["threads"], key=lambda n: -ours[0]["threads"][n])
print("    by thread (those alive at the end, first round): "
      + ", ".join(f"{n} {ours[0]['threads'][n]:.3f} %" for n in names if ours[0]["threads"][n] >= 0.0005))
print(f"  mpv --no-video --ao=pulse:        {rc:.2f} % CPU, {rk / 1024:.1f} MB peak RSS; "
      f"{med(ref, 'startup'):.2f} CPU s in its first {settle:.0f} s")
print(f"  lumitune / mpv: CPU {oc / rc:.2f}, RSS {ok / rk:.2f} (goal < 1 for both)")
os_, rs_, ox = med(ours, "server"), med(ref, "server"), med(ours, "xvfb")
print(f"  the PulseAudio server while each plays: {os_:.2f} % CPU for lumitune's stream, {rs_:.2f} % for mpv's")
print(f"  lumitune + its server share + Xvfb drawing: {oc + os_ + ox:.2f} % CPU (goal < 0.6 %); "
      f"mpv + its server share: {rc + rs_:.2f} %")
PY
xvfb-run -a -s "-screen 0 640x960x24" dbus-run-session -- \
  python3 "$work/measure.py" "$player" "$url" "${BENCH_SECONDS:-60}" "${BENCH_ROUNDS:-1}" "$pulse_pid" \
  2> >(grep -v 'Failed to set fd limit' >&2)
