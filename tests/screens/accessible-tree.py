# accessible-tree.py PID: prints "role<TAB>name" for every showing object of the application with that
# process id, as AT-SPI gives them to a screen reader. Waits up to 10 s for the application to appear.
import sys
import time

import pyatspi

pid = int(sys.argv[1])


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


app = None
deadline = time.monotonic() + 10
while app is None and time.monotonic() < deadline:
    app = find_app()
    if app is None:
        time.sleep(0.1)
if app is None:
    print("no application with pid %d on the accessibility bus" % pid)
    sys.exit(1)


def walk(node, depth=0):
    if depth > 40:
        return
    try:
        states = node.getState()
        showing = states.contains(pyatspi.STATE_SHOWING)
        role = node.getRoleName()
        name = node.name or ""
    except Exception:
        return
    if not showing and depth > 1:
        return
    print("%s\t%s" % (role, name))
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            walk(child, depth + 1)


walk(app)
