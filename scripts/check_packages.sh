#!/usr/bin/env bash
# CI check of the packages of scripts/package.sh (DEB ZIP MSI): installs the .deb, runs the
# installed korvex-cli and korvex-sim, looks for the desktop entry, the icon and the udev
# rule (and checks the rule), looks for test hooks in the programs, renders each manual page
# and compares it with the program's --help, tries the bash and zsh completion of korvex-cli,
# checks the station's systemd unit (check_station_unit.sh), removes the package again; lints the
# .deb (check_deb_lint.sh) and installs it into a clean Debian root (check_deb_chroot.sh),
# which is then booted to check the station under systemd (check_station_boot.sh);
# unpacks the zip and starts the Windows programs from it under Wine; installs, upgrades
# and removes the MSI under Wine (check_msi.sh). With KORVEX_VERIFY_CA (the CA file of the
# signing certificate) the signatures of the Windows programs and the MSI are verified
# against it. Runs as root or through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
deb=$(realpath "$1")
zip=$(realpath "$2")
msi=${3:+$(realpath "$3")}
ca=${KORVEX_VERIFY_CA:+$(realpath "$KORVEX_VERIFY_CA")}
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

# Each manual page renders (man -l) and names every option that the program's --help names.
check_manual_pages() {
    local p page text opt
    for p in korvex-cli korvex-update korvex-sim; do
        page=/usr/share/man/man1/$p.1.gz
        [ -f "$page" ] || { echo "missing after install: $page" >&2; exit 1; }
        text=$(MANWIDTH=100 man -l "$page" 2>&1 | col -b)
        grep -q "^NAME" <<<"$text" || { echo "man -l $page rendered no NAME section" >&2; exit 1; }
        for opt in $("/usr/bin/$p" --help | grep -oE -- '--[a-z][a-z-]+' | sort -u); do
            grep -qF -- "$opt" <<<"$text" || { echo "the manual page of $p lacks $opt of its --help" >&2; exit 1; }
        done
    done
    echo "the manual pages render and follow --help"
}

