#!/usr/bin/env bash
# Installs what the build needs (Debian packages), builds and runs every test.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
. scripts/lib.sh

ensure_packages "${KORVEX_NATIVE_PACKAGES[@]}"

JOBS=${JOBS:-$(nproc)}

step "native build and tests (default preset)"
cmake --preset default >/dev/null
cmake --build --preset default -j "$JOBS"
ctest --preset default -j "$JOBS" --timeout 600

# The Windows programs, cross-built, and their tests under Wine. The serial tests run
# against the simulator of the native build above.
step "Windows build (mingw preset) and its tests under Wine"
ensure_packages "${KORVEX_MINGW_PACKAGES[@]}"
cmake --preset mingw -DKORVEX_SIM_PROGRAM="$ROOT/build/default/sim/korvex-sim" >/dev/null
cmake --build --preset mingw -j "$JOBS"
trap stop_wine EXIT
fresh_wine_prefix "$ROOT/build/mingw/wineprefix" # the mingw test preset's prefix
ctest --preset mingw -j "$JOBS" --timeout 900
stop_wine

echo "all test stages passed"
