#!/usr/bin/env bash
# Runs a program on an X server of its own (Xvfb, 1280x1024, or KORVEX_WM_SCREEN such as
# 1024x768) under the openbox window manager, as a user's desktop would show its windows.
# Exits with the program's status.
#   tests/ui/qt/run_wm.sh PROGRAM [ARGS...]
set -uo pipefail
if [ -z "${KORVEX_WM_DISPLAY:-}" ]; then
    exec env KORVEX_WM_DISPLAY=1 xvfb-run -a -s "-screen 0 ${KORVEX_WM_SCREEN:-1280x1024}x24" "$0" "$@"
fi
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# The program starts once openbox manages the screen (it names itself on the root window).
for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
done
"$@"
rc=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $rc
