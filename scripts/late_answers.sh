#!/usr/bin/env bash
# Late answers under load: paced simulated loggers (9600 baud) updated by korvex-cli while
# the machine is busy (stress-ng: processors, memory, disk), the simulated loggers run at
# idle priority (SCHED_IDLE), so that their replies come late, and korvex-cli and its
# workers are stopped now and then (SIGSTOP for 50 to 900 ms). Every run must end with the
# new firmware, with at most two repeats; any other outcome is printed and makes the script
# exit non-zero.
#   scripts/late_answers.sh [ROUNDS] [LOGGERS]   (default 2 rounds of 4 loggers; a round
#                                                 takes about 4 minutes)
#   KORVEX_BUILD=build/default scripts/late_answers.sh   programs of another build
#   KORVEX_STOP=sim scripts/late_answers.sh   stop the simulated loggers instead: a logger
#                                             held again and again, also while its late
#                                             answers are still due (docs/RELIABILITY.md)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
. scripts/lib.sh

ROUNDS=${1:-2}
LOGGERS=${2:-4}
BUILD=${KORVEX_BUILD:-build/release}
STOP=${KORVEX_STOP:-cli}

ensure_packages "${KORVEX_NATIVE_PACKAGES[@]}" stress-ng
if [ -z "${KORVEX_BUILD:-}" ]; then
    step "building korvex-cli and korvex-sim (release preset)"
    cmake --preset release >/dev/null
    cmake --build --preset release -j "${JOBS:-$(nproc)}" --target korvex-cli korvex-sim
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -CONT "$p" 2>/dev/null || true; kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The load: every processor, memory and disk, niced so that it takes the time of the
# simulated loggers (idle priority) before it takes the updater's.
nice -n 19 stress-ng --cpu "$(nproc)" --vm 1 --vm-bytes 25% --hdd 1 --hdd-bytes 64M \
    --temp-path "$work" --quiet --timeout 0 &
pids+=($!)

failures=0
for ((round = 1; round <= ROUNDS; ++round)); do
    step "round $round of $ROUNDS: $LOGGERS paced loggers at idle priority, $STOP stopped now and then"
    chrt --idle 0 "$BUILD/sim/korvex-sim" --pace --write-us 2000 --count "$LOGGERS" \
        --seed "$round" >"$work/ports" 2>"$work/sim.err" &
    sim=$!
    pids+=("$sim")
    for _ in $(seq 50); do [ "$(wc -l <"$work/ports")" -ge "$LOGGERS" ] && break; sleep 0.1; done
    mapfile -t ports <"$work/ports"
    args=()
    for p in "${ports[@]}"; do args+=(--port "$p"); done
    "$BUILD/cli/korvex-cli" "${args[@]}" --max-repeats 2 --json >"$work/out.json" 2>"$work/cli.err" &
    cli=$!
    # Stops korvex-cli and its workers (or the simulated loggers): 0.1 to 3.9 s running,
    # then 50 to 900 ms stopped.
    (
        while kill -0 "$cli" 2>/dev/null; do
            sleep "$((RANDOM % 4)).$((1 + RANDOM % 9))"
            if [ "$STOP" = sim ]; then targets=("$sim"); else targets=("$cli" $(pgrep -P "$cli" || true)); fi
            kill -STOP "${targets[@]}" 2>/dev/null || break
            sleep "0.$(printf '%03d' $((50 + RANDOM % 851)))"
            kill -CONT "${targets[@]}" 2>/dev/null || true
        done
    ) &
    holder=$!
    set +e
    wait "$cli"
    status=$?
    set -e
    kill "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
    # One outcome line per logger, and the exit status: each must be the new firmware.
    python3 - "$work/out.json" "$status" <<'EOF' || failures=$((failures + 1))
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
outcomes = [r for r in rows if r.get("type") == "outcome"]
for r in outcomes:
    repeats = sum(1 for l in rows if l.get("type") == "line" and l.get("port") == r["port"]
                  and l.get("text", "").startswith("Repeat"))
    print(f'  {r["port"]}: {r["code"]} {r["text"]} ({r["seconds"]} s, {repeats} repeats)')
bad = [r for r in outcomes if r["code"] != 0]
if sys.argv[2] != "0" or bad or not outcomes:
    print(f"  korvex-cli exit status {sys.argv[2]}")
    sys.exit(1)
EOF
done
echo "late answers: $ROUNDS rounds of $LOGGERS loggers, $failures round(s) with a wrong outcome"
[ "$failures" -eq 0 ]
