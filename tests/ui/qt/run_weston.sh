#!/usr/bin/env bash
# Runs test_ui_platform in a Wayland session of its own (weston, headless, drawing with
# pixman), with X11 beside it (the X server of run_wm.sh stands in for XWayland) and
# without, and checks which display platform the windows take.
#   tests/ui/qt/run_wm.sh tests/ui/qt/run_weston.sh PROGRAM
set -uo pipefail
program=$1
runtime=$(mktemp -d /tmp/korvex-weston-XXXXXX)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
weston --backend=headless-backend.so --use-pixman --socket=korvex-wl --idle-time=0 \
    >"$runtime/weston.log" 2>&1 &
weston=$!
cleanup() {
    kill "$weston" 2>/dev/null
    wait "$weston" 2>/dev/null
    rm -rf "$runtime"
}
trap cleanup EXIT
for _ in $(seq 200); do
    [ -S "$runtime/korvex-wl" ] && break
    sleep 0.05
done
if [ ! -S "$runtime/korvex-wl" ]; then
    echo "weston did not start:" >&2
    cat "$runtime/weston.log" >&2
    exit 1
fi

failed=0
# check WHAT EXPECTED ENV...: runs the program with the environment changed so.
check() {
    local what=$1 expected=$2
    shift 2
    local got
    got=$(env -u QT_QPA_PLATFORM "$@" WAYLAND_DISPLAY=korvex-wl "$program" 2>"$runtime/stderr")
    if [ "$got" = "$expected" ]; then
        echo "ok: $what: $got"
    else
        echo "FAILED: $what: expected \"$expected\", got \"$got\"" >&2
        cat "$runtime/stderr" >&2
        failed=1
    fi
}
[ -n "${DISPLAY:-}" ] || { echo "no X server (run under run_wm.sh)" >&2; exit 1; }
check "Wayland with X11" "platform=xcb report-with-main=no"
check "Wayland with X11, Wayland asked for" "platform=wayland report-with-main=yes" QT_QPA_PLATFORM=wayland
check "Wayland alone" "platform=wayland report-with-main=yes" -u DISPLAY
exit $failed
