"""The accessibility tree as screen readers and desktop automation see it: one application's nodes."""
import pyatspi


def walk(node, depth=0):
    """Every node below `node`, itself first; nodes that vanish while being read are skipped."""
    if node is None or depth > 80:
        return
    yield node
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def application(pid):
    """The application of the process `pid` on the accessibility bus, or None."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None
