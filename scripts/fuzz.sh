#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS, starting from the seed corpus in
# fuzz/corpus/<target> and keeping what it finds in build/fuzz/corpus/<target>. Crashes and
# hangs land in build/fuzz/artifacts/<target>/; the script then exits non-zero.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     default 60 seconds, every target
#   FUZZ_JOBS=2 scripts/fuzz.sh 600           two targets at a time
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

SECONDS_EACH=${1:-60}
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -eq 0 ] && TARGETS=(hex_record fw_file param_value worker)
FUZZ_JOBS=${FUZZ_JOBS:-1}

ensure_packages "${KORVEX_NATIVE_PACKAGES[@]}" "${KORVEX_FUZZ_PACKAGES[@]}"

step "building the fuzz targets (fuzz preset)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${JOBS:-$(nproc)}" --target "${TARGETS[@]/#/fuzz_}"

OUT=build/fuzz
mkdir -p "$OUT/logs"

# Runs one target; its log is $OUT/logs/<target>.log.
run_target() {
    local t=$1
    mkdir -p "$OUT/corpus/$t" "$OUT/artifacts/$t"
    # The worker's runs wait for read time-outs: a run may take seconds, never a minute.
    nice "$OUT/fuzz/fuzz_$t" -max_total_time="$SECONDS_EACH" -timeout=120 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$OUT/artifacts/$t/" \
        "$OUT/corpus/$t" "fuzz/corpus/$t" >"$OUT/logs/$t.log" 2>&1
}

# One line per target: runs, speed, coverage, corpus, outcome.
summary() {
    local t=$1 status=$2 log=$OUT/logs/$1.log
    local runs execs cov corpus
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    execs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    corpus=$(find "$OUT/corpus/$t" -type f | wc -l)
    printf '%-12s %6ss  runs %-9s exec/s %-7s coverage %-5s corpus %-5s %s\n' "$t" "$SECONDS_EACH" \
        "${runs:-?}" "${execs:-?}" "${cov:-?}" "$corpus" "$([ "$status" -eq 0 ] && echo ok || echo "FAILED (see $log)")"
}

step "fuzzing ${TARGETS[*]} for ${SECONDS_EACH}s each, $FUZZ_JOBS at a time"
declare -A STATUS
pending=("${TARGETS[@]}")
while [ ${#pending[@]} -gt 0 ]; do
    batch=("${pending[@]:0:$FUZZ_JOBS}")
    pending=("${pending[@]:$FUZZ_JOBS}")
    declare -A PIDS=()
    for t in "${batch[@]}"; do
        run_target "$t" &
        PIDS[$t]=$!
    done
    for t in "${batch[@]}"; do
        if wait "${PIDS[$t]}"; then STATUS[$t]=0; else STATUS[$t]=1; fi
    done
done

failed=0
for t in "${TARGETS[@]}"; do
    summary "$t" "${STATUS[$t]}"
    [ "${STATUS[$t]}" -eq 0 ] || failed=1
done
exit $failed
