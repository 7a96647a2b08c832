#!/usr/bin/env bash
# CI check of many stations' history in one place, with systemd's own tools only: the
# journals of two stations (their machine IDs and host names differ) are sent by
# systemd-journal-upload to systemd-journal-remote, the collector, over loopback in a network
# namespace of the check's own; on the collector one query by the adapter's USB serial number
# finds the updates of that logger at both stations, and the query of the README lists which
# logger got which firmware when.
# The stations' entries carry the fields that korvex-cli writes (uCliJournal.cpp); they are
# made from the journal's export format by systemd-journal-remote itself, since this machine
# runs no journald to take korvex-cli's own.
# Runs as root. Usage: scripts/check_journal_collector.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
ensure_packages "${KORVEX_COLLECTOR_PACKAGES[@]}"
work=$PWD/build/journal-collector
ns=korvex-collector-$$
remote=/lib/systemd/systemd-journal-remote
upload=/lib/systemd/systemd-journal-upload
collector=""
start=$(date +%s)

fail() {
    echo "FAILED: $*" >&2
    [ -f "$work/remote.log" ] && tail -n 20 "$work/remote.log" >&2
    exit 1
}
cleanup() {
    [ -n "$collector" ] && kill "$collector" 2>/dev/null && wait "$collector" 2>/dev/null
    ip netns delete "$ns" 2>/dev/null || true
}
trap cleanup EXIT

rm -rf "$work"
mkdir -p "$work/collector"

# One station's journal: an outcome entry per line of "seconds-ago serial image" given on
# stdin, as korvex-cli writes them to the station's journal.
station_journal() { # name machine-id
    local name=$1 machine=$2 boot now
    boot=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    now=$(($(date +%s) * 1000000))
    while read -r ago serial image; do
        printf '%s\n' "__REALTIME_TIMESTAMP=$((now - ago * 1000000))" "__MONOTONIC_TIMESTAMP=$((ago + 1000000))" \
            "_BOOT_ID=$boot" "_MACHINE_ID=$machine" "_HOSTNAME=$name" "_SYSTEMD_UNIT=korvex-station.service" \
            "SYSLOG_IDENTIFIER=korvex-cli" "PRIORITY=6" "KORVEX_PORT=/dev/ttyUSB0" "KORVEX_USB_SERIAL=$serial" \
            "KORVEX_CODE=0" "KORVEX_TEXT=Update Korvex V2.06 succesfully completed." "KORVEX_IMAGE=$image" \
            "KORVEX_SECONDS=41.250" \
            "MESSAGE=[/dev/ttyUSB0, USB serial number $serial] Update Korvex V2.06 succesfully completed." ""
    done >"$work/$name.export"
    "$remote" --output="$work/$name.journal" "$work/$name.export" 2>>"$work/remote.log" ||
        fail "systemd-journal-remote could not write $name's journal"
}
station_journal bench1 "$(printf '1%.0s' {1..32})" <<'EOF'
7200 KX7Q0001 Korvex V2.06, A9d, BL3.0
3600 KX7Q0002 Korvex V2.06, A9d, BL3.0
EOF
station_journal bench2 "$(printf '2%.0s' {1..32})" <<'EOF'
60 KX7Q0001 Korvex V2.06, A9d, BL3.0
EOF

step "the collector (systemd-journal-remote) and two stations' uploads, in network namespace $ns"
ip netns add "$ns"
ip -n "$ns" link set lo up
ip netns exec "$ns" "$remote" --listen-http=127.0.0.1:19532 --split-mode=host --output="$work/collector" \
    >>"$work/remote.log" 2>&1 &
collector=$!
listening() { ip netns exec "$ns" ss -Hltn 'sport = :19532' | grep -q 19532; }
for _ in $(seq 50); do listening && break; sleep 0.2; done
listening || fail "the collector does not listen"
for station in bench1 bench2; do
    ip netns exec "$ns" "$upload" --url=http://127.0.0.1:19532 --file="$work/$station.journal" --follow=no \
        >>"$work/upload.log" 2>&1 || { cat "$work/upload.log" >&2; fail "systemd-journal-upload of $station"; }
done
# The collector writes its files out as it ends.
kill "$collector"
wait "$collector" 2>/dev/null || true
collector=""
ls "$work/collector"

step "one logger's history on the collector, by its serial number"
history=$(journalctl --directory="$work/collector" KORVEX_USB_SERIAL=KX7Q0001 -o short-iso --no-pager)
echo "$history"
hosts=$(journalctl --directory="$work/collector" KORVEX_USB_SERIAL=KX7Q0001 -o export |
    sed -n 's/^_HOSTNAME=//p' | sort | tr '\n' ' ')
[ "$hosts" = "bench1 bench2 " ] || fail "the logger KX7Q0001 is found at: $hosts"
[ "$(grep -c "USB serial number KX7Q0001" <<<"$history")" = 2 ] || fail "not both updates of KX7Q0001"
grep -q KX7Q0002 <<<"$history" && fail "another logger's update in KX7Q0001's history"
step "which logger got which firmware when, on the collector"
journalctl --directory="$work/collector" KORVEX_CODE=0 -o short-iso --no-pager
[ "$(journalctl --directory="$work/collector" KORVEX_CODE=0 -o cat --no-pager | wc -l)" = 3 ] ||
    fail "the collector does not hold the three updates"
echo "many stations, one history: checked in $(($(date +%s) - start)) s"
