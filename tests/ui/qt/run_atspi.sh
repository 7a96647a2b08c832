#!/usr/bin/env bash
# Runs korvex-update with its accessibility on a private session bus and accessibility bus
# (a11y_bus.sh) and reads it as a screen reader does (atspi_check.py).
#   tests/ui/qt/run_wm.sh tests/ui/qt/run_atspi.sh KORVEX_UPDATE
set -uo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/a11y_bus.sh"
work=$(mktemp -d /tmp/korvex-atspi-XXXXXX)
chmod 700 "$work"
pids=()
trap stopA11yProcesses EXIT
startA11yBus || exit 1

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
env -u QT_QPA_PLATFORM "$program" f:+ port:/dev/korvex-no-such-port >"$work/program.log" 2>&1 &
pids+=($!)
/usr/bin/python3 "$here/atspi_check.py"
rc=$?
if [ $rc -ne 0 ]; then
    cat "$work/launcher.log" "$work/program.log" >&2
fi
exit $rc
