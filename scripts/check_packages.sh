#!/usr/bin/env bash
# CI check of the packages of scripts/package.sh (DEB ZIP): installs the .deb, runs the
# installed korvex-cli and korvex-sim, looks for the desktop entry, the icon and the udev
# rule (and checks the rule), removes the package again; unpacks the zip and starts the
# Windows programs from it under Wine. Runs as root or through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
deb=$(realpath "$1")
zip=$(realpath "$2")
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo

# The window of korvex-update.exe, where the zip has it: it must show its main window on a
# virtual display within two minutes; then Wine is ended, and the window with it.
check_windows_window() {
    local exe=$1/korvex-update.exe
    if [ ! -f "$exe" ]; then
        echo "no korvex-update.exe in the zip (the Windows build has no window): window check skipped"
        return 0
    fi
    # A wineserver left from a program started without a display keeps its desktop
    # without one: windows made through it never reach the X server.
    stop_wine
    xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
        wine "$1" >/dev/null 2>&1 &
        found=$(timeout 120 xdotool search --sync --name "Korvex Firmware Update" | head -n 1)
        wineserver -k
        [ -n "$found" ] || { echo "korvex-update.exe showed no window" >&2; exit 1; }
        echo "korvex-update.exe showed its window"' _ "$exe"
}

step "installing $(basename "$deb")"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$deb" >/dev/null
trap 'DEBIAN_FRONTEND=noninteractive $SUDO apt-get remove -y -qq korvex-update >/dev/null 2>&1 || true' EXIT
/usr/bin/korvex-cli --version
/usr/bin/korvex-cli --list-images >/dev/null
/usr/bin/korvex-sim --version
for f in /usr/bin/korvex-update /usr/share/applications/korvex-update.desktop \
         /usr/share/icons/hicolor/256x256/apps/korvex-update.png /usr/lib/udev/rules.d/70-korvex-serial.rules; do
    [ -e "$f" ] || { echo "missing after install: $f" >&2; exit 1; }
done
scripts/check_udev_rules.sh /usr/lib/udev/rules.d/70-korvex-serial.rules
DEBIAN_FRONTEND=noninteractive $SUDO apt-get remove -y -qq korvex-update >/dev/null
trap - EXIT
if [ -e /usr/bin/korvex-cli ] || [ -e /usr/lib/udev/rules.d/70-korvex-serial.rules ]; then
    echo "the package left files behind" >&2
    exit 1
fi
echo "installed, run and removed"

step "the Windows programs from $(basename "$zip") under Wine"
unpacked=$(mktemp -d)
trap 'stop_wine; rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$zip")
dir=$(find "$unpacked" -name korvex-cli.exe -printf '%h\n' | head -n 1)
[ -f "$dir/README.txt" ] || { echo "README.txt missing in the zip" >&2; exit 1; }
[ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] || fresh_wine_prefix "$PWD/build/packages/wineprefix"
export WINEDEBUG=-all
wine "$dir/korvex-cli.exe" --version
wine "$dir/korvex-cli.exe" --list-images >/dev/null
check_windows_window "$dir"
echo "the Windows programs start"
