#!/usr/bin/env bash
# CI check of the .deb as Debian judges a package: lintian without errors or warnings (the
# overrides in packaging/linux/lintian-overrides say which and why), desktop-file-validate
# on its desktop entry, appstreamcli validate on its metainfo, and its programs stripped.
# Usage: scripts/check_deb_lint.sh DEB
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
deb=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

step "lintian $(basename "$deb")"
# --fail-on error,warning: a warning fails the run as an error does.
lintian --fail-on error,warning --tag-display-limit 0 "$deb" | tee "$work/lintian.txt"
echo "lintian: no errors, no warnings"

dpkg-deb -x "$deb" "$work/root"
step "desktop entry and AppStream metainfo"
desktop-file-validate "$work/root/usr/share/applications/korvex-update.desktop"
echo "desktop-file-validate: clean"
metainfo=$(ls "$work"/root/usr/share/metainfo/*.metainfo.xml)
# Offline: the screenshot's address is not fetched. Warnings fail as errors do.
appstreamcli validate --no-net --pedantic --explain "$metainfo" | tee "$work/appstream.txt"
if grep -E '^[EW]:' "$work/appstream.txt" >/dev/null; then
    echo "appstreamcli: the metainfo has errors or warnings" >&2
    exit 1
fi
echo "appstreamcli validate: clean"
for p in korvex-update korvex-cli korvex-sim; do
    if file "$work/root/usr/bin/$p" | grep -v ', stripped' >/dev/null; then
        echo "/usr/bin/$p is not stripped: $(file "$work/root/usr/bin/$p")" >&2
        exit 1
    fi
done
echo "the programs are stripped"
