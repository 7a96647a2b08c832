#!/usr/bin/env bash
# Runs a Windows program under Wine against the simulated logger.
#
#   run_with_sim.sh [--intern CODE] [--dpi DPI] [--expect STATUS] [--expect-line TEXT]... KORVEX_SIM COMn [SIM OPTION...] -- PROGRAM [ARG...]
#
# korvex-sim (a Linux program) serves a pseudo-terminal; a symbolic link
# $WINEPREFIX/dosdevices/comn makes Wine show it as the COM port COMn. The program gets
# KORVEX_SIM_PORT=COMn. wineserver takes the pseudo-terminal as its controlling
# terminal, so it is stopped before the simulator closes its side: these tests must not
# share the prefix with a Wine program running at the same time (ctest: RUN_SERIAL).
#   --intern CODE   the registry value HKCU\Software\Halvent\Zel\intern = CODE (REG_DWORD)
#                   during the run, made and removed with "wine reg"
#   --dpi DPI       the screen's scale as Wine reads it at a program's start
#                   (HKCU\Control Panel\Desktop\LogPixels = DPI) during the run
#   --expect STATUS the program's exit status that counts as success (default 0)
#   --expect-line TEXT  a line of the program's output that must be there (repeatable)
# Exit status: 0 when the program ended with the expected status; 77 when korvex-sim
# has not been built.
set -u

INTERN=""
DPI=""
EXPECT=0
EXPECT_LINES=()
while [ $# -gt 0 ]; do
    case "$1" in
    --intern) INTERN=$2; shift 2 ;;
    --dpi) DPI=$2; shift 2 ;;
    --expect) EXPECT=$2; shift 2 ;;
    --expect-line) EXPECT_LINES+=("$2"); shift 2 ;;
    *) break ;;
    esac
done
if [ $# -lt 4 ]; then
    echo "usage: $0 [--intern CODE] [--expect STATUS] KORVEX_SIM COMn [SIM OPTION...] -- PROGRAM [ARG...]" >&2
    exit 2
fi
SIM=$1
PORT=$2
shift 2
SIM_ARGS=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    SIM_ARGS+=("$1")
    shift
done
[ $# -gt 0 ] && shift # the "--"
if [ $# -eq 0 ]; then
    echo "$0: no program given" >&2
    exit 2
fi
case "$PORT" in
COM[1-9] | COM[1-9][0-9] | COM[1-9][0-9][0-9]) ;;
*)
    echo "$0: $PORT is not a COM port name" >&2
    exit 2
    ;;
esac

# shellcheck source-path=SCRIPTDIR source=wine_sim_lib.sh
. "$(dirname "$0")/wine_sim_lib.sh"
require_sim "$SIM"
prepare_wine_prefix

WORK=$(mktemp -d)
SIM_PID=""

stopAll() {
    stop_wine_and_sim
    rm -rf "$WORK"
}
trap stopAll EXIT
trap 'exit 130' INT TERM

"$SIM" --link "$(com_link "$PORT")" "${SIM_ARGS[@]}" >"$WORK/sim.out" 2>"$WORK/sim.err" &
SIM_PID=$!

# korvex-sim prints its port path as the first line once the link is in place.
for _ in $(seq 100); do
    [ -s "$WORK/sim.out" ] && break
    if ! kill -0 "$SIM_PID" 2>/dev/null; then
        echo "korvex-sim ended before serving a port:" >&2
        cat "$WORK/sim.err" >&2
        SIM_PID=""
        exit 1
    fi
    sleep 0.1
done
if [ ! -s "$WORK/sim.out" ]; then
    echo "korvex-sim printed no port within 10 s" >&2
    exit 1
fi
echo "$PORT -> $(head -n 1 "$WORK/sim.out") (korvex-sim ${SIM_ARGS[*]})"

fresh_wine_server

ZEL_KEY='HKCU\Software\Halvent\Zel'
if [ -n "$INTERN" ]; then
    wine reg add "$ZEL_KEY" /v intern /t REG_DWORD /d "$INTERN" /f >/dev/null || exit 1
fi
DESKTOP_KEY='HKCU\Control Panel\Desktop'
if [ -n "$DPI" ]; then
    wine reg add "$DESKTOP_KEY" /v LogPixels /t REG_DWORD /d "$DPI" /f >/dev/null || exit 1
fi
KORVEX_SIM_PORT=$PORT wine "$@" | tee "$WORK/program.out"
RC=${PIPESTATUS[0]}
if [ -n "$INTERN" ]; then
    wine reg delete "$ZEL_KEY" /f >/dev/null
fi
if [ -n "$DPI" ]; then
    wine reg delete "$DESKTOP_KEY" /v LogPixels /f >/dev/null
fi

stop_wine_and_sim
echo "---- korvex-sim ----"
cat "$WORK/sim.err"
if [ "$RC" -ne "$EXPECT" ]; then
    echo "exit status $RC, expected $EXPECT"
    exit 1
fi
for line in "${EXPECT_LINES[@]}"; do
    if ! tr -d '\r' <"$WORK/program.out" | grep -qxF -- "$line"; then
        echo "no output line: $line"
        exit 1
    fi
done
exit 0
