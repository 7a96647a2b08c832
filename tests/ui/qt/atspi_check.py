#!/usr/bin/python3
"""Reads korvex-update's windows as a screen reader does (the AT-SPI tree on the
accessibility bus) and checks what a user without sight would hear: the port box named
by its label, the progress bar and the status line named, the report a window with its
caption, the menu bar and its menu named, the overview's columns with their headers, and
the message of a run that failed with its text. Run by run_atspi.sh."""
import subprocess
import sys
import time

import pyatspi
from a11y_kit import application, check, failures, first, role, wait_for, walk

app = wait_for(application)
if app is None:
    print("FAILED: korvex-update is not on the accessibility bus")
    sys.exit(1)

main = wait_for(lambda: first(app, lambda n: role(n) == "frame" and n.name.endswith("Korvex Firmware Update")))
check("main window", main is not None, main and main.name)
combo = first(app, lambda n: role(n) == "combo box")
# Qt names an editable combo box by its text on Linux and ties its label to it, which a
# screen reader speaks first ("Comport:, combo box, /dev/ttyUSB0").
labels = []
if combo is not None:
    for relation in combo.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            labels += [relation.getTarget(i).name for i in range(relation.getNTargets())]
check("port box labelled by \"Comport:\"", combo is not None and (combo.name == "Comport:" or "Comport:" in labels),
      (combo and combo.name, labels))
progress = first(app, lambda n: role(n) == "progress bar")
check("progress bar named", progress is not None and progress.name != "", progress and progress.name)
status = first(app, lambda n: role(n) == "status bar")
check("status line named", status is not None and status.name != "", status and status.name)
report = wait_for(lambda: first(app, lambda n: n.name == "Report" and role(n) in ("window", "frame")), 15)
roles = [role(n) + ":" + n.name for n in app]
check("report is a window with its caption", report is not None, roles)

# The report's text box is named, and a screen reader reads its lines through it.
report_text = report and first(report, lambda n: role(n) == "text")
check("report's text box named \"Report\"", report_text is not None and report_text.name == "Report",
      report_text and report_text.name)


# The menu bar and the menu in it are named: a screen reader tells where the keys are.
menu_bar = first(main, lambda n: role(n) == "menu bar")
check("menu bar named", menu_bar is not None and menu_bar.name != "", menu_bar and menu_bar.name)
info_menu = first(app, lambda n: role(n) == "popup menu")
check("the Info menu named by its caption", info_menu is not None and info_menu.name == "Info v2021-11-19",
      info_menu and info_menu.name)

# The overview (Info > Firmware): its list gives its columns' headers, and each cell is
# read with its column's header before its text.
COLUMNS = ["Firmware", "Version", "Platform", "Print", "Date", "BL"]
# Opened by keys: an action called over the bus would wait for the modal dialog's end.
main_window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Korvex Firmware Update$"],
                             capture_output=True, text=True).stdout.split()
subprocess.run(["xdotool", "windowactivate", "--sync", *main_window[:1]], check=False)
time.sleep(1)
subprocess.run(["xdotool", "key", "--delay", "100", "alt+i", "Return"], check=False)
overview = wait_for(lambda: first(app, lambda n: role(n) == "dialog" and n.name == "Overview" and
                                  n.getState().contains(pyatspi.STATE_SHOWING)), 15)
check("overview shown from its menu entry", overview is not None, [role(n) + ":" + n.name for n in app])
if overview is not None:
    versions = first(overview, lambda n: n.name == "Firmware versions")
    table = versions.queryTable() if versions is not None else None
    headers = [table.getColumnHeader(i).name for i in range(table.nColumns)] if table else None
    check("overview's columns give their headers", headers == COLUMNS, headers)
    cells = [table.getAccessibleAt(0, i).name for i in range(table.nColumns)] if table and table.nRows else []
    check("overview's cells read with their headers", len(cells) == len(COLUMNS) and
          all(cell.startswith(column + " ") and len(cell) > len(column) + 1 for cell, column in zip(cells, COLUMNS)),
          cells)
    subprocess.run(["xdotool", "key", "Return"], check=False)  # "OK" has the focus
    closed = wait_for(lambda: not overview.getState().contains(pyatspi.STATE_SHOWING), 10)
    check("overview closed with \"OK\"", closed is not None, overview.getState().getStates())


def default_buttons():
    return [n.name for n in walk(main) if role(n) == "push button" and
            n.getState().contains(pyatspi.STATE_IS_DEFAULT)]


update = first(app, lambda n: role(n) == "push button" and n.name == "Update")
check("\"Update\" named as shown", update is not None, update and update.name)
if update is not None:
    update.queryAction().doAction(0)
    # The message window is there before it shows; it holds the text once it opens.
    dialog = wait_for(lambda: first(app, lambda n: role(n) == "dialog" and n.name == "Information" and
                                    n.getState().contains(pyatspi.STATE_SHOWING)))
    check("message window shown", dialog is not None, [role(n) + ":" + n.name for n in app])
    if dialog is not None:
        check("message announced with its text", "is not ready!" in dialog.description, dialog.description)
        text = first(dialog, lambda n: role(n) == "text")
        content = text.queryText().getText(0, -1) if text is not None else None
        check("message text readable", content is not None and "is not ready!" in content, content)
        ok = first(dialog, lambda n: role(n) == "push button" and n.name == "OK")
        if ok is not None:
            ok.queryAction().doAction(0)
        # After the run the window's default button is the shown "Update", not the hidden
        # "Cancel" of the run.
        defaults = wait_for(lambda: default_buttons() if default_buttons() == ["Update"] else None, 10)
        check("default button after the run is \"Update\"", defaults == ["Update"], default_buttons())
        if report_text is not None:
            lines = report_text.queryText().getText(0, -1)
            check("report's lines read through its text box", "is not ready!" in lines, lines)

sys.exit(1 if failures else 0)
