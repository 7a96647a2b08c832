#!/usr/bin/python3
"""Drives korvex-update by keys, as a blind user does, while the screen reader Orca runs,
and checks what Orca spoke (the "SPEECH OUTPUT" lines of its debug file, read once Orca
has ended and written them all):

- the outcome of a run in internal mode, with the report open, is spoken while its
  message window is open, and Orca never had to drop events because the program flooded
  the accessibility bus ("Ignoring event type due to deluge");
- during a paced run, F6 puts the keyboard in the report, Ctrl+Home speaks its first line
  and, 5 s later while lines keep arriving, Down speaks the second; Escape there cancels
  the run;
- in the report after a run, Down and Up speak its earlier lines, each as the report holds it.

The time from the message window's showing to the outcome's speech is printed: it is a
figure of the machine as much as of the program, and is not held to a bound here.
Run by run_orca.sh, which says where Orca's debug file is and which process is Orca."""
import os
import re
import signal
import subprocess
import sys
import time
from datetime import datetime

import pyatspi
from a11y_kit import application, check, failures, first, role, wait_for

ORCA_LOG = os.environ["KORVEX_ORCA_LOG"]
ORCA_PID = int(os.environ["KORVEX_ORCA_PID"])
PACED_PORT = os.environ["KORVEX_PACED_PORT"]
OUTCOME = "succesfully completed."


def visible_window(title_pattern):
    """The X window shown with a caption matching the pattern, or None."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title_pattern],
                           capture_output=True, text=True)
    ids = found.stdout.split()
    return ids[0] if ids else None


def keys(*names):
    subprocess.run(["xdotool", "key", "--delay", "50", *names], check=False)


def day_seconds(moment):
    """Seconds since midnight of a time.time() value, as Orca's stamps count them."""
    local = datetime.fromtimestamp(moment)
    return local.hour * 3600 + local.minute * 60 + local.second + local.microsecond / 1e6


SPEECH = re.compile(r"^(\d\d):(\d\d):(\d\d\.\d+) - SPEECH OUTPUT: '(.*)' ?\{'established'")


def spoken(log):
    """(seconds since midnight, text) of every text Orca handed to speech."""
    said = []
    for line in log.splitlines():
        m = SPEECH.match(line)
        if m:
            said.append((int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3)), m.group(4)))
    return said


def stop_orca():
    """Ends Orca as a user's logout does, so that its debug file is written out."""
    os.kill(ORCA_PID, signal.SIGTERM)
    return wait_for(lambda: not os.path.exists(f"/proc/{ORCA_PID}") or
                    open(f"/proc/{ORCA_PID}/stat").read().split()[2] == "Z", 15, 0.1)


orca = wait_for(lambda: application("orca"))
check("Orca is on the accessibility bus", orca is not None, orca and orca.name)
app = wait_for(lambda: application("korvex-update"))
if orca is None or app is None:
    print("FAILED: korvex-update is not on the accessibility bus" if app is None else "")
    sys.exit(1)
main = wait_for(lambda: first(app, lambda n: role(n) == "frame" and n.name.endswith("Korvex Firmware Update")))
report = wait_for(lambda: first(app, lambda n: role(n) == "frame" and n.name == "Report"), 15)
report_text = report and first(report, lambda n: role(n) == "text")
check("main window and report window shown", main is not None and report_text is not None,
      [role(n) + ":" + n.name for n in app])
if main is None or report_text is None:
    sys.exit(1)

# The run, started from the main window by its Alt letter; the report shows every line.
main_window = wait_for(lambda: visible_window("Korvex Firmware Update$"), 15)
subprocess.run(["xdotool", "windowactivate", "--sync", main_window], check=False)
time.sleep(2)
keys("alt+u")
shown = wait_for(lambda: visible_window("^Information$") and time.time(), 120, 0.05)
check("the run's message window shown", shown is not None, shown)
# A listener's moment with the message; then Return presses "OK".
time.sleep(8)
message_closed = time.time()
keys("Return")
time.sleep(2)


def report_lines():
    return report_text.queryText().getText(0, -1).split("\n")


def message_text():
    dialog = first(app, lambda n: role(n) == "dialog" and n.name == "Information" and
                   n.getState().contains(pyatspi.STATE_SHOWING))
    text = dialog and first(dialog, lambda n: role(n) == "text")
    return text.queryText().getText(0, -1) if text else None


