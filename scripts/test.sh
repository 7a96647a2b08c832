#!/usr/bin/env bash
# Installs what the build needs (Debian packages), builds and runs every test.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
. scripts/lib.sh

ensure_packages "${KORVEX_NATIVE_PACKAGES[@]}"

JOBS=${JOBS:-$(nproc)}

# The window tests under a window manager (label wm) start their own Xvfb and openbox
# (tests/ui/qt/run_wm.sh); they run here only, not under the sanitizers.
step "native build and tests (default preset)"
cmake --preset default >/dev/null
cmake --build --preset default -j "$JOBS"
ctest --preset default -j "$JOBS" --timeout 600

# The benchmark programs, each once in a short smoke run (unpaced): a benchmark that no
# longer runs fails here; no figure is judged (bench/README.md).
step "benchmark programs, smoke run"
build/default/bench/korvex_bench --smoke
build/default/bench/soak/korvex-soak 3 --quiet

# The quick commands of the documents, as a reader types them (docs/commands.txt); this
# builds the release programs that the README's commands start.
step "the documents' commands (docs/commands.txt)"
scripts/check_docs.sh

# The release preset's programs (what scripts/demo.sh builds and a user may install) honour
# no test variable: none of their names is in them.
step "no test hooks in the release preset's programs"
cmake --preset release >/dev/null
cmake --build --preset release -j "$JOBS" --target korvex-cli korvex-sim korvex-update
check_no_test_hooks build/release/cli/korvex-cli build/release/sim/korvex-sim build/release/ui/qt/korvex-update

# The Windows programs, cross-built, and their tests under Wine. The serial tests run
# against the simulator of the native build above; the window tests of korvex-update.exe
# each run on a virtual display of their own with openbox (tests/wine/run_on_display.sh).
step "Windows build (mingw preset) and its tests under Wine"
ensure_packages "${KORVEX_MINGW_PACKAGES[@]}"
cmake --preset mingw -DKORVEX_SIM_PROGRAM="$ROOT/build/default/sim/korvex-sim" >/dev/null
cmake --build --preset mingw -j "$JOBS"
trap stop_wine EXIT
fresh_wine_prefix "$ROOT/build/mingw/wineprefix" # the mingw test preset's prefix
ctest --preset mingw -j "$JOBS" --timeout 900
# The benchmark's measurement of the Windows build under Wine, once in its smoke run.
build/default/bench/korvex_bench --smoke --many --wine-cli "$ROOT/build/mingw/cli/korvex-cli.exe"
stop_wine

# The packages as a user gets them: the .deb linted, installed (here and in a clean Debian
# root), run and removed; the Windows zip unpacked and its programs started under Wine (in
# the mingw tests' prefix); the MSI installed, upgraded and removed under Wine. The Windows
# programs and the MSI are signed with a throwaway certificate made for this run.
step "packages: the .deb, the Windows zip and the MSI"
ensure_packages "${KORVEX_PACKAGE_PACKAGES[@]}"
# package.sh names the .deb, the zip and the MSI in its last three lines; a failure stops here.
mkdir -p build
scripts/make_test_certificate.sh build/test-signing >/dev/null
KORVEX_SIGN_CERT=$ROOT/build/test-signing/cert.pem KORVEX_SIGN_KEY=$ROOT/build/test-signing/key.pem \
    scripts/package.sh | tee build/package.out
mapfile -t packages < <(tail -n 3 build/package.out)
KORVEX_KEEP_ROOT=1 KORVEX_VERIFY_CA=build/test-signing/ca.pem scripts/check_packages.sh "${packages[@]}"
stop_wine

# The .deb on the kernel's own USB serial driver: the package stage's Debian root booted
# under QEMU (TCG) with an emulated FTDI adapter whose other end is korvex-sim; then the
# stations' journals gathered by systemd-journal-upload and systemd-journal-remote.
step "the real USB serial driver under QEMU, and one collector for many stations' journals"
ensure_packages "${KORVEX_QEMU_PACKAGES[@]}" "${KORVEX_COLLECTOR_PACKAGES[@]}"
scripts/check_real_driver.sh build/packages/chroot "${packages[0]}"
rm -rf build/packages/chroot
scripts/check_journal_collector.sh

# The native suite again under the sanitizers, the window tests of test_ui included
# (test_ui_wm is not built there; the Wine tests never run under them). The sanitizer
# options are in the test presets; the window tests' own main picks the offscreen platform
# and, under ThreadSanitizer, suppresses what is called from Qt's libraries, which are not
# built for it: docs/RELIABILITY.md.
step "sanitizer build and tests (asan preset: AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$JOBS"
ctest --preset asan -j "$JOBS" --timeout 900

step "sanitizer build and tests (tsan preset: ThreadSanitizer)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$JOBS"
# An older ThreadSanitizer runtime cannot place its shadow memory when the kernel
# randomises addresses with more bits than it knows; without randomisation it always can.
TSAN_RUN=()
echo 'int main() { return 0; }' | c++ -fsanitize=thread -x c++ - -o build/tsan/tsan-probe
build/tsan/tsan-probe >/dev/null 2>&1 || TSAN_RUN=(setarch "$(uname -m)" -R)
"${TSAN_RUN[@]}" ctest --preset tsan -j "$JOBS" --timeout 900

step "fuzz targets, ${FUZZ_SECONDS:-20} s each"
FUZZ_JOBS=${FUZZ_JOBS:-$JOBS} scripts/fuzz.sh "${FUZZ_SECONDS:-20}"

echo "all test stages passed"
