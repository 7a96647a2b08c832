#!/usr/bin/env bash
# Runs a program on an X server of its own (Xvfb, 1280x1024, or KORVEX_WM_SCREEN such as
# 1024x768) under the openbox window manager, as a user's desktop would show its windows.
# Exits with the program's status; with 1 at once when the server or openbox do not come up.
#   tests/ui/qt/run_wm.sh PROGRAM [ARGS...]
set -uo pipefail
dir=$(mktemp -d)
xvfb=
wm=
cleanup() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
    # Gone before this script ends: the next run may start at once.
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
# Waits, at most 10 s, until the check (the arguments after the first) holds, or until the
# process whose id is the first argument has ended.
waitWhileRunning() {
    local pid=$1
    shift
    for _ in $(seq 200); do
        "$@" && return
        kill -0 "$pid" 2>/dev/null || return
        sleep 0.05
    done
}
# Xvfb picks a display number that nobody holds, by lock file and by socket, and writes it
# once it accepts connections. (xvfb-run -a looks at the lock files only: a run that starts
# while the previous run's server is going away can reach that server through its socket.)
# -noreset: otherwise the server resets when its last client leaves, and the check below
# that openbox manages the screen can be that client, just as openbox connects: openbox
# then finds no display ("Failed to open the display"), in 3 of 192 runs here.
Xvfb -displayfd 3 -screen 0 "${KORVEX_WM_SCREEN:-1280x1024}x24" -nolisten tcp -noreset 3>"$dir/display" \
    >"$dir/xvfb.log" 2>&1 &
xvfb=$!
displayNumber() { grep -m1 '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; }
waitWhileRunning "$xvfb" displayNumber >/dev/null
number=$(displayNumber)
if [ -z "$number" ]; then
    echo "run_wm.sh: Xvfb did not start; its output:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$number"
unset XAUTHORITY

managed() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
openbox --sm-disable >"$dir/openbox.log" 2>&1 &
wm=$!
# The program starts once openbox manages the screen (it names itself on the root window).
waitWhileRunning "$wm" managed
# Our own openbox, still running: one that gave up would leave every check of the program
# waiting for a window manager in vain.
if ! kill -0 "$wm" 2>/dev/null || ! managed; then
    echo "run_wm.sh: openbox does not manage display $DISPLAY; its output:" >&2
    cat "$dir/openbox.log" >&2
    exit 1
fi
"$@"
