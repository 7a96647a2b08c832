# shellcheck shell=bash
# What the scripts that run Windows programs under Wine against the simulated logger
# share; sourced by run_with_sim.sh and run_watch_with_sim.sh. These scripts must not
# share the Wine prefix with a Wine program running at the same time (ctest:
# RUN_SERIAL): the wineserver they start takes the simulator's pseudo-terminal as its
# controlling terminal.

# Ends the script with 77 (skipped) when korvex-sim has not been built at $1.
require_sim() {
    if [ ! -x "$1" ]; then
        echo "korvex-sim not found at $1: build the native preset first (cmake --build --preset default)"
        exit 77
    fi
}

# The test's Wine prefix (WINEPREFIX), made on first use; the server's output goes to
# SERVER_LOG beside it.
prepare_wine_prefix() {
    : "${WINEPREFIX:?WINEPREFIX must name the Wine prefix of the Windows tests}"
    export WINEPREFIX
    export WINEDEBUG=${WINEDEBUG:--all}
    SERVER_LOG=$(dirname "$WINEPREFIX")/wineserver.log
    if [ ! -d "$WINEPREFIX/dosdevices" ]; then
        wineboot -i >>"$SERVER_LOG" 2>&1
        wineserver -w
    fi
}

# Ends the prefix's server and every Wine program in it.
stop_wine_server() {
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
}

# A fresh server for the prefix: one of an earlier program may hold another
# pseudo-terminal as its controlling terminal.
fresh_wine_server() {
    stop_wine_server
    wineserver -p >>"$SERVER_LOG" 2>&1
}

# The link in the prefix that makes Wine show the simulator's port as COM port $1.
com_link() {
    printf '%s/dosdevices/%s' "$WINEPREFIX" "$(printf '%s' "$1" | tr '[:upper:]' '[:lower:]')"
}

# Ends the server, then the simulator started as SIM_PID: the server holds the
# simulator's pseudo-terminal as its controlling terminal and must be gone before the
# simulator closes the master side.
stop_wine_and_sim() {
    stop_wine_server
    if [ -n "${SIM_PID:-}" ]; then
        kill -TERM "$SIM_PID" 2>/dev/null
        wait "$SIM_PID" 2>/dev/null
    fi
    SIM_PID=""
}
