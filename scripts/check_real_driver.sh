#!/usr/bin/env bash
# CI check on the kernel's own USB serial driver: the Debian 12 root ROOT (the package
# stage's, scripts/check_deb_chroot.sh) gets Debian's kernel (linux-image-amd64), udev and the
# .deb DEB, and boots under QEMU (TCG: no KVM is needed or used) from a copy of itself as a
# virtio disk. QEMU's usb-serial on an xHCI controller is an FTDI FT232 (0403:6001) that the
# guest's ftdi_sio serves; its other end is a korvex-sim pseudo-terminal on this machine.
# usb-braille is another FTDI identity (0403:fe72) whose bytes go to a file. QMP device_add
# and device_del plug and unplug them; a 9p share and a small agent unit in the guest carry
# commands and their results. Checked there:
#   - the station, enabled and booted without an adapter, updates a logger plugged in later,
#     leaves the foreign FTDI identity alone (not a byte reaches it), and its journal entry
#     carries the adapter's USB serial number, the outcome once in `journalctl -o cat`;
#   - a plain user in a systemd unit (not in dialout) is told about the udev rule and the
#     group dialout, not the station's unit;
#   - an update through ftdi_sio, and the latency timer reads back its old value after it;
#   - an unplug in the middle of a run: exit 11, the removal named, the lock file gone; a
#     replug and a second run complete the update.
# QEMU's FT232 is no chip: no latency timer in its timing, no buffer, a clean unplug
# (docs/RELIABILITY.md).
# Runs as root. Usage: scripts/check_real_driver.sh ROOT DEB
# KORVEX_SIM: the korvex-sim program on this machine (default: the default preset's).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
root=$(realpath "$1")
deb=$(realpath "$2")
work=$PWD/build/real-driver
sim=$(realpath "${KORVEX_SIM:-build/default/sim/korvex-sim}")
start=$(date +%s)
qemu=""
sims=()

fail() {
    echo "FAILED: $*" >&2
    [ -f "$work/console.log" ] && tail -n 40 "$work/console.log" >&2
    exit 1
}

cleanup() {
    [ -n "$qemu" ] && kill "$qemu" 2>/dev/null && wait "$qemu" 2>/dev/null
    for p in "${sims[@]}"; do kill "$p" 2>/dev/null || true; done
    mountpoint -q "$root/proc" && umount "$root/proc"
    # The disk image is as large as the root; the logs stay.
    rm -f "$work/root.img"
    return 0
}
trap cleanup EXIT

