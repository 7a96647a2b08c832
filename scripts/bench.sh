#!/usr/bin/env bash
# Builds the release programs and runs the benchmark (bench/README.md): the update of the
# simulated logger at 9600 baud against what the line allows, the CPU share and peak
# memory of korvex-cli, the unpaced cost per exchange, the start of korvex-update and
# korvex-cli --list-images, and 1, 8 and 32 loggers updated at once by one korvex-cli run.
#   scripts/bench.sh            quick mode: a short image file in the internal mode (about 2.5 minutes)
#   scripts/bench.sh --full     built-in image 5 with and without the erase (about 19 minutes)
#   scripts/bench.sh --many     only the runs of 1, 8 and 32 loggers at once (--many 1,4,8: those)
# Any further option goes to korvex_bench (scripts/bench.sh --help lists them).
# BUILD_DIR=path builds there (Release) instead of the release preset's directory.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

ensure_packages "${KORVEX_NATIVE_PACKAGES[@]}"

step "building (Release)"
if [ -n "${BUILD_DIR:-}" ]; then
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target korvex_bench
    BIN=$BUILD_DIR
else
    cmake --preset release >/dev/null
    cmake --build --preset release -j "${JOBS:-$(nproc)}" --target korvex_bench
    BIN=build/release
fi

step "benchmark"
exec "$BIN/bench/korvex_bench" "$@"
