#!/usr/bin/python3
"""Uses the installed Talvo the way a person does, from outside the process only.

installed_app_e2e.py PREFIX OUTDIR TEXT_TARGET

Runs inside scripts/test-env (Xvfb, D-Bus with an unlocked keyring, PulseAudio with the virtual
microphone) in a network namespace of its own, so that the address compiled into the application,
127.0.0.1:8787, belongs to the talvo-service started here from PREFIX. Controls are found through the
AT-SPI accessibility tree by role and German name and pressed through their actions; text is typed
with xdotool into the focused field, and the global hotkey is held with xdotool. A screenshot of every
step goes to OUTDIR; so do the logs of the application and the service.
"""
import os
import re
import socket
import subprocess
import sys
import time
import uuid

import pyatspi

from atspi_tree import application, walk

PREFIX, OUT, TEXT_TARGET = sys.argv[1:4]
SPOKEN = "one two three four five six"
NUMBER_WORDS = ("two", "three", "four", "five", "six")
HOTKEY = "Control_R"  # the default hotkey, right meta, is heard as right Control on X11
EMAIL = "e2e-%s@example.org" % uuid.uuid4().hex[:12]
NAME = "Ada Lovelace"
PASSWORD = "correct horse battery staple"

processes = []
step_number = 0


class Failure(Exception):
    pass


def log(*parts):
    line = " ".join(str(p) for p in parts)
    print("e2e:", line, flush=True)
    with open(os.path.join(OUT, "steps.log"), "a", encoding="utf-8") as f:
        f.write(line + "\n")


def start(name, argv, **kwargs):
    logfile = open(os.path.join(OUT, name + ".log"), "w")
    proc = subprocess.Popen(argv, stdout=kwargs.pop("stdout", logfile), stderr=subprocess.STDOUT, **kwargs)
    processes.append(proc)
    return proc


def wait_for(what, predicate, timeout=20.0, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = predicate()
        except Exception:  # a node can vanish while the tree is read
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(interval)


def shot(name):
    global step_number
    step_number += 1
    path = os.path.join(OUT, "%02d-%s.png" % (step_number, name))
    subprocess.run(["import", "-window", "root", path], check=False)
    log("step", step_number, name)


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, capture_output=True, text=True, timeout=60, **kwargs).stdout


# ---- the accessibility tree


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def named(node, name):
    # a tile's name carries its value ("Ansicht, Standard"): a pattern matches those
    return name.fullmatch(node.name) is not None if isinstance(name, re.Pattern) else node.name == name


def find_now(app, role, name):
    for node in walk(app):
        if node.getRole() == role and named(node, name) and showing(node):
            return node
    return None


def find(app, role, name, timeout=20.0):
    return wait_for("%s %r" % (role, name), lambda: find_now(app, role, name), timeout)


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == "Press":
            action.doAction(i)
            return
    raise Failure("%r has no press action" % node.name)


def button(app, name, timeout=20.0):
    return find(app, pyatspi.ROLE_PUSH_BUTTON, name, timeout=timeout)


def text_length(node):
    return node.queryText().characterCount


def type_into(app_pid, field, text):
    # Xvfb has no window manager: the window gets the X input focus from us, the field from AT-SPI.
    window = run(["xdotool", "search", "--onlyvisible", "--pid", str(app_pid), "--name", "^Talvo$"]).split()[0]
    run(["xdotool", "windowfocus", "--sync", window])
    field.queryComponent().grabFocus()
    wait_for("focus in %r" % field.name, lambda: field.getState().contains(pyatspi.STATE_FOCUSED))
    run(["xdotool", "type", "--delay", "15", text])
    wait_for("%r to hold the typed text" % field.name, lambda: text_length(field) == len(text))


def dump(app, path):
    with open(path, "w") as out:
        for node in walk(app):
            out.write("%s | %r | %r\n" % (node.getRoleName(), node.name, node.description))


