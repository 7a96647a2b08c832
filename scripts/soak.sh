#!/usr/bin/env bash
# The long soak: many updates in a row against simulated loggers with line noise, relying
# on the link's attempts and the automatic repeats; prints the updates, exchanges, faults
# injected, repeats and failures. Exits non-zero when any update did not end with the
# image in the logger's flash.
#   scripts/soak.sh [UPDATES] [--rate R] [--seed S] [--divisor D] [--quiet]
#   scripts/soak.sh 200            200 updates, 2% faults per request (about 20 minutes: 240
#                                  took 23 on a busy 2-core machine)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

ensure_packages "${KORVEX_NATIVE_PACKAGES[@]}"

step "building korvex-soak (release preset)"
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-$(nproc)}" --target korvex-soak

step "soak"
exec nice build/release/bench/soak/korvex-soak "${@:-200}"
