#!/usr/bin/env bash
# Runs a command on a virtual display of its own (Xvfb through xvfb-run) with a window
# manager (openbox) on it, for Windows programs under Wine that show windows.
#
#   run_on_display.sh COMMAND [ARG...]
#
# KORVEX_SCREEN sets the screen's size and depth (default 1280x1024x24).
#
# The window manager draws the frames the tests and pictures look at, and Wine needs
# it: without one, Wine waits about two seconds for every visible window it hides.
set -u
if [ "${1:-}" != "--inside" ]; then
    exec xvfb-run -a -s "-screen 0 ${KORVEX_SCREEN:-1280x1024x24}" bash "$0" --inside "$@"
fi
shift
openbox >/dev/null 2>&1 &
WM_PID=$!
trap 'kill "$WM_PID" 2>/dev/null; wait "$WM_PID" 2>/dev/null' EXIT
# The window manager is ready once it has announced itself on the root window.
for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
done
"$@"