def dictate(app, speech, target_file, what, timeout, while_recording=None):
    """Holds the hotkey while the virtual microphone plays `speech`; returns what reached the text target."""
    run(["xdotool", "keydown", HOTKEY])
    try:
        wait_for("the recording to start", lambda: find_now(app, pyatspi.ROLE_PUSH_BUTTON, "Aufnahme stoppen"),
                 timeout=10)
        if while_recording:
            while_recording()
        run(["paplay", "--device=talvo_null", speech])
    finally:
        run(["xdotool", "keyup", HOTKEY])

    def pasted():
        try:
            with open(target_file, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    return wait_for(what, pasted, timeout=timeout)


# ---- the steps


def main():
    os.makedirs(OUT, exist_ok=True)
    work = os.path.join(OUT, "work")
    os.makedirs(work, exist_ok=True)

    # The installed reference service, with its real recogniser, on the compiled-in address.
    start("talvo-service", [os.path.join(PREFIX, "bin/talvo-service"), "--host", "127.0.0.1", "--port", "8787",
                            "--data-dir", os.path.join(work, "service")])

    def service_up():
        with socket.create_connection(("127.0.0.1", 8787), timeout=1):
            return True

    wait_for("talvo-service on 127.0.0.1:8787", service_up, timeout=60)

    # Keeps the virtual microphone's clock running, so that speech played later is heard at once.
    start("silence", ["pacat", "--playback", "--device=talvo_null", "--latency-msec=10", "--raw", "--format=s16le",
                      "--rate=16000", "--channels=1", "/dev/zero"])

    speech_raw, speech = os.path.join(work, "speech-raw.wav"), os.path.join(work, "speech.wav")
    run(["espeak-ng", "-v", "en-us+m3", "-s", "150", "-w", speech_raw, SPOKEN])
    run(["sox", "-D", speech_raw, "-r", "44100", "-c", "2", speech, "pad", "0.3", "0.3"])

    # The compiled-in address, whatever the environment around the test names.
    env = {k: v for k, v in os.environ.items() if k not in ("TALVO_SERVICE_URL", "TALVO_UPDATE_URL")}
    env.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    talvo = start("talvo", [os.path.join(PREFIX, "bin/talvo")], env=env)
    app = wait_for("Talvo in the accessibility tree", lambda: application(talvo.pid), timeout=30)

    # First start: the terms, then the sign-in choices.
    accept = button(app, "Akzeptieren", timeout=30)
    shot("terms")
    press(accept)
    create = button(app, "Neues Konto erstellen")
    if find_now(app, pyatspi.ROLE_PUSH_BUTTON, "Akzeptieren"):
        raise Failure("the terms are still shown after accepting them")
    shot("sign-in-choices")

    # Sign-up with a new account.
    press(create)
    type_into(talvo.pid, find(app, pyatspi.ROLE_TEXT, "Dein Name"), NAME)
    type_into(talvo.pid, find(app, pyatspi.ROLE_TEXT, "Email"), EMAIL)
    type_into(talvo.pid, find(app, pyatspi.ROLE_PASSWORD_TEXT, "Passwort"), PASSWORD)
    shot("sign-up")
    press(button(app, "Registrieren"))
    button(app, "Aufnahme starten", timeout=30)
    shot("home")

    # Dictation into another program's text field, by the global hotkey.
    target_file = os.path.join(work, "target.txt")
    target = start("text-target", [TEXT_TARGET, target_file], stdout=subprocess.PIPE, text=True)
    if target.stdout.readline().strip() != "ready":
        raise Failure("the text target did not take the focus")
    transcript = dictate(app, speech, target_file, "the transcript in the text target", 60,
                         while_recording=lambda: shot("recording"))
    shot("transcript-pasted")
    log("transcript:", repr(transcript))
    heard = [w for w in NUMBER_WORDS if re.search(r"\b%s\b" % w, transcript, re.I)]
    if len(heard) < 2:
        raise Failure("the recogniser heard too little of %r: %r" % (SPOKEN, transcript))
    target.terminate()
    target.wait(timeout=10)

    # The history page, reached as a user does: the compact view (settings, "Ansicht") has its button.
    press(button(app, "Einstellungen"))
    press(button(app, re.compile(r"Ansicht, .*")))
    press(find(app, pyatspi.ROLE_LIST_ITEM, re.compile(r"Kompakt, .*")))
    press(button(app, "Zurück"))
    press(button(app, "Historie"))
    find(app, pyatspi.ROLE_FILLER, "Aufnahmen")
    tile = wait_for("the recording's tile in the history list",
                    lambda: next((n for n in walk(app) if n.name == transcript and showing(n)
                                  and n.getRole() == pyatspi.ROLE_PUSH_BUTTON), None))
    if find_now(app, pyatspi.ROLE_LABEL, "Keine Aufnahmen gefunden."):
        raise Failure("the history list still says it is empty")
    shot("history")

    def clipboard():
        return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                              timeout=10).stdout

    # Something else on the clipboard first. xclip takes the selection only after it has gone to the
    # background, so its text must be seen there before the tile is pressed.
    subprocess.run(["xclip", "-selection", "clipboard"], input="nothing copied yet", text=True, timeout=10,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    wait_for("the clipboard to hold xclip's text", lambda: clipboard() == "nothing copied yet")
    press(tile)
    shot("copied")  # while the one-second toast is up
    wait_for("the transcript on the clipboard", lambda: clipboard() == transcript)

    # Back to the standard view, where the header carries the account button.
    press(button(app, "Zurück"))
    press(button(app, "Einstellungen"))
    press(button(app, re.compile(r"Ansicht, .*")))
    press(find(app, pyatspi.ROLE_LIST_ITEM, re.compile(r"Standard, .*")))
    press(button(app, "Zurück"))

    # Sign out, and sign in again with the same account.
    press(button(app, "Account"))
    press(button(app, "Abmelden"))
    sign_in = button(app, "Mit Email anmelden", timeout=30)
    shot("signed-out")
    press(sign_in)
    type_into(talvo.pid, find(app, pyatspi.ROLE_TEXT, "Email"), EMAIL)
    type_into(talvo.pid, find(app, pyatspi.ROLE_PASSWORD_TEXT, "Passwort"), PASSWORD)
    press(button(app, "Anmelden"))
    button(app, "Aufnahme starten", timeout=30)
    account = button(app, "Account")
    wait_for("the account's name in the header", lambda: account.description == NAME)
    shot("signed-in-again")

    talvo.terminate()
    code = talvo.wait(timeout=20)
    if code not in (0, -15):
        raise Failure("talvo ended with %d" % code)
    log("passed")
    return 0


def run_steps(steps):
    """Runs `steps`, leaves a screenshot and the accessibility tree on failure, stops every process."""
    try:
        sys.exit(steps())
    except Failure as e:
        shot("failure")
        for proc in processes:
            if proc.args and proc.args[0].endswith("/bin/talvo") and proc.poll() is None:
                node = application(proc.pid)
                if node is not None:
                    dump(node, os.path.join(OUT, "failure-tree.txt"))
        log("FAILED:", e)
        sys.exit(1)
    finally:
        for proc in reversed(processes):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()


if __name__ == "__main__":
    run_steps(main)