# Waits up to $1 seconds until the command after it succeeds (a guest command takes a
# fraction of a second itself: the time counts, not the tries).
wait_for() {
    local deadline=$(($(date +%s) + $1))
    shift
    while :; do
        "$@" >/dev/null 2>&1 && return 0
        [ "$(date +%s)" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

ensure_packages "${KORVEX_QEMU_PACKAGES[@]}"
[ -e /dev/kvm ] && echo "note: /dev/kvm is there and not used: the guest runs under TCG as in CI"
[ -x "$sim" ] || fail "no korvex-sim at $sim (build the default preset first)"
rm -rf "$work"
mkdir -p "$work/share/cmd" "$work/share/out"

step "the guest's root: Debian's kernel, udev and the package"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
mountpoint -q "$root/proc" || mount -t proc proc "$root/proc"
cp "$deb" "$root/tmp/"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${KORVEX_GUEST_PACKAGES[@]}" "/tmp/$(basename "$deb")" >"$work/apt.log" 2>&1 || {
    tail -n 30 "$work/apt.log" >&2
    fail "apt could not install the kernel and the package in the root"
}
umount "$root/proc"
kernel=$(ls "$root"/boot/vmlinuz-* | sort -V | tail -n 1)
initrd=$root/boot/initrd.img-${kernel##*/vmlinuz-}
[ -f "$initrd" ] || fail "no initrd for $kernel"
echo "kernel $(basename "$kernel")"
# A plain user, in no group that owns a port.
in_root id kxuser >/dev/null 2>&1 || in_root useradd --create-home --shell /bin/sh kxuser
echo korvex-guest >"$root/etc/hostname"
printf '/dev/vda / ext4 rw 0 1\n' >"$root/etc/fstab"
# The agent: runs each command the host leaves in the share, writes its output and status.
cat >"$root/usr/local/sbin/korvex-agent" <<'EOF'
#!/bin/sh
modprobe -a 9pnet_virtio 9p
mkdir -p /mnt/host
mount -t 9p -o trans=virtio,version=9p2000.L host0 /mnt/host || exit 1
touch /mnt/host/agent-ready
while :; do
    for c in /mnt/host/cmd/*.sh; do
        [ -e "$c" ] || continue
        n=$(basename "$c" .sh)
        mv "$c" "/mnt/host/cmd/$n.run"
        sh "/mnt/host/cmd/$n.run" >"/mnt/host/out/$n.out" 2>&1
        echo $? >"/mnt/host/out/$n.tmp"
        mv "/mnt/host/out/$n.tmp" "/mnt/host/out/$n.rc"
    done
    sleep 0.2
done
EOF
chmod 755 "$root/usr/local/sbin/korvex-agent"
cat >"$root/etc/systemd/system/korvex-agent.service" <<'EOF'
[Unit]
Description=Runs the commands of the host's check (9p share host0)
After=local-fs.target
[Service]
ExecStart=/usr/local/sbin/korvex-agent
[Install]
WantedBy=multi-user.target
EOF
in_root systemctl enable korvex-agent korvex-station >/dev/null 2>&1
# Nothing else of its own starts during the check.
in_root systemctl mask apt-daily.timer apt-daily-upgrade.timer e2scrub_all.timer fstrim.timer \
    >/dev/null 2>&1 || true

step "a disk image of the root"
size=$(($(du -sm "$root" | cut -f1) + 512))
mke2fs -q -t ext4 -d "$root" -L korvex "$work/root.img" "${size}M" || fail "mke2fs -d"
echo "root.img: $size MiB"

step "simulated loggers on this machine's pseudo-terminals"
start_sim() { # name, options...
    local name=$1
    shift
    "$sim" --link "$work/$name" "$@" >"$work/$name.log" 2>&1 &
    sims+=($!)
    wait_for 10 test -L "$work/$name" || fail "korvex-sim $name made no port"
}
start_sim station
start_sim update
# Paced at 9600 baud: the update lasts long enough to unplug in its middle.
start_sim unplug --pace
: >"$work/braille.out"

step "booting the guest (qemu-system-x86_64 -accel tcg)"
booted=$(date +%s)
qemu-system-x86_64 -machine q35 -accel tcg -m 1024 -smp 1 -nographic -nic none \
    -kernel "$kernel" -initrd "$initrd" -append "root=/dev/vda rw console=ttyS0 quiet" \
    -drive "file=$work/root.img,format=raw,if=virtio" \
    -device qemu-xhci,id=xhci \
    -chardev "serial,id=station,path=$(readlink -f "$work/station")" \
    -chardev "serial,id=update,path=$(readlink -f "$work/update")" \
    -chardev "serial,id=unplug,path=$(readlink -f "$work/unplug")" \
    -chardev "file,id=braille,path=$work/braille.out" \
    -virtfs "local,path=$work/share,mount_tag=host0,security_model=none" \
    -qmp "unix:$work/qmp.sock,server=on,wait=off" \
    -serial "file:$work/console.log" -monitor none </dev/null >"$work/qemu.log" 2>&1 &
qemu=$!
wait_for 240 test -e "$work/share/agent-ready" || fail "the guest's agent did not start"
echo "booted in $(($(date +%s) - booted)) s"

# One QMP command (JSON); fails when QEMU answers with an error.
qmp() {
    python3 - "$work/qmp.sock" "$1" <<'EOF'
import json, socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
f = s.makefile("rw")
def answer():
    while True:
        m = json.loads(f.readline())
        if "return" in m or "error" in m:
            return m
f.readline()  # the greeting
f.write(json.dumps({"execute": "qmp_capabilities"}) + "\n"); f.flush(); answer()
f.write(sys.argv[2] + "\n"); f.flush()
m = answer()
if "error" in m:
    sys.exit("QMP: " + m["error"]["desc"])
EOF
}
plug() { qmp "{\"execute\":\"device_add\",\"arguments\":{\"driver\":\"$1\",\"chardev\":\"$2\",\"id\":\"$3\"}}"; }
unplug() { qmp "{\"execute\":\"device_del\",\"arguments\":{\"id\":\"$1\"}}"; }

# Runs a shell command in the guest; its output on stdout, its status as the status. Each
# command has a name of its own, also when called in a subshell ($(guest ...)).
guest() {
    local n
    n=$(date +%s%N)-$BASHPID-$RANDOM
    printf '%s\n' "$1" >"$work/share/cmd/$n.tmp"
    mv "$work/share/cmd/$n.tmp" "$work/share/cmd/$n.sh"
    wait_for "${2:-120}" test -e "$work/share/out/$n.rc" || fail "the guest did not run: $1"
    cat "$work/share/out/$n.out"
    return "$(cat "$work/share/out/$n.rc")"
}
# The guest's ttyUSB node of the FTDI device with this USB product ID.
node_of() {
    guest "for d in /sys/bus/usb-serial/devices/ttyUSB*; do
        [ \"\$(cat \$d/../../idProduct 2>/dev/null)\" = $1 ] && echo /dev/\${d##*/}; done; true"
}
has_node() { [ -n "$(node_of "$1")" ]; }
no_node() { ! has_node "$1"; }
no_ports() { ! guest "ls /dev/ttyUSB*"; }

