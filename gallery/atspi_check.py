#!/usr/bin/python3
"""Reads a gallery window through AT-SPI, the way screen readers and desktop automation see Talvo.

atspi_check.py GALLERY ENTRY BUTTON FIELD [DIALOG]: shows ENTRY with `GALLERY --show ENTRY` on the X
display of the test environment and fails unless the accessibility tree holds a clickable push button
named BUTTON and a text field named FIELD (and a dialog named DIALOG, when given)."""
import os
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing", "e2e"))
from atspi_tree import application, walk  # noqa: E402


def main():
    gallery, entry, button, field = sys.argv[1:5]
    dialog = sys.argv[5] if len(sys.argv) > 5 else None
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    proc = subprocess.Popen([gallery, "--show", entry], env=env, stdout=subprocess.PIPE, text=True)
    try:
        if proc.stdout.readline().strip() != "shown " + entry:
            print("gallery did not show", entry)
            return 1
        found = {}
        deadline = time.time() + 20
        while time.time() < deadline:
            app = application(proc.pid)
            if app is not None:
                found = {"button": False, "field": False, "dialog": dialog is None}
                for node in walk(app):
                    role, name = node.getRole(), node.name
                    if role == pyatspi.ROLE_PUSH_BUTTON and name == button:
                        action = node.queryAction()
                        found["button"] = action.nActions > 0 and bool(action.getName(0))
                    elif role in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY) and name == field:
                        found["field"] = node.getState().contains(pyatspi.STATE_EDITABLE)
                    elif dialog and role == pyatspi.ROLE_DIALOG and name == dialog:
                        found["dialog"] = True
                if all(found.values()):
                    print("found", button, "/", field, "/", dialog or "-")
                    return 0
            time.sleep(0.5)
        print("not found through AT-SPI:", [k for k, v in found.items() if not v] or "application")
        return 1
    finally:
        proc.terminate()
        proc.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(main())
