#!/usr/bin/env bash
# Runs a program on an X server of its own (Xvfb, 1280x1024, or KORVEX_WM_SCREEN such as
# 1024x768) under the openbox window manager, as a user's desktop would show its windows.
# Exits with the program's status; with 1 at once when openbox does not manage the screen.
#   tests/ui/qt/run_wm.sh PROGRAM [ARGS...]
set -uo pipefail
if [ -z "${KORVEX_WM_DISPLAY:-}" ]; then
    exec env KORVEX_WM_DISPLAY=1 xvfb-run -a -s "-screen 0 ${KORVEX_WM_SCREEN:-1280x1024}x24" "$0" "$@"
fi
managed() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
# A display of our own has no window manager yet; one that has is shared with another run.
if managed; then
    echo "run_wm.sh: display $DISPLAY already has a window manager" >&2
    exit 1
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
openbox --sm-disable >"$log" 2>&1 &
wm=$!
# The program starts once openbox manages the screen (it names itself on the root window).
for _ in $(seq 200); do
    managed && break
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.05
done
# Our own openbox, still running: one that gave up (another manager on the display, no
# display) would leave every check of the program waiting for a window manager in vain.
if ! kill -0 "$wm" 2>/dev/null || ! managed; then
    echo "run_wm.sh: openbox does not manage display $DISPLAY; its output:" >&2
    cat "$log" >&2
    kill "$wm" 2>/dev/null
    exit 1
fi
"$@"
rc=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $rc