step "the station booted without an adapter"
guest "systemctl is-active korvex-station" || fail "the station is not active"
guest "systemctl show -p StatusText --value korvex-station"
guest "ls /dev/ttyUSB* 2>/dev/null" && fail "an adapter is there before any was plugged in"
# No adapter made udev load it: the unit's modprobe@ftdi_sio did, so that DeviceAllow=char-ttyUSB
# covers an adapter plugged in later.
guest "test -d /sys/bus/usb-serial/drivers/ftdi_sio" || fail "ftdi_sio is not loaded at boot"

step "a foreign FTDI identity, then a logger, plugged in while the station watches"
# ftdi_sio has no entry of its own for 0403:fe72: given one, it serves the braille device as
# it serves any FTDI adapter, and only the USB identity tells it apart from a logger's.
guest "echo 0403 fe72 >/sys/bus/usb-serial/drivers/ftdi_sio/new_id" || fail "ftdi_sio took no new ID"
plug usb-braille braille braille
wait_for 60 has_node fe72 || fail "ftdi_sio made no port of the foreign FTDI identity"
foreign=$(node_of fe72)
plug usb-serial station logger1
wait_for 60 has_node 6001 || fail "ftdi_sio made no port of the logger's adapter"
port=$(node_of 6001)
echo "the logger's adapter: $port; the foreign one: $foreign"
guest "korvex-cli --list-ports"
entry() { guest "journalctl -b -u korvex-station KORVEX_CODE=0 -o json --no-pager"; }
has_entry() { entry | grep -q KORVEX_USB_SERIAL; }
wait_for 240 has_entry || {
    guest "journalctl -b -u korvex-station -o cat --no-pager | tail -n 30" >&2
    fail "no journal entry of the station's update"
}
serial=$(guest "cat /sys/class/tty/${port#/dev/}/device/../../serial")
echo "the adapter's USB serial number in sysfs: $serial"
entry | python3 -c '
import json, sys
e = json.loads(sys.stdin.readline())
print("journal entry:", {k: v for k, v in e.items() if k.startswith("KORVEX_") or k == "MESSAGE"})
sys.exit(0 if e.get("KORVEX_USB_SERIAL") == sys.argv[1] else "KORVEX_USB_SERIAL is not " + sys.argv[1])
' "$serial" || fail "the journal entry does not carry the adapter's serial number"
outcomes=$(guest "journalctl -b -u korvex-station -o cat --no-pager" | grep -c "succesfully completed" || true)
[ "$outcomes" = 1 ] || fail "journalctl -o cat shows the outcome $outcomes times"
guest "journalctl -b -u korvex-station -o cat --no-pager" | grep -F -e "[$foreign]" -e "\"$foreign\"" &&
    fail "the station ran on $foreign"
