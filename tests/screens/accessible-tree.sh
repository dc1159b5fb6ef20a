#!/usr/bin/env bash
# A window's accessible tree over AT-SPI, as a screen reader (Orca) reads it: at-spi2-core's bus and
# registry under a private session bus, the program on a virtual X display with Qt's accessibility on,
# and pyatspi listing every (role, name) of its window. Each expected entry must be there.
# usage: accessible-tree.sh SCREENS_WINDOW   (each scene's expectations are listed below)
#        accessible-tree.sh --program "COMMAND..." EXPECTED_FILE   (any program, e.g. the player window)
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

# check_scene NAME COMMAND... -- EXPECTED LINES (role<TAB>name) on stdin
check_scene() {
  local name=$1
  shift
  "$@" >"$work/$name.out" 2>"$work/$name.err" &
  local pid=$!
  pids+=($pid)
  for _ in $(seq 200); do grep -q ready "$work/$name.out" 2>/dev/null && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  grep -q ready "$work/$name.out" || fail "$name: the window did not come up: $(cat "$work/$name.err")"
  /usr/bin/python3 "$here/accessible-tree.py" "$pid" >"$work/$name.tree" || fail "$name: could not read the tree: $(cat "$work/$name.tree")"
  local missing=0
  while IFS= read -r line; do
    [ -z "$line" ] && continue
    grep -qxF -- "$line" "$work/$name.tree" || { echo "accessible-tree: $name: missing '$line'" >&2; missing=1; }
  done
  kill "$pid" 2>/dev/null || true
  if [ "$missing" -ne 0 ]; then
    echo "--- the tree of $name:" >&2
    cat "$work/$name.tree" >&2
    exit 1
  fi
  echo "accessible-tree: $name: every expected control is named"
}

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
