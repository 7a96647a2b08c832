#!/usr/bin/env bash
# Builds the release programs and runs the benchmark (bench/README.md): the update of the
# simulated logger at 9600 baud against what the line allows, the CPU share and peak
# memory of korvex-cli, the unpaced cost per exchange, the start of korvex-update and
# korvex-cli --list-images, and 1, 8 and 32 loggers updated at once by one korvex-cli run.
#   scripts/bench.sh            quick mode: a short image file in the internal mode (about 2.5 minutes)
#   scripts/bench.sh --full     built-in image 5 with and without the erase (about 19 minutes)
#   scripts/bench.sh --many     only the runs of 1, 8 and 32 loggers at once (--many 1,4,8: those)
#   scripts/bench.sh --windows  also the Windows build (korvex-cli.exe, cross-built) under Wine,
#                               1 and 8 loggers at once beside the native program
#   scripts/bench.sh --smoke    every measurement once, unpaced: does the benchmark still run?
# Any further option goes to korvex_bench (scripts/bench.sh --help lists them).
# BUILD_DIR=path builds there (Release) instead of the release preset's directory.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

ensure_packages "${KORVEX_NATIVE_PACKAGES[@]}"

ARGS=()
WINDOWS=0
for a in "$@"; do
    if [ "$a" = "--windows" ]; then
        WINDOWS=1
    else
        ARGS+=("$a")
    fi
done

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

if [ "$WINDOWS" -eq 1 ]; then
    step "building the Windows korvex-cli.exe (mingw-release) and a Wine prefix"
    ensure_packages "${KORVEX_MINGW_PACKAGES[@]}"
    cmake --preset mingw-release >/dev/null
    cmake --build --preset mingw-release -j "${JOBS:-$(nproc)}" --target korvex-cli
    fresh_wine_prefix "$PWD/build/bench-wine/prefix"
    trap stop_wine EXIT
    ARGS+=(--wine-cli "$PWD/build/mingw-release/cli/korvex-cli.exe")
fi

step "benchmark"
"$BIN/bench/korvex_bench" "${ARGS[@]}"