# The paced logger's run, its report read while lines keep coming: the port typed into
# the port box (Alt+C), the run started (Alt+U), F6 to the report, Ctrl+Home to its first
# line, and 5 s later Down to the second. Escape there cancels the run.
keys("alt+c", "ctrl+a")
subprocess.run(["xdotool", "type", "--delay", "30", PACED_PORT], check=False)
time.sleep(1)
keys("alt+u")
# The paced run's own lines: the report still holds the first run's until it starts.
paced_lines = wait_for(lambda: len(report_lines()) >= 3 and PACED_PORT in report_lines()[0] and report_lines(),
                       60, 0.2)
check("the paced run's lines in the report", paced_lines is not None, report_lines()[:3])
keys("F6")
focused = wait_for(lambda: report_text.getState().contains(pyatspi.STATE_FOCUSED), 10)
check("F6 put the keyboard in the report", focused is not None, report_text.getState().getStates())
time.sleep(2)
home_at = time.time()
# Ctrl held as a hand holds it: Orca reads the modifiers when the caret's move reaches it,
# and a Ctrl let go before then makes it take the move for Home alone (it speaks a
# character then, not the line).
subprocess.run(["xdotool", "keydown", "ctrl", "key", "Home", "sleep", "0.3", "keyup", "ctrl"], check=False)
lines_at_home = len(report_lines())
time.sleep(5)
down_at = time.time()
keys("Down")
time.sleep(2)
down_end = time.time()
paced = report_lines()
check("lines kept arriving between Ctrl+Home and Down", len(paced) > lines_at_home, (lines_at_home, len(paced)))
keys("Escape")
cancelled = wait_for(lambda: (message_text() or "").startswith("Process cancelled!") or None, 30)
check("Escape in the report cancelled the run", cancelled is not None, message_text())
time.sleep(2)
keys("Return")
time.sleep(2)

# The report by keys: its window activated (as Alt+Tab would), the caret to its start,
# then Down, Down and Up, each given the time to be spoken.
report_window = visible_window("^Report$")
subprocess.run(["xdotool", "windowactivate", "--sync", report_window or ""], check=False)
time.sleep(2)
keys("ctrl+Home")
time.sleep(2)
moves = []
for key in ("Down", "Down", "Up"):
    moves.append((key, time.time()))
    keys(key)
    time.sleep(2)
moves.append(("end", time.time()))
lines = report_text.queryText().getText(0, -1).split("\n")

stopped = stop_orca()
check("Orca ended and wrote its debug file", stopped is not None, ORCA_PID)
with open(ORCA_LOG, encoding="utf-8", errors="replace") as f:
    log = f.read()
said = spoken(log)

deluge = log.count("Ignoring event type due to deluge")
check("no events dropped for a deluge", deluge == 0, deluge)
if shown is not None:
    start, end = day_seconds(shown), day_seconds(message_closed)
    outcome = [(t, text) for t, text in said if OUTCOME in text and start - 1 <= t <= end]
    check("outcome spoken while its message was open", outcome != [], [s for s in said if OUTCOME in s[1]])
    if outcome:
        print(f"outcome spoken {outcome[0][0] - start:.2f} s after its message window showed: {outcome[0][1]!r}")

# During the paced run: Ctrl+Home spoke the first line; Down, 5 s later, the second.
for (key, start, end, n) in (("Ctrl+Home", home_at, down_at, 0), ("Down", down_at, down_end, 1)):
    expected = paced[n]
    window = [text for t, text in said if day_seconds(start) <= t < day_seconds(end)]
    check(f"{key} during the run speaks the report's line {n}", expected.strip() != "" and expected in window,
          (expected, window))

# Line 0 is where Ctrl+Home put the caret; Down, Down and Up land on lines 1, 2 and 1.
for n, (key, at) in enumerate(moves[:-1]):
    expected = lines[[1, 2, 1][n]]
    window = [text for t, text in said if day_seconds(at) <= t < day_seconds(moves[n + 1][1])]
    check(f"{key} speaks the report's line {[1, 2, 1][n]}", expected.strip() != "" and expected in window,
          (expected, window))

sys.exit(1 if failures else 0)
