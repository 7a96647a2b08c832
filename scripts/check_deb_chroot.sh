#!/usr/bin/env bash
# CI check that the .deb installs where nothing else is: a clean Debian 12 root
# (debootstrap minbase) in which apt alone resolves the package's dependencies, then
# korvex-cli --version and korvex-sim --version run there, and korvex-update starts on
# Qt's offscreen platform (it must still run after 5 s; then it is ended). A library that
# the build machine happens to have cannot hide a missing dependency here. Then the same
# root is booted under systemd to check the station (scripts/check_station_boot.sh).
# Runs as root.
# Usage: scripts/check_deb_chroot.sh DEB
# KORVEX_DEBIAN_MIRROR: the Debian mirror (default http://deb.debian.org/debian).
# KORVEX_KEEP_ROOT=1: the root is left in build/packages/chroot for the next stage
# (scripts/check_real_driver.sh), which removes it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
deb=$(realpath "$1")
root=$PWD/build/packages/chroot
mirror=${KORVEX_DEBIAN_MIRROR:-http://deb.debian.org/debian}

cleanup() {
    mountpoint -q "$root/proc" && umount "$root/proc"
    # Never remove a tree with a mount inside it.
    if [ "${KORVEX_KEEP_ROOT:-}" = 1 ] && [ "$exiting" = 1 ]; then
        echo "the root stays in $root for the next stage"
    elif ! grep -F " $root/" /proc/mounts >/dev/null; then
        rm -rf "$root"
    else
        echo "left $root: something is still mounted in it" >&2
    fi
}
exiting=0
trap 'exiting=1; cleanup' EXIT
cleanup

step "a clean Debian 12 root (debootstrap minbase) in build/packages/chroot"
start=$(date +%s)
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 || {
    tail -n 20 "$root.log" >&2
    echo "debootstrap failed" >&2
    exit 1
}
echo "debootstrap took $(($(date +%s) - start)) s"
# The same suites as this machine (updates and security too): the package was built here.
if compgen -G "/etc/apt/sources.list.d/*" >/dev/null; then
    rm -f "$root/etc/apt/sources.list"
    cp /etc/apt/sources.list.d/* "$root/etc/apt/sources.list.d/"
fi
[ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$root/etc/apt/sources.list"
mount -t proc proc "$root/proc"
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

step "apt installs $(basename "$deb") and what it depends on"
in_root apt-get update -qq
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" >"$root.apt.log" 2>&1 || {
    tail -n 30 "$root.apt.log" >&2
    echo "apt could not install the package in the clean root" >&2
    exit 1
}
in_root korvex-cli --version
in_root korvex-sim --version
in_root korvex-cli --list-images >/dev/null
install -d -m 700 "$root/run/user-root"
set +e
in_root env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/run/user-root timeout 5 korvex-update >"$root.update.log" 2>&1
status=$?
set -e
if [ $status -ne 124 ]; then
    cat "$root.update.log" >&2
    echo "korvex-update ended by itself (status $status) instead of running" >&2
    exit 1
fi
echo "korvex-update ran on the offscreen platform and was ended after 5 s"
echo "installed and run in a clean Debian 12 root in $(($(date +%s) - start)) s"
scripts/check_station_boot.sh "$root"
