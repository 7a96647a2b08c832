"""What the accessibility checks share: reading the AT-SPI tree of the desktop's
applications and noting each check's result (atspi_check.py, orca_check.py)."""
import time

import pyatspi

failures = []


def check(what, ok, seen):
    print(("ok: " if ok else "FAILED: ") + what + ": " + repr(seen))
    if not ok:
        failures.append(what)


def wait_for(find, seconds=30, step=0.2):
    """What find gives once it is neither None nor False, or None when the time runs out.
    (An accessible object without children is false in Python: a test of truth would miss it.)"""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = find()
        if found is not None and found is not False:
            return found
        time.sleep(step)
    return None


def application(name="korvex-update"):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == name:
            return app
    return None


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def first(root, pred):
    for node in walk(root):
        if pred(node):
            return node
    return None


def role(node):
    return node.getRoleName()
