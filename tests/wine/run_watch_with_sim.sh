#!/usr/bin/env bash
# korvex-cli --watch as a Windows program under Wine: a simulated logger behind COMn
# "is plugged in" when the registry's serial-device map gets its value, is updated, is
# "unplugged" and "plugged in" again and is updated again; Ctrl-C (SIGINT, which Wine hands
# to the console program as Ctrl-C) ends watching with the summary. Its port's device (in
# the registry's device tree, where Wine's SetupAPI finds it) has the hardware ID of the
# loggers' adapters; a second port plugged in with it, of another USB identity (a UPS),
# gets no run.
#
#   run_watch_with_sim.sh KORVEX_SIM COMn KORVEX_CLI_EXE
#
# Exit status: 0 when all of that happened; 77 when korvex-sim has not been built. The
# same rules as run_with_sim.sh: the prefix must not be shared with a Wine program
# running at the same time (ctest: RUN_SERIAL).
set -u

if [ $# -ne 3 ]; then
    echo "usage: $0 KORVEX_SIM COMn KORVEX_CLI_EXE" >&2
    exit 2
fi
SIM=$1
PORT=$2
CLI=$3
# shellcheck source-path=SCRIPTDIR source=wine_sim_lib.sh
. "$(dirname "$0")/wine_sim_lib.sh"
require_sim "$SIM"
prepare_wine_prefix

MAP='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
VALUE='\Device\VCP9'
OTHER_VALUE='\Device\VCP8'
OTHER_PORT=COM98
DEVICES='HKLM\System\CurrentControlSet\Enum\KORVEXWATCH'
PORTS_CLASS='{4D36E978-E325-11CE-BFC1-08002BE10318}'
WORK=$(mktemp -d)
SIM_PID=""
CLI_PID=""

stopAll() {
    [ -n "$CLI_PID" ] && kill -KILL "$CLI_PID" 2>/dev/null
    wine reg delete "$MAP" /v "$VALUE" /f >/dev/null 2>&1
    wine reg delete "$MAP" /v "$OTHER_VALUE" /f >/dev/null 2>&1
    wine reg delete "$DEVICES" /f >/dev/null 2>&1
    stop_wine_and_sim
    rm -rf "$WORK"
}
trap stopAll EXIT
trap 'exit 130' INT TERM

fail() {
    echo "FAILED: $*"
    echo "---- korvex-cli stdout ----"
    grep -v '"progress"' "$WORK/cli.out"
    echo "---- korvex-cli stderr ----"
    cat "$WORK/cli.err"
    exit 1
}

# Waits up to $2 seconds until the file $1 matches the grep pattern $3 $4 times.
waitFor() {
    for _ in $(seq $(($2 * 10))); do
        [ "$(grep -c -- "$3" "$1")" -ge "$4" ] && return 0
        sleep 0.1
    done
    return 1
}

"$SIM" --link "$(com_link "$PORT")" >"$WORK/sim.out" 2>"$WORK/sim.err" &
SIM_PID=$!
waitFor "$WORK/sim.out" 10 / 1 || fail "korvex-sim printed no port"

fresh_wine_server
wine reg delete "$MAP" /v "$VALUE" /f >/dev/null 2>&1
# A port's device: its hardware ID, the Ports class and the port name.
addDevice() {
    wine reg add "$DEVICES\\$1\\0000" /v HardwareID /t REG_MULTI_SZ /d "$2" /f >/dev/null &&
        wine reg add "$DEVICES\\$1\\0000" /v ClassGUID /t REG_SZ /d "$PORTS_CLASS" /f >/dev/null &&
        wine reg add "$DEVICES\\$1\\0000\\Device Parameters" /v PortName /t REG_SZ /d "$3" /f >/dev/null ||
        fail "wine reg add $DEVICES\\$1"
}
addDevice LOGGER 'FTDIBUS\COMPORT&VID_0403&PID_6001' "$PORT"
addDevice UPS 'USB\VID_051D&PID_0002&REV_0106' "$OTHER_PORT"

wine "$CLI" --watch --json >"$WORK/cli.out" 2>"$WORK/cli.err" &
CLI_PID=$!
waitFor "$WORK/cli.err" 60 "watching for loggers" 1 || fail "korvex-cli did not start watching"

plugIn() {
    wine reg add "$MAP" /v "$VALUE" /t REG_SZ /d "$PORT" /f >/dev/null || fail "wine reg add"
    wine reg add "$MAP" /v "$OTHER_VALUE" /t REG_SZ /d "$OTHER_PORT" /f >/dev/null || fail "wine reg add"
}
unplug() {
    wine reg delete "$MAP" /v "$VALUE" /f >/dev/null || fail "wine reg delete"
    wine reg delete "$MAP" /v "$OTHER_VALUE" /f >/dev/null || fail "wine reg delete"
}

plugIn
waitFor "$WORK/cli.out" 120 '"type":"outcome","port":"'"$PORT"'".*"code":0' 1 || fail "no update after the port came"
unplug
plugIn
waitFor "$WORK/cli.out" 120 '"type":"outcome","port":"'"$PORT"'".*"code":0' 2 || fail "no update after it came again"

kill -INT "$CLI_PID"
for _ in $(seq 300); do kill -0 "$CLI_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$CLI_PID" 2>/dev/null && fail "korvex-cli did not end on Ctrl-C"
wait "$CLI_PID"
RC=$?
CLI_PID=""
grep -q '"type":"summary".*"runs":2,"succeeded":2,"failed":0,"exit":0' "$WORK/cli.out" || fail "no summary of two runs"
grep -q "$OTHER_PORT" "$WORK/cli.out" && fail "a run on $OTHER_PORT, an adapter of another USB identity"
[ "$RC" -eq 0 ] || fail "exit status $RC"
grep -v '"progress"' "$WORK/cli.out" | grep -E '"outcome"|"summary"'
exit 0
