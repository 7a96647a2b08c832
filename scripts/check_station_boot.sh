#!/usr/bin/env bash
# CI check of the station under a booted systemd: the Debian 12 root ROOT, in which the
# .deb is installed (scripts/check_deb_chroot.sh makes it), gets systemd and is booted as a
# container (systemd-nspawn --boot; --system-call-filter=bpf lets systemd inside apply the
# unit's device filter, --private-network its IP filter). Then:
#   - the station, enabled and started, is active with its status line (Watching: ...);
#   - one update through the hardened unit: a drop-in gives --port of a korvex-sim
#     pseudo-terminal in the group dialout (and allows pseudo-terminals); its outcome is a
#     journal entry with the KORVEX_* fields;
#   - kill -STOP of the station: the watchdog (WatchdogSec=30) kills it and it is restarted;
#   - systemctl stop: inactive, not failed;
#   - a usage error (a drop-in with an unknown option): failed with 2, never restarted;
#   - apt-get purge: no link that enabled the unit is left.
# What it cannot show: a real USB adapter plugged in (udev, the ttyUSB major, the
# loggers' USB identity); a container loads no kernel modules. scripts/check_real_driver.sh
# shows those under QEMU.
# Runs as root. Usage: scripts/check_station_boot.sh ROOT
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
root=$(realpath "$1")
log=$root.boot.log
nspawn=""
leader=""
start=$(date +%s)

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
# A command inside the booted container: its namespaces, entered through its init.
in_box() {
    nsenter --target "$leader" --mount --uts --ipc --net --pid -- \
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 SYSTEMD_PAGER= "$@"
}
prop() { in_box systemctl show -p "$1" --value korvex-station; }

fail() {
    echo "FAILED: $*" >&2
    if [ -n "$leader" ]; then
        in_box systemctl status --no-pager korvex-station >&2 || true
        in_box journalctl -b --no-pager -n 60 -u korvex-station >&2 || true
    fi
    exit 1
}

# Waits up to $1 seconds until the command after it succeeds.
wait_for() {
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 5))); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.2
    done
    return 1
}

box_gone() { ! kill -0 "$nspawn" 2>/dev/null; }
# The container is powered off; killed when it does not go within 30 s.
shutdown_box() {
    [ -n "$nspawn" ] || return 0
    if kill -0 "$nspawn" 2>/dev/null; then
        [ -n "$leader" ] && in_box systemctl poweroff >/dev/null 2>&1 || kill -TERM "$nspawn" 2>/dev/null || true
        wait_for 30 box_gone || kill -KILL "$nspawn" 2>/dev/null || true
    fi
    wait "$nspawn" 2>/dev/null || true
    nspawn=""
}
trap shutdown_box EXIT

step "systemd in the root"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends systemd systemd-sysv \
    dbus >"$root.systemd.log" 2>&1 || {
    tail -n 20 "$root.systemd.log" >&2
    fail "apt could not install systemd in the root"
}
in_root dpkg-query -W korvex-update >/dev/null || fail "the package is not installed in $root"
# The unit as the package installed it (a drop-in of an earlier, interrupted check is gone).
rm -rf "$root/etc/systemd/system/korvex-station.service.d"

# The container mounts its own /proc.
if mountpoint -q "$root/proc"; then umount "$root/proc"; fi

step "booting the root (systemd-nspawn --boot)"
systemd-nspawn --boot --register=no --keep-unit --private-network --system-call-filter=bpf \
    --machine=korvex-station-check -D "$root" </dev/null >"$log" 2>&1 &
nspawn=$!
# The container's init: the systemd whose parent is systemd-nspawn.
find_leader() {
    leader=$(ps -e -o pid=,ppid=,comm= | awk -v p="$nspawn" '$2 == p && $3 == "systemd" { print $1; exit }')
    [ -n "$leader" ]
}
wait_for 60 find_leader || { cat "$log" >&2; fail "the container did not start"; }
find_leader
wait_for 120 in_box systemctl is-system-running --wait || true
state=$(in_box systemctl is-system-running || true)
case "$state" in
running | degraded) echo "booted: $state, systemd $(in_box systemctl --version | head -n 1 | cut -d' ' -f2)" ;;
*) in_box systemctl --failed --no-pager >&2 || true; fail "the container's system is $state" ;;
esac

step "the station enabled and started"
in_box systemctl enable --now korvex-station || fail "systemctl enable --now korvex-station"
wait_for 30 test "$(prop ActiveState)" = active || fail "the station is not active"
status=$(prop StatusText)
echo "active; status: $status"
[[ $status == "Watching: runs in progress 0, succeeded 0, failed 0" ]] || fail "status line: $status"

