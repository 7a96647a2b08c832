#!/usr/bin/env bash
# Makes the packages:
#   build/package/packages/korvex-update_<version>_<arch>.deb   the Linux programs (CPack),
#     from a Release build in build/package
#   build/packages/korvex-update-<version>-windows.zip            korvex-cli.exe, korvex-update.exe
#     (when the Windows build has it) and README.txt, from the mingw preset's build/mingw
# Builds what is missing. Options (-DKORVEX_GUARD_A=... and the like: a release's maker data)
# go to both builds. Prints the two package paths last.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
JOBS=${JOBS:-$(nproc)}

ensure_packages "${KORVEX_NATIVE_PACKAGES[@]}" "${KORVEX_PACKAGE_PACKAGES[@]}"
step "Debian package (Release build in build/package)"
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_TESTS=OFF "$@" >/dev/null
cmake --build build/package -j "$JOBS"
rm -f build/package/packages/*.deb
(cd build/package && cpack -G DEB >/dev/null)
deb=$(ls build/package/packages/*.deb)

step "Windows zip (mingw preset)"
ensure_packages "${KORVEX_MINGW_PACKAGES[@]}"
cmake --preset mingw "$@" >/dev/null
cmake --build --preset mingw -j "$JOBS"
version=$(sed -n 's/^#define KORVEX_VERSION "\(.*\)"$/\1/p' build/mingw/generated/korvex_version.h)
stage=build/packages/korvex-update-$version-windows
rm -rf "$stage" "$stage.zip"
mkdir -p "$stage"
cp build/mingw/cli/korvex-cli.exe "$stage/"
# The window of the Windows build, where the build has it.
exe=$(find build/mingw -name korvex-update.exe -not -path '*/wineprefix/*' | head -n 1)
[ -n "$exe" ] && cp "$exe" "$stage/"
cp docs/README-windows.txt "$stage/README.txt"
(cd build/packages && cmake -E tar cf "$(basename "$stage").zip" --format=zip "$(basename "$stage")")
rm -rf "$stage"
zip=build/packages/$(basename "$stage").zip

echo "$deb"
echo "$zip"
