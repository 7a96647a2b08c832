#!/usr/bin/env bash
# Installs what is missing, builds, starts the simulated logger and updates it with
# korvex-cli, showing the report and the progress. Works without a display.
#   scripts/demo.sh            update the simulated logger at full speed
#   scripts/demo.sh --pace     the same at the real line speed of 9600 baud (about 3 minutes)
#   scripts/demo.sh --erase    update, then erase the measurement memory
#   scripts/demo.sh --gui      open the desktop window on the simulated logger's port
#   scripts/demo.sh --many N   N simulated loggers (1 to 64) updated at once by one korvex-cli run
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

MODE=cli
COUNT=1
SIM_ARGS=()
CLI_ARGS=()
while [ $# -gt 0 ]; do
    case "$1" in
        --pace) SIM_ARGS+=(--pace --write-us 2000 --restart-ms 300) ;;
        --erase) CLI_ARGS+=(--erase) ;;
        --gui) MODE=gui ;;
        --many)
            COUNT=${2:-}
            if ! [[ "$COUNT" =~ ^[0-9]+$ ]] || [ "$COUNT" -lt 1 ] || [ "$COUNT" -gt 64 ]; then
                echo "demo.sh: --many needs a number of loggers from 1 to 64" >&2
                exit 2
            fi
            shift
            ;;
        -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
        *) echo "demo.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
if [ "$MODE" = gui ] && [ "$COUNT" -gt 1 ]; then
    echo "demo.sh: --gui and --many do not go together (the window updates one logger)" >&2
    exit 2
fi

if [ "$MODE" = gui ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "demo.sh --gui needs a display (or run it under xvfb-run)" >&2
    exit 2
fi

ensure_packages "${KORVEX_NATIVE_PACKAGES[@]}"

step "building"
cmake --preset release >/dev/null
TARGETS=(korvex-cli korvex-sim)
[ "$MODE" = gui ] && TARGETS+=(korvex-update)
cmake --build --preset release -j "$(nproc)" --target "${TARGETS[@]}"
BIN=build/release

step "starting the simulated logger"
SIM_OUT=$(mktemp)
"$BIN/sim/korvex-sim" --count "$COUNT" "${SIM_ARGS[@]}" >"$SIM_OUT" 2>/dev/null &
SIM_PID=$!
trap 'kill $SIM_PID 2>/dev/null; wait $SIM_PID 2>/dev/null; rm -f "$SIM_OUT"' EXIT
for _ in $(seq 100); do [ "$(wc -l <"$SIM_OUT")" -ge "$COUNT" ] && break; sleep 0.05; done
mapfile -t PORTS <"$SIM_OUT"
if [ ${#PORTS[@]} -lt "$COUNT" ]; then
    echo "demo.sh: korvex-sim did not start its loggers" >&2
    exit 1
fi
PORT=${PORTS[0]}
PORT_ARGS=()
for p in "${PORTS[@]}"; do PORT_ARGS+=(--port "$p"); done
if [ "$COUNT" -eq 1 ]; then
    echo "simulated Korvex logger (application 26119, bootloader 0xC802, platform 12, print 30) on $PORT"
else
    echo "$COUNT simulated Korvex loggers (application 26119, bootloader 0xC802, platform 12, print 30) on ${PORTS[*]}"
fi

if [ "$MODE" = gui ]; then
    step "opening the window"
    # port: only fills the port box; press "Update" to update the simulated logger.
    GUI_ARGS=("port:$PORT")
    [ ${#CLI_ARGS[@]} -gt 0 ] && GUI_ARGS+=("mf:+")
    "$BIN/ui/qt/korvex-update" "${GUI_ARGS[@]}"
    exit 0
fi

step "updating with korvex-cli"
set +e
"$BIN/cli/korvex-cli" "${PORT_ARGS[@]}" "${CLI_ARGS[@]}"
STATUS=$?
set -e
step "outcome"
if [ $STATUS -eq 0 ]; then
    [ "$COUNT" -eq 1 ] && echo "korvex-cli exit status 0: the logger runs its new firmware"
    [ "$COUNT" -gt 1 ] && echo "korvex-cli exit status 0: all $COUNT loggers run their new firmware"
else
    echo "korvex-cli exit status $STATUS (the error code of the outcome)"
fi
exit $STATUS