[ ! -s "$work/braille.out" ] || fail "bytes reached the foreign FTDI adapter: $(wc -c <"$work/braille.out")"
echo "the outcome once in journalctl -o cat; no run and not a byte on the foreign adapter"
# The README's query of which logger got which firmware when.
guest "journalctl -b -u korvex-station KORVEX_CODE=0 -o short-iso --no-pager"
guest "systemctl stop korvex-station"
unplug logger1
wait_for 30 no_node 6001 || fail "the adapter did not go"

step "a plain user in a systemd unit: the seat's advice"
plug usb-serial update logger2
wait_for 60 has_node 6001 || fail "ftdi_sio made no port"
port=$(node_of 6001)
set +e
advice=$(guest "systemd-run --quiet --wait --pipe --property=User=kxuser korvex-cli --port $port")
status=$?
set -e
echo "$advice"
[ $status != 0 ] || fail "the plain user's run succeeded"
grep -q "sudo usermod -aG dialout" <<<"$advice" || fail "no dialout advice for the plain user"
grep -q "70-korvex-serial.rules" <<<"$advice" || fail "no udev rule advice for the plain user"
! grep -q "korvex-station" <<<"$advice" || fail "the plain user was given the station's advice"

step "--all updates through ftdi_sio the logger's adapter alone; the latency timer reads back its old value"
timer=/sys/bus/usb-serial/devices/${port#/dev/}/latency_timer
before=$(guest "cat $timer")
guest "korvex-cli --all" 240 >"$work/update.out" || { cat "$work/update.out" >&2; fail "the update failed"; }
tail -n 4 "$work/update.out"
grep -q "^Summary: 1 run, 1 succeeded" "$work/update.out" || fail "--all did not update the one logger alone"
after=$(guest "cat $timer")
echo "latency_timer before the run: $before, after it: $after"
[ "$before" = "$after" ] || fail "the latency timer was left at $after (was $before)"
[ ! -s "$work/braille.out" ] || fail "bytes reached the foreign FTDI adapter: $(wc -c <"$work/braille.out")"
unplug logger2
wait_for 30 no_node 6001 || fail "the adapter did not go"

step "an unplug in the middle of an update, then a replug that completes it"
plug usb-serial unplug logger3
wait_for 60 has_node 6001 || fail "ftdi_sio made no port"
port=$(node_of 6001)
lock=/run/lock/LCK..${port#/dev/}
guest "(korvex-cli --port $port >/mnt/host/out/cut.log 2>&1; echo \$? >/mnt/host/out/cut.status) &"
progressing() { grep -q "Progress [1-9][0-9]*%" "$work/share/out/cut.log"; }
wait_for 180 progressing || fail "the update did not get under way"
guest "test -e $lock" || fail "no lock file while the port is open"
# The check of the timer after a run above means something only if the run changed it.
during=$(guest "cat /sys/bus/usb-serial/devices/${port#/dev/}/latency_timer")
echo "latency_timer during the run: $during"
[ "$during" = 1 ] || fail "the port is not in the low-latency mode during the run"
cut=$(date +%s%N)
unplug logger3
wait_for 60 test -e "$work/share/out/cut.status" || fail "korvex-cli did not end after the unplug"
echo "korvex-cli ended $((($(date +%s%N) - cut) / 1000000)) ms after device_del (status $(cat "$work/share/out/cut.status"))"
tail -n 1 "$work/share/out/cut.log"
[ "$(cat "$work/share/out/cut.status")" = 11 ] || fail "the unplug ended the run with $(cat "$work/share/out/cut.status")"
grep -q "the USB serial adapter was removed during the update" "$work/share/out/cut.log" ||
    fail "the unplug is not named"
guest "test ! -e $lock" || fail "the lock file stayed after the unplug"
plug usb-serial unplug logger3b
wait_for 60 has_node 6001 || fail "ftdi_sio made no port after the replug"
port=$(node_of 6001)
guest "korvex-cli --port $port" 240 >"$work/replug.out" || { cat "$work/replug.out" >&2; fail "the update after the replug failed"; }
tail -n 1 "$work/replug.out"

qmp '{"execute":"quit"}' || true
wait "$qemu" 2>/dev/null || true
qemu=""
echo "the real USB serial driver under QEMU: checked in $(($(date +%s) - start)) s"
