#!/usr/bin/env bash
# CI check of the station's systemd unit as installed by the .deb: `systemd-analyze verify`
# reports nothing (its program must exist: run after the package is installed), and
# `systemd-analyze security` rates its exposure at most 2.0 (lower is better). Both work on
# the file alone, without a running systemd. The package must not have enabled it.
# Usage: scripts/check_station_unit.sh [UNIT]   (default: the installed unit)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
unit=${1:-/usr/lib/systemd/system/korvex-station.service}
max_exposure=2.0

step "systemd-analyze verify and security of $(basename "$unit")"
[ -f "$unit" ] || { echo "missing after install: $unit" >&2; exit 1; }
# verify exits 0 after many findings (an unknown key, say): any word from it is a finding.
set +e
findings=$(systemd-analyze verify --man=no "$unit" 2>&1)
status=$?
set -e
if [ $status -ne 0 ] || [ -n "$findings" ]; then
    echo "$findings" >&2
    echo "systemd-analyze verify found faults in $unit (status $status)" >&2
    exit 1
fi
echo "systemd-analyze verify: nothing found"

report=$(systemd-analyze security --offline=true --no-pager "$unit" 2>&1)
grep -F '✗' <<<"$report" || true
exposure=$(sed -n 's/.*Overall exposure level for .*: \([0-9][0-9]*\.[0-9]\).*/\1/p' <<<"$report")
[ -n "$exposure" ] || { echo "$report" >&2; echo "systemd-analyze security printed no exposure level" >&2; exit 1; }
if ! awk -v e="$exposure" -v m="$max_exposure" 'BEGIN { exit !(e <= m) }'; then
    echo "systemd-analyze security rates $(basename "$unit") $exposure, more than $max_exposure" >&2
    exit 1
fi
echo "systemd-analyze security: exposure $exposure (at most $max_exposure)"

# Enabling makes a link in a .wants folder; the package makes none.
if compgen -G "/etc/systemd/system/*.wants/$(basename "$unit")" >/dev/null; then
    echo "$(basename "$unit") is enabled after the install: the package must leave it off" >&2
    exit 1
fi
echo "$(basename "$unit") is installed and not enabled"
