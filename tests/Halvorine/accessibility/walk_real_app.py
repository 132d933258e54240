#!/usr/bin/python3
"""The real application walked by keyboard as a person using a screen reader
walks it: an AT-SPI client registered for focus events, as Orca is, records
what each move announces. Run by walk-real-app inside a virtual X server and
a session bus where accessibility is on.

Usage: walk_real_app.py <halvorine binary> <folder of music to import> <log>
Exits 1 when the application dies, or a focus move announces no name (a
screen reader says "panel" or nothing at all)."""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

binary, incoming, log_path = sys.argv[1], sys.argv[2], sys.argv[3]
announced = []  # (role, name) of every focus move, oldest first
log = open(log_path, "w", encoding="utf-8")


def note(text):
    print(text, flush=True)
    log.write(text + "\n")
    log.flush()


def on_focus(event):
    if event.type.startswith("object:state-changed:focused") and not event.detail1:
        return
    try:
        role, name = event.source.getRoleName(), event.source.name or ""
    except Exception:  # gone before it was asked about
        role, name = "gone", "?"
    if announced and announced[-1] == (role, name):
        return  # the same move told twice (focus: and state-changed)
    announced.append((role, name))
    note("  %s '%s'" % (role, name))


def pump(seconds):
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.01)


def wait_for(predicate, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if app.poll() is not None:
            fail("the application died (status %s) waiting for %s" % (app.returncode, what))
        if predicate():
            return True
        pump(0.1)
    fail("timed out waiting for %s" % what)


def fail(message):
    note("FAIL: " + message)
    finish(1)


def finish(status):
    if app.poll() is None:
        app.terminate()
        try:
            app.wait(10)
        except subprocess.TimeoutExpired:
            app.kill()
    log.close()
    sys.exit(status)


def key(*keys):
    """Presses keys; waits for the focus move they cause, if any."""
    before = len(announced)
    note("key " + " ".join(keys))
    subprocess.run(["xdotool", "key", "--clearmodifiers"] + list(keys), check=True)
    end = time.monotonic() + 1.5
    while time.monotonic() < end and len(announced) == before:
        pump(0.05)
    if app.poll() is not None:
        fail("the application died (status %s) after %s" % (app.returncode, " ".join(keys)))


def type_text(text):
    note("type " + text)
    subprocess.run(["xdotool", "type", "--delay", "8", text], check=True)
    pump(0.2)


def focused():
    return announced[-1] if announced else ("", "")


def tab_to(name, limit=60):
    for _ in range(limit):
        key("Tab")
        if focused()[1] == name:
            return
    fail("Tab never reached '%s'" % name)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        child = desktop.getChildAtIndex(i)
        if child is not None and (child.name or "").lower() == "halvorine":
            return child
    return None


def find(name, role=None):
    """A shown object of the application by name (and role), or None."""
    root = application()
    if root is None:
        return None
    queue, seen = [root], 0
    while queue and seen < 20000:
        node = queue.pop(0)
        seen += 1
        try:
            if node.name == name and (role is None or node.getRoleName() == role):
                if node.getState().contains(pyatspi.STATE_SHOWING):
                    return node
            queue.extend(node.getChildAtIndex(i) for i in range(min(node.childCount, 400)))
        except Exception:
            continue
    return None


def walk_screen(title, tabs=30):
    """Tabs round a screen; in each list, moves down, to the end and home."""
    note("== " + title)
    for _ in range(tabs):
        key("Tab")
        if focused()[0] in ("list item", "table cell", "tree item", "page tab") or focused()[0] == "list":
            for move in ("Down", "Down", "End", "Home"):
                key(move)


pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused", "focus:")
subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
app = subprocess.Popen([binary], env=environment, stderr=open(log_path + ".stderr", "w"))

note("== onboarding")
wait_for(lambda: find("Get Started") is not None, 60, "the onboarding")
library_root = os.path.join(os.environ["HOME"], "Music", "Halvorine")
for _ in range(10):
    if focused()[0] == "text":
        break
    key("Tab")
key("ctrl+a")
type_text(library_root)
tab_to("Get Started")
key("Return")
wait_for(lambda: find("Sidebar", "list") is not None, 60, "the main window")

note("== import")
key("ctrl+1")
tab_to("Import Folder…")
key("space")
wait_for(lambda: find("Folders", "list") is not None, 20, "the folder panel")
key("ctrl+l")
key("ctrl+a")
type_text(incoming)
key("Return")
tab_to("Import")
key("Return")
wait_for(lambda: find("Files to import", "list") is not None, 600, "the import review")
walk_screen("import review", tabs=3)
for move in ("Down", "Down", "space", "space", "End", "Home"):
    key(move)
# Return presses the focused button: Tab to Import ("Import 2,000 tracks").
for _ in range(12):
    key("Tab")
    if focused()[0] == "push button" and focused()[1].startswith("Import "):
        break
else:
    fail("Tab never reached the Import button")
key("Return")
# The sheet closes when the import ends, and the focus goes back to the
# button that opened it.
wait_for(lambda: focused() == ("push button", "Import Folder…"), 900, "the import to finish")

for shortcut, title in (("ctrl+1", "music"), ("ctrl+2", "playlists"), ("ctrl+3", "podcasts"),
                        ("ctrl+4", "devices"), ("ctrl+5", "maintenance")):
    key(shortcut)
    walk_screen(title)

note("== sidebar")
key("ctrl+0")
for move in ("Home", "Down", "Down", "Down", "Down", "Home"):
    key(move)

note("== settings")
key("ctrl+comma")
for _ in range(10):
    key("Tab")
for _ in range(3):
    key("ctrl+Tab")
    key("Tab")
key("ctrl+w")

note("== songs")
key("ctrl+1")
walk_screen("music again", tabs=12)

unnamed = [(role, name) for role, name in announced if not name.strip()]
note("%d focus moves announced, %d without a name" % (len(announced), len(unnamed)))
for role, name in sorted(set(unnamed)):
    note("UNNAMED: %s '%s'" % (role, name))
if app.poll() is not None:
    fail("the application died (status %s)" % app.returncode)
note("key ctrl+q")
subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+q"], check=True)
try:
    app.wait(60)
except subprocess.TimeoutExpired:
    fail("the application did not quit")
if app.returncode != 0:
    fail("the application quit with status %s" % app.returncode)
finish(1 if unnamed else 0)