# The bash completion of korvex-cli: "--po" completes to --port, and after --port the
# ports of its port list are offered: a fake adapter ttyUSB7 in a sysfs tree of our own
# (KORVEX_SYSFS_ROOT, read by programs built with the test hooks: the tests' build).
check_completion() {
    local script=/usr/share/bash-completion/completions/korvex-cli
    local cli=/usr/bin/korvex-cli
    [ -x build/default/cli/korvex-cli ] && cli=$PWD/build/default/cli/korvex-cli
    [ -f "$script" ] || { echo "missing after install: $script" >&2; exit 1; }
    local sys
    sys=$(mktemp -d)
    mkdir -p "$sys/bus/usb" "$sys/bus/usb-serial" "$sys/class/tty"
    local usb=$sys/devices/usb1/1-1 port
    port=$usb/1-1:1.7/ttyUSB7
    mkdir -p "$port/tty/ttyUSB7"
    ln -s "$sys/bus/usb" "$usb/subsystem"
    ln -s "$sys/bus/usb" "$usb/1-1:1.7/subsystem"
    ln -s "$sys/bus/usb-serial" "$port/subsystem"
    # Served by the driver of the loggers' FTDI-type adapters: the list keeps only those.
    mkdir -p "$sys/bus/usb-serial/drivers/ftdi_sio"
    ln -s "$sys/bus/usb-serial/drivers/ftdi_sio" "$port/driver"
    ln -s ../.. "$port/tty/ttyUSB7/device"
    ln -s ../../devices/usb1/1-1/1-1:1.7/ttyUSB7/tty/ttyUSB7 "$sys/class/tty/ttyUSB7"
    local out
    out=$(KORVEX_SYSFS_ROOT=$sys bash -c '
        . /usr/share/bash-completion/bash_completion
        . "$1"
        complete_words() {
            COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
            COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
            COMPREPLY=(); _korvex_cli "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
            echo "${COMPREPLY[*]}"
        }
        echo "options: $(complete_words "$2" --po)"
        echo "ports: $(complete_words "$2" --port "")"' _ "$script" "$cli")
    echo "$out"
    grep -q "^options: --port$" <<<"$out" || { echo "the completion does not offer --port for --po" >&2; exit 1; }
    grep -q "^ports: /dev/ttyUSB7$" <<<"$out" || { echo "the completion does not offer the port /dev/ttyUSB7" >&2; exit 1; }
    echo "the completion offers --port and the adapters' ports"
    check_zsh_completion "$sys" "$cli"
    rm -rf "$sys"
}

# The zsh completion of korvex-cli: zsh parses it, compinit (zsh -f: no user setup) finds it
# for korvex-cli, and called as the completion system calls it, it offers the options of
# --help for "--po" and the ports of the fake sysfs tree $1 after --port. compadd, which
# only the line editor runs, is replaced by one that prints what it is given.
check_zsh_completion() {
    local script=/usr/share/zsh/vendor-completions/_korvex-cli
    [ -f "$script" ] || { echo "missing after install: $script" >&2; exit 1; }
    zsh -n "$script" || { echo "zsh cannot parse $script" >&2; exit 1; }
    local out
    out=$(KORVEX_SYSFS_ROOT=$1 zsh -f -c '
        fpath=(/usr/share/zsh/vendor-completions $fpath)
        autoload -Uz compinit && compinit -u -D
        echo "registered: $_comps[korvex-cli]"
        compadd() {
            local -a given
            while (($#)); do
                case $1 in -a) shift; given+=(${(P)1}) ;; -*) ;; *) given+=($1) ;; esac
                shift
            done
            echo "${given[*]}"
        }
        words=($1 --po); CURRENT=2; PREFIX=--po
        echo "options: $(_korvex-cli)"
        words=($1 --port ""); CURRENT=3; PREFIX=
        echo "ports: $(_korvex-cli)"' _ "$2")
    echo "$out"
    grep -q "^registered: _korvex-cli$" <<<"$out" || { echo "compinit does not take $script for korvex-cli" >&2; exit 1; }
    grep -qE "^options: (.* )?--port( |$)" <<<"$out" || { echo "the zsh completion does not offer --port" >&2; exit 1; }
    grep -q "^ports: /dev/ttyUSB7$" <<<"$out" || { echo "the zsh completion does not offer the port /dev/ttyUSB7" >&2; exit 1; }
    echo "the zsh completion offers --port and the adapters' ports"
}

# Authenticode signatures of the Windows programs in folder $1 and of the MSI, verified
# against the CA of the signing certificate.
check_signatures() {
    [ -n "$ca" ] || { echo "no KORVEX_VERIFY_CA: signatures not verified"; return 0; }
    local f
    for f in "$1"/*.exe ${msi:+"$msi"}; do
        osslsigncode verify -CAfile "$ca" -in "$f" >"$unpacked/verify.log" 2>&1 ||
            { cat "$unpacked/verify.log" >&2; echo "$(basename "$f"): no valid signature" >&2; exit 1; }
        echo "$(basename "$f"): signature valid"
    done
}

step "installing $(basename "$deb")"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq "$deb" >/dev/null
trap 'DEBIAN_FRONTEND=noninteractive $SUDO apt-get remove -y -qq korvex-update >/dev/null 2>&1 || true' EXIT
/usr/bin/korvex-cli --version
/usr/bin/korvex-cli --list-images >/dev/null
/usr/bin/korvex-sim --version
for f in /usr/bin/korvex-update /usr/share/applications/korvex-update.desktop \
         /usr/share/icons/hicolor/256x256/apps/korvex-update.png /usr/lib/udev/rules.d/70-korvex-serial.rules; do
    [ -e "$f" ] || { echo "missing after install: $f" >&2; exit 1; }
done
scripts/check_udev_rules.sh /usr/lib/udev/rules.d/70-korvex-serial.rules
check_no_test_hooks /usr/bin/korvex-cli /usr/bin/korvex-sim /usr/bin/korvex-update
check_manual_pages
check_completion
scripts/check_station_unit.sh /usr/lib/systemd/system/korvex-station.service
DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 remove -y -qq korvex-update >/dev/null
trap - EXIT
if [ -e /usr/bin/korvex-cli ] || [ -e /usr/lib/udev/rules.d/70-korvex-serial.rules ] ||
   [ -e /usr/lib/systemd/system/korvex-station.service ]; then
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
check_no_test_hooks "$dir"/*.exe
scripts/check_windows_imports.sh "$dir"/*.exe
wine "$dir/korvex-cli.exe" --version
wine "$dir/korvex-cli.exe" --list-images >/dev/null
check_windows_window "$dir"
echo "the Windows programs start"
check_signatures "$dir"
stop_wine
rm -rf "$unpacked"
trap - EXIT

scripts/check_deb_lint.sh "$deb"
if [ -n "$msi" ]; then
    scripts/check_msi.sh "$msi" ${ca:+"$ca"}
fi
scripts/check_deb_chroot.sh "$deb"
