# accessible-tree.py PID EXPECTED: reads the accessible tree of the application with that process id as
# AT-SPI gives it to a screen reader, until every "role<TAB>name" line of the file EXPECTED is in it
# (or 20 s have passed: then it prints what is missing and the tree it read, and fails).
# A line "press<TAB>ROLE<TAB>NAME<TAB>TOLD-ROLE<TAB>TEXT" then presses that control through its action, as
# a screen reader's user does, and waits for the name change a screen reader is told of: an object of
# TOLD-ROLE whose new name holds TEXT and differs from every such name before the press.
import sys
import time

import pyatspi
from gi.repository import GLib

pid = int(sys.argv[1])
with open(sys.argv[2], encoding="utf-8") as f:
    entries = [line.rstrip("\n") for line in f if line.strip()]
expected = [e for e in entries if not e.startswith("press\t")]
presses = [e.split("\t")[1:] for e in entries if e.startswith("press\t")]


def find_app():
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def walk(node, lines, depth=0, nodes=None):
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
    if nodes is not None:
        nodes.append((lines[-1], node))
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            walk(child, lines, depth + 1, nodes)


def press_and_hear(app, role, name, told_role, text):
    """Presses the control and returns the names told of, or None when it was heard."""
    lines, nodes = [], []
    walk(app, lines, 0, nodes)
    before = {line.split("\t", 1)[1] for line in lines if line.startswith(told_role + "\t")}
    target = [node for line, node in nodes if line == "%s\t%s" % (role, name)]
    if not target:
        return ["no %s named %s" % (role, name)]
    told = []
    heard = []

    def on_name(event):
        try:
            if event.source.get_process_id() != pid or event.source.getRoleName() != told_role:
                return
            new = event.any_data if isinstance(event.any_data, str) else event.source.name
        except Exception:
            return
        told.append(new)
        if text in new and new not in before:
            heard.append(new)
            pyatspi.Registry.stop()

    pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
    # The program learns of the listener over the bus: the press waits a moment for it, and is made again
    # (at most three times) while nothing is heard.
    tries = []

    def press():
        if heard:
            return False
        if len(tries) == 3:
            pyatspi.Registry.stop()
            return False
        tries.append(1)
        target[0].queryAction().doAction(0)
        return True

    GLib.timeout_add(500, lambda: press() and False)
    GLib.timeout_add(5000, press)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(on_name, "object:property-change:accessible-name")
    return None if heard else (told or ["nothing"])


deadline = time.monotonic() + 20
lines = []
while True:
    app = find_app()
    lines = []
    if app is not None:
        walk(app, lines)
    missing = [e for e in expected if e not in lines]
    if app is not None and not missing:
        for role, name, told_role, text in presses:
            told = press_and_hear(app, role, name, told_role, text)
            if told is not None:
                print("pressing %s %s told no %s holding %r; told: %s" % (role, name, told_role, text, told))
                sys.exit(1)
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
