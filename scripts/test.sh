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

echo "all test stages passed"
