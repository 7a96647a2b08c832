#!/usr/bin/env bash
# Runs korvex-update with its accessibility on a private session bus and accessibility bus
# (dbus-daemon, at-spi-bus-launcher) and reads it as a screen reader does (atspi_check.py).
#   tests/ui/qt/run_wm.sh tests/ui/qt/run_atspi.sh KORVEX_UPDATE
set -uo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/korvex-atspi-XXXXXX)
chmod 700 "$work"
export XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/Halvent"
chmod 700 "$XDG_RUNTIME_DIR"
# Internal mode: the report shows.
printf '[General]\nintern=7149\n' >"$XDG_CONFIG_HOME/Halvent/Zel.conf"

pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        for _ in $(seq 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
    done
    rm -rf "$work"
}
trap cleanup EXIT

{
    read -r address
    read -r buspid
} < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 --address="unix:path=$XDG_RUNTIME_DIR/bus")
[ -n "${buspid:-}" ] || { echo "no session bus" >&2; exit 1; }
pids+=("$buspid")
export DBUS_SESSION_BUS_ADDRESS=$address
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/launcher.log" 2>&1 &
pids+=($!)
# The launcher owns org.a11y.Bus once the accessibility bus is up.
for _ in $(seq 200); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
        >/dev/null 2>&1 && break
    sleep 0.05
done

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
env -u QT_QPA_PLATFORM "$program" f:+ port:/dev/korvex-no-such-port >"$work/program.log" 2>&1 &
pids+=($!)
/usr/bin/python3 "$here/atspi_check.py"
rc=$?
if [ $rc -ne 0 ]; then
    cat "$work/launcher.log" "$work/program.log" >&2
fi
exit $rc
