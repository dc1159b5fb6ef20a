#!/usr/bin/env bash
# A window's accessible tree over AT-SPI, as a screen reader (Orca) reads it: at-spi2-core's bus and
# registry under a private session bus, the program on a virtual X display with Qt's accessibility on,
# and pyatspi listing every (role, name) of its window. Each expected entry must be there.
# usage: accessible-tree.sh SCREENS_WINDOW   (each scene's expectations are listed below)
#        accessible-tree.sh --player BUILD_DIR EXPECTED_FILE   (the player window against the demo service)
#        accessible-tree.sh --program "COMMAND..." EXPECTED_FILE   (any program)
# EXPECTED_FILE holds one "role<TAB>name" line per control, as tests/screens/player-names.txt does.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${LUMITUNE_A11Y_INNER:-}" ]; then
  export LUMITUNE_A11Y_INNER=1
  exec xvfb-run -a -s "-screen 0 640x960x24" dbus-run-session -- bash "$0" "$@"
fi
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "accessible-tree: $*" >&2; exit 1; }
mkdir -p "$work/runtime" && chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb
export NO_AT_BRIDGE=0 GTK_MODULES=
launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || fail "at-spi2-core is not installed"
"$launcher" --launch-immediately >"$work/bus.log" 2>&1 &
pids+=($!)
# The accessibility bus is up once the session bus knows its address.
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
  sleep 0.05
done

# check_scene NAME COMMAND...: runs COMMAND and reads its tree until each expected line (role<TAB>name,
# on stdin) is there.
check_scene() {
  local name=$1
  shift
  cat >"$work/$name.expected"
  "$@" >"$work/$name.out" 2>"$work/$name.err" &
  local pid=$!
  pids+=($pid)
  /usr/bin/python3 "$here/accessible-tree.py" "$pid" "$work/$name.expected" >"$work/$name.tree" ||
    fail "$name: $(cat "$work/$name.tree")
--- its output: $(tail -n 20 "$work/$name.err")"
  kill "$pid" 2>/dev/null || true
  echo "accessible-tree: $name: every expected control is named"
}

if [ "${1:-}" = "--player" ]; then
  # The player window against the demo library of a service of its own.
  build=$2
  "$build/tools/service/lumitune-service" --demo --host 127.0.0.1 --port 0 --state "$work/state" >"$work/service.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 400); do grep -q 'listening on' "$work/service.out" && break; sleep 0.05; done
  host=$(grep -o 'http://[^ ]*' "$work/service.out" | head -n 1)
  host=${host#http://}
  [ -n "$host" ] || fail "the service did not start"
  check_scene player env LUMITUNE_AUDIO_OUTPUT=null:1 XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    LUMITUNE_API_HOST="$host" LUMITUNE_SITE_HOST="$host" LUMITUNE_PROBE_HOST="$host" LANGUAGE=zh_CN LC_ALL=zh_CN.UTF-8 \
    "$build/src/player/lumitune" <"$3"
  exit 0
fi
if [ "${1:-}" = "--program" ]; then
  check_scene program bash -c "$2" <"$3"
  exit 0
fi
window=$1
t=$'\t'
check_scene login "$window" login <<EOF2
frame${t}Lumitune
label${t}帐号登录
push button${t}取消
text${t}用户名
password text${t}密码
push button${t}登录
push button${t}注册新帐号
EOF2
check_scene registration "$window" registration <<EOF2
push button${t}取消
text${t}用户名
password text${t}密码
text${t}电子邮件（可不填）
push button${t}创建帐号
EOF2
check_scene chooser "$window" chooser <<EOF2
label${t}选择频道
push button${t}返回
list${t}选择频道
list item${t}音乐盒
list item${t}民谣小站
list item${t}流行金曲
EOF2
