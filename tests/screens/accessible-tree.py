# accessible-tree.py PID EXPECTED: reads the accessible tree of the application with that process id as
# AT-SPI gives it to a screen reader, until every "role<TAB>name" line of the file EXPECTED is in it
# (or 20 s have passed: then it prints what is missing and the tree it read, and fails).
import sys
import time

import pyatspi

pid = int(sys.argv[1])
with open(sys.argv[2], encoding="utf-8") as f:
    expected = [line.rstrip("\n") for line in f if line.strip()]


def find_app():
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def walk(node, lines, depth=0):
    if depth > 40:
        return
    try:
        showing = node.getState().contains(pyatspi.STATE_SHOWING)
        lines.append("%s\t%s" % (node.getRoleName(), node.name or ""))
    except Exception:
        return
    if not showing and depth > 1:
        lines.pop()
        return
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            walk(child, lines, depth + 1)


deadline = time.monotonic() + 20
lines = []
while True:
    app = find_app()
    lines = []
    if app is not None:
        walk(app, lines)
    missing = [e for e in expected if e not in lines]
    if app is not None and not missing:
        sys.exit(0)
    if time.monotonic() > deadline:
        break
    time.sleep(0.2)
if app is None:
    print("no application with pid %d on the accessibility bus" % pid)
else:
    for e in missing:
        print("missing: %s" % e.replace("\t", " / "))
    print("--- the tree:")
    print("\n".join(lines))
sys.exit(1)