step "one update through the hardened unit (a drop-in gives the simulated logger's port)"
in_box systemd-run --unit=korvex-sim --property=Type=exec /usr/bin/korvex-sim --link /run/korvex-sim-port >/dev/null ||
    fail "korvex-sim could not be started"
wait_for 10 in_box test -L /run/korvex-sim-port || fail "korvex-sim made no port"
pty=$(in_box readlink -f /run/korvex-sim-port)
in_box chgrp dialout "$pty"
in_box chmod 660 "$pty"
in_box mkdir -p /etc/systemd/system/korvex-station.service.d
in_box sh -c "printf '%s\n' '[Service]' 'ExecStart=' 'ExecStart=/usr/bin/korvex-cli --all --watch --port $pty' \
    'DeviceAllow=char-pts rw' >/etc/systemd/system/korvex-station.service.d/check.conf"
in_box systemctl daemon-reload
in_box systemctl restart korvex-station || fail "the station did not start with the drop-in"
entry() { in_box journalctl -b -u korvex-station "KORVEX_PORT=$pty" -o verbose --no-pager; }
has_entry() { entry | grep -q KORVEX_CODE=; }
wait_for 120 has_entry || fail "no journal entry for $pty"
fields=$(entry)
for f in "KORVEX_CODE=0" "KORVEX_PORT=$pty" "KORVEX_IMAGE=" "KORVEX_TEXT=Update " "KORVEX_SECONDS=" "PRIORITY=6" \
    "SYSLOG_IDENTIFIER=korvex-cli"; do
    grep -qF "    $f" <<<"$fields" || { echo "$fields" >&2; fail "the journal entry lacks $f"; }
done
grep -E '^    (KORVEX_[A-Z]+|PRIORITY)=' <<<"$fields"
status_is() { [ "$(prop StatusText)" = "$1" ]; }
wait_for 10 status_is "Watching: runs in progress 0, succeeded 1, failed 0" || true
status=$(prop StatusText)
echo "status: $status"
[[ $status == "Watching: runs in progress 0, succeeded 1, failed 0" ]] || fail "status after the update: $status"
in_box systemctl stop korvex-sim

step "kill -STOP: the watchdog kills the station and it is restarted"
pid=$(prop MainPID)
restarts=$(prop NRestarts)
stopped=$(date +%s)
in_box sh -c "kill -STOP $pid"
restarted() { [ "$(prop NRestarts)" -gt "$restarts" ] && [ "$(prop ActiveState)" = active ] && [ "$(prop MainPID)" != "$pid" ]; }
wait_for 90 restarted || fail "the station was not restarted after kill -STOP"
in_box journalctl -u korvex-station -b --no-pager | grep -q "Watchdog timeout" ||
    fail "the restart was not the watchdog's"
echo "restarted by the watchdog $(($(date +%s) - stopped)) s after kill -STOP (NRestarts $(prop NRestarts))"

step "systemctl stop: inactive, not failed"
in_box systemctl stop korvex-station
echo "ActiveState=$(prop ActiveState) Result=$(prop Result) ExecMainStatus=$(prop ExecMainStatus)"
[ "$(prop ActiveState)" = inactive ] && [ "$(prop Result)" = success ] || fail "the stop left the station failed"

step "a usage error: failed with 2, not restarted"
in_box sh -c "printf '%s\n' '[Service]' 'ExecStart=' 'ExecStart=/usr/bin/korvex-cli --all --watch --no-such-option' \
    >/etc/systemd/system/korvex-station.service.d/check.conf"
in_box systemctl daemon-reload
in_box systemctl start korvex-station 2>/dev/null && fail "a station with a usage error started"
sleep 10
echo "ActiveState=$(prop ActiveState) ExecMainStatus=$(prop ExecMainStatus) NRestarts=$(prop NRestarts)"
[ "$(prop ActiveState)" = failed ] && [ "$(prop ExecMainStatus)" = 2 ] && [ "$(prop NRestarts)" = 0 ] ||
    fail "a usage error was restarted or not told"
in_box rm -r /etc/systemd/system/korvex-station.service.d
in_box systemctl daemon-reload
in_box systemctl reset-failed korvex-station

step "apt-get purge: no enable link is left"
in_box test -L /etc/systemd/system/multi-user.target.wants/korvex-station.service ||
    fail "the station is not enabled before the purge"
in_box env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq korvex-update >"$root.purge.log" 2>&1 ||
    { cat "$root.purge.log" >&2; fail "apt-get purge"; }
links=$(in_box find /etc/systemd/system -name 'korvex-station.service*')
[ -z "$links" ] || fail "left after the purge: $links"
echo "purged: no link to korvex-station.service in /etc/systemd/system"

shutdown_box
echo "the station under a booted systemd: checked in $(($(date +%s) - start)) s"
