#!/usr/bin/env bash
# Runs korvex-update on a simulated logger with the screen reader Orca listening, on a
# private session bus and accessibility bus (a11y_bus.sh), and checks with orca_check.py
# what Orca speaks: the outcome of a run while the report is open, and the report's lines
# as the keys move through them, during a paced run and after it. Orca's debug file records each text it hands to speech
# ("SPEECH OUTPUT"); speech itself needs no sound device.
#   tests/ui/qt/run_wm.sh tests/ui/qt/run_orca.sh KORVEX_UPDATE KORVEX_SIM
set -uo pipefail
program=$1
sim=$2
here=$(cd "$(dirname "$0")" && pwd)
for tool in orca xdotool; do
    command -v "$tool" >/dev/null || { echo "run_orca.sh: $tool is not installed" >&2; exit 1; }
done
. "$here/a11y_bus.sh"
work=$(mktemp -d /tmp/korvex-orca-XXXXXX)
chmod 700 "$work"
pids=()
trap stopA11yProcesses EXIT
# Orca's stamps and the check's clock read the same time of day.
export TZ=UTC HOME=$work/home XDG_DATA_HOME=$work/data
mkdir -p "$HOME" "$XDG_DATA_HOME"
startA11yBus || exit 1

# Two loggers: one that answers at once, for a whole run; one paced at 9600 baud, whose
# run adds report lines for minutes while the keys read the report.
# startSim NAME [OPTIONS...]: the logger's port in $work/NAME.port.
startSim() {
    local name=$1
    shift
    "$sim" "$@" >"$work/$name.out" 2>"$work/$name.err" &
    pids+=($!)
    for _ in $(seq 100); do
        [ -s "$work/$name.out" ] && break
        sleep 0.05
    done
    head -1 "$work/$name.out" >"$work/$name.port"
}
startSim sim
startSim paced --pace
port=$(cat "$work/sim.port")
pacedPort=$(cat "$work/paced.port")
[ -n "$port" ] && [ -n "$pacedPort" ] || { echo "run_orca.sh: the simulated logger gave no port" >&2; exit 1; }

orca -u "$work/orca-prefs" --debug-file="$work/orca.log" >"$work/orca.out" 2>&1 &
orcaPid=$!
pids+=("$orcaPid")
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
env -u QT_QPA_PLATFORM "$program" "port:$port" >"$work/program.log" 2>&1 &
pids+=($!)
KORVEX_ORCA_LOG=$work/orca.log KORVEX_ORCA_PID=$orcaPid KORVEX_PACED_PORT=$pacedPort /usr/bin/python3 "$here/orca_check.py"
rc=$?
if [ $rc -ne 0 ]; then
    echo "--- orca's output" >&2
    tail -20 "$work/orca.out" >&2
    echo "--- korvex-update's output" >&2
    tail -20 "$work/program.log" >&2
    [ -n "${KORVEX_ORCA_KEEP:-}" ] && cp "$work/orca.log" "$KORVEX_ORCA_KEEP"
fi
exit $rc
