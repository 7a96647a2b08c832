#!/usr/bin/env bash
# Makes the packages:
#   build/package/packages/korvex-update_<version>_<arch>.deb   the Linux programs (CPack),
#     from a Release build in build/package with Debian's hardening flags, stripped, with
#     manual pages, completion and metainfo
#   build/packages/korvex-update-<version>-windows.zip            korvex-cli.exe, korvex-update.exe
#     (when the Windows build has it) and README.txt,
#   build/packages/korvex-update-<version>-windows.msi            and their installer, both
#     from the mingw-release preset's optimised, stripped build in build/mingw-release
# With a signing certificate configured (scripts/sign.sh tells the settings) the Windows
# programs and the MSI are signed; without one they are not, and it says so.
# Builds what is missing. Options (-DKORVEX_GUARD_A=... and the like: a release's maker data)
# go to both builds. Prints the three package paths last.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
JOBS=${JOBS:-$(nproc)}

ensure_packages "${KORVEX_NATIVE_PACKAGES[@]}" "${KORVEX_PACKAGE_PACKAGES[@]}"
step "Debian package (Release build in build/package)"
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEX_BUILD_TESTS=OFF \
    "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" "$@" >/dev/null
cmake --build build/package -j "$JOBS"
rm -f build/package/packages/*.deb
(cd build/package && cpack -G DEB >/dev/null)
deb=$(ls build/package/packages/*.deb)

step "Windows zip and MSI (mingw-release preset)"
ensure_packages "${KORVEX_MINGW_PACKAGES[@]}"
cmake --preset mingw-release "$@" >/dev/null
cmake --build --preset mingw-release -j "$JOBS"
version=$(sed -n 's/^#define KORVEX_VERSION "\(.*\)"$/\1/p' build/mingw-release/generated/korvex_version.h)
stage=build/packages/korvex-update-$version-windows
rm -rf "$stage" "$stage.zip" "$stage.msi" build/packages/install
mkdir -p "$stage"
# korvex-update.exe is among them where the Windows build has the window.
cmake --install build/mingw-release --prefix build/packages/install --strip >/dev/null
cp build/packages/install/bin/*.exe "$stage/"
rm -rf build/packages/install
cp docs/README-windows.txt "$stage/README.txt"
if scripts/sign.sh --configured; then
    scripts/sign.sh "$stage"/*.exe
else
    echo "warning: NOT SIGNED: no code-signing certificate is configured (scripts/sign.sh): not a release"
fi
(cd build/packages && cmake -E tar cf "$(basename "$stage").zip" --format=zip "$(basename "$stage")")
zip=build/packages/$(basename "$stage").zip

# Windows Installer versions are major.minor.build with a major below 256: the year of
# the version (2021.11.19) counts from 2000 there (21.11.19).
IFS=. read -r major minor patch <<<"$version"
[ "$major" -gt 255 ] && major=$((major - 2000))
msi=$PWD/$stage.msi
# wixl takes the files by relative paths.
cp packaging/windows/korvex-update.wxs ui/res/korvex-update.ico "$stage/"
(cd "$stage" && wixl -a x64 -D "Version=$major.$minor.$patch" -D "Publisher=${KORVEX_PUBLISHER:-Korvex firmware updater}" \
    -o "$msi" korvex-update.wxs)
scripts/sign.sh --configured && scripts/sign.sh "$msi"
rm -rf "$stage"
msi=build/packages/$(basename "$msi")

echo "$deb"
echo "$zip"
echo "$msi"
