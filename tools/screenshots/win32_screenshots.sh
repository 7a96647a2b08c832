#!/usr/bin/env bash
# Takes the pictures of the Windows program in docs/: korvex-update.exe under Wine on a
# virtual display with a window manager (openbox), against the simulated logger.
#
#   tools/screenshots/win32_screenshots.sh
#
# Needs the builds of the mingw preset (korvex-update.exe) and of the default preset
# (korvex-sim), and xdotool, ImageMagick, Xvfb, openbox. Uses a Wine prefix of its own
# (build/mingw/shots-prefix) and writes docs/win32-*.png.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
if [ "${1:-}" != "--inside" ]; then
    # A laptop's screen, so that the picture at 200 % shows what fits on one.
    export KORVEX_SCREEN=1920x1080x24
    exec bash tests/wine/run_on_display.sh bash "$0" --inside
fi

EXE=$ROOT/build/mingw/ui/win32/korvex-update.exe
SIM=$ROOT/build/default/sim/korvex-sim
for f in "$EXE" "$SIM"; do
    [ -x "$f" ] || { echo "missing $f: build the mingw and default presets first" >&2; exit 1; }
done
export WINEPREFIX=$ROOT/build/mingw/shots-prefix
export WINEDEBUG=-all
WORK=$(mktemp -d)
SIM_PID=""
finish() {
    wineserver -k >/dev/null 2>&1 || true
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap finish EXIT
[ -d "$WINEPREFIX/dosdevices" ] || wineboot -i >/dev/null 2>&1
wineserver -w

# The simulated logger behind COM40, writing each line in 30 ms so that a run can be seen.
startSim() {
    [ -n "$SIM_PID" ] && { kill "$SIM_PID" 2>/dev/null; wait "$SIM_PID" 2>/dev/null || true; }
    "$SIM" --link "$WINEPREFIX/dosdevices/com40" --write-us 30000 >"$WORK/sim.out" 2>/dev/null &
    SIM_PID=$!
    for _ in $(seq 50); do [ -s "$WORK/sim.out" ] && break; sleep 0.1; done
}

# The largest visible window with that caption: the application window that carries the
# taskbar text has the same text but no area.
waitWindow() { # caption -> X window id
    for _ in $(seq 100); do
        local id best="" bestArea=0
        for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
            eval "$(xdotool getwindowgeometry --shell "$id")"
            if ((WIDTH * HEIGHT > bestArea && WIDTH > 50)); then
                best=$id
                bestArea=$((WIDTH * HEIGHT))
            fi
        done
        [ -n "$best" ] && { echo "$best"; return 0; }
        sleep 0.2
    done
    echo "no window \"$1\"" >&2
    return 1
}

# Frame rectangle (x y w h) of a client window, with openbox's frame around it.
frameOf() {
    local l r t b x y w h
    x=$(xwininfo -id "$1" | sed -n 's/.*Absolute upper-left X: *//p')
    y=$(xwininfo -id "$1" | sed -n 's/.*Absolute upper-left Y: *//p')
    w=$(xwininfo -id "$1" | sed -n 's/.*Width: *//p')
    h=$(xwininfo -id "$1" | sed -n 's/.*Height: *//p')
    read -r l r t b < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    echo $((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))
}

# Screenshot of the whole screen, cut to the frames of the windows given.
shot() {
    local out=$1
    shift
    local x0=100000 y0=100000 x1=0 y1=0
    for id in "$@"; do
        read -r x y w h < <(frameOf "$id")
        ((x < x0)) && x0=$x
        ((y < y0)) && y0=$y
        ((x + w > x1)) && x1=$((x + w))
        ((y + h > y1)) && y1=$((y + h))
    done
    sleep 0.5
    import -window root -crop "$((x1 - x0))x$((y1 - y0))+$x0+$y0" +repage "$out"
    echo "$out"
}

clickAt() { # window x y (in the window's client area as X sees it; negative y: from the bottom)
    local y=$3
    ((y < 0)) && y=$(($(xwininfo -id "$1" | sed -n 's/.*Height: *//p') + y))
    xdotool mousemove --window "$1" "$2" "$y" click 1
}

closeProgram() {
    xdotool windowactivate --sync "$1" key alt+F4 2>/dev/null || true
    wineserver -w
}

ZEL='HKCU\Software\Halvent\Zel'
wine reg delete "$ZEL" /f >/dev/null 2>&1 || true

# 1. A normal user's window, idle.
startSim
wine "$EXE" port:COM40 &
MAIN=$(waitWindow "Korvex Firmware Update")
shot docs/win32-idle.png "$MAIN"
closeProgram "$MAIN"

# 2. Internal mode with the file functions: the report window hangs under the main window.
wine reg add "$ZEL" /v intern /t REG_DWORD /d 7149 /f >/dev/null
wine "$EXE" port:COM40 f:+ &
MAIN=$(waitWindow "Korvex Firmware Update")
REPORT=$(waitWindow "Report")
shot docs/win32-internal.png "$MAIN" "$REPORT"

# 3. During a run, then the message window at its end.
clickAt "$MAIN" 80 150 # "Update" (client 50..119, 107..148, below the menu bar)
sleep 8
shot docs/win32-running.png "$MAIN" "$REPORT"
MESSAGE=$(waitWindow "Information")
shot docs/win32-success.png "$MAIN" "$REPORT"
clickAt "$MESSAGE" 40 -22 # "OK"
sleep 1

# 4. The firmware overview from the menu Info.
clickAt "$MAIN" 30 8 # the menu "Info v2021-11-19" at the top of the client window
sleep 1
xdotool key Down Return
OVERVIEW=$(waitWindow "Overview")
shot docs/win32-overview.png "$OVERVIEW"
clickAt "$OVERVIEW" 50 -18 # "OK"
sleep 0.5
closeProgram "$MAIN"

# 5. A laptop's screen at 200 % (192 DPI, read by Wine at a program's start): a run
# started with Alt+U on a port name pasted with a long description; the message window
# holds the whole error, with a scroll bar, over the main window.
DESKTOP='HKCU\Control Panel\Desktop'
wine reg add "$DESKTOP" /v LogPixels /t REG_DWORD /d 192 /f >/dev/null
wineserver -w
LONG_PORT="COM40 - USB serial adapter of the service bench, second shelf on the left, the one with"
LONG_PORT="$LONG_PORT the yellow label that says Korvex loggers only, please put it back after use"
wine "$EXE" "port:$LONG_PORT" &
MAIN=$(waitWindow "Korvex Firmware Update")
xdotool windowactivate --sync "$MAIN" key alt+u
MESSAGE=$(waitWindow "Information")
sleep 1
shot docs/win32-200.png "$MAIN" "$MESSAGE"
xdotool windowactivate --sync "$MESSAGE" key Return 2>/dev/null || true
sleep 0.5
closeProgram "$MAIN"
wine reg delete "$DESKTOP" /v LogPixels /f >/dev/null 2>&1 || true
wine reg delete "$ZEL" /f >/dev/null 2>&1 || true
