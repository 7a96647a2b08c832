#!/usr/bin/env bash
# CI check of the Windows installer of scripts/package.sh under Wine, in a Wine prefix of
# its own: an older version (the same programs, made into an MSI of a lower version here)
# is installed first; the MSI then replaces it (one "Apps" entry, the new version); its
# korvex-cli.exe runs from the install folder; the Start-menu shortcut and the uninstall
# entry are looked up in Wine's files and registry; the removal takes them all away again.
# With a CA file as $2, the installed programs' signatures are verified against it.
# Usage: scripts/check_msi.sh MSI [CA.pem]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
msi=$(realpath "$1")
ca=${2:+$(realpath "$2")}
version=$(msiinfo export "$msi" Property | awk -F'\t' '$1 == "ProductVersion" { print $2 }' | tr -d '\r')
[ -n "$version" ] || { echo "no ProductVersion in $msi" >&2; exit 1; }
name="Korvex Firmware Update"
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

work=$(mktemp -d)
trap 'stop_wine; rm -rf "$work"' EXIT
fresh_wine_prefix "$PWD/build/packages/msi-wineprefix"
# Wine would copy the Start-menu shortcut into this machine's own desktop menu.
export WINEDLLOVERRIDES="winemenubuilder.exe=d"
drive_c=$WINEPREFIX/drive_c
install_dir="$drive_c/Program Files/$name"
# A per-machine installation puts it in the common Start menu; Wine 8 puts it in the
# user's Start menu even so.
shortcuts=("$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/$name.lnk"
           "$drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/$name.lnk")

fail() {
    echo "MSI check: $*" >&2
    exit 1
}
# The uninstall entries named "Korvex Firmware Update": one line "key|version|publisher" each.
entries() {
    wine reg query "$uninstall" /s 2>/dev/null | tr -d '\r' | awk -v name="$name" '
        /^HKEY_/ { if (n == name) print key "|" v "|" p; key = $0; n = v = p = ""; next }
        $1 == "DisplayName" { sub(/^[ \t]*DisplayName[ \t]+REG_SZ[ \t]+/, ""); n = $0 }
        $1 == "DisplayVersion" { v = $3 }
        $1 == "Publisher" { sub(/^[ \t]*Publisher[ \t]+REG_SZ[ \t]+/, ""); p = $0 }
        END { if (n == name) print key "|" v "|" p }'
}
msiexec() {
    wine msiexec "$@" /qn >>"$work/msiexec.log" 2>&1 || { cat "$work/msiexec.log" >&2; fail "msiexec $* failed"; }
}

step "MSI: an older version installed, then replaced by $(basename "$msi") ($version)"
# The older version: the same files in an MSI of version 0.0.1 with the same upgrade code.
mkdir "$work/old"
(cd "$work/old" && msiextract "$msi" >/dev/null)
files=$(find "$work/old" -name korvex-cli.exe -printf '%h\n' | head -n 1)
[ -n "$files" ] || fail "no korvex-cli.exe in the MSI"
cp packaging/windows/korvex-update.wxs ui/res/korvex-update.ico "$files/"
(cd "$files" && wixl -a x64 -D Version=0.0.1 -D Publisher=older -o "$work/old.msi" korvex-update.wxs)
msiexec /i "$work/old.msi"
[ "$(entries | wc -l)" -eq 1 ] && entries | grep '|0.0.1|' >/dev/null || fail "the older version has no uninstall entry"

msiexec /i "$msi"
mapfile -t found < <(entries)
[ ${#found[@]} -eq 1 ] || fail "${#found[@]} uninstall entries after the upgrade, not one: ${found[*]}"
IFS='|' read -r key entry_version publisher <<<"${found[0]}"
[ "$entry_version" = "$version" ] || fail "the uninstall entry has version '$entry_version', not $version"
[ -n "$publisher" ] && [ "$publisher" != older ] || fail "the uninstall entry has publisher '$publisher'"
# "Apps" shows the product's icon (ARPPRODUCTICON), which Windows Installer keeps with
# the product's registration, not in the uninstall entry.
wine reg query 'HKLM\Software\Classes\Installer\Products' /s 2>/dev/null | tr -d '\r' |
    grep 'ProductIcon.*korvex_update.ico' >/dev/null || fail "the product has no icon for \"Apps\""
echo "one uninstall entry: $key, version $entry_version, publisher $publisher"

for f in korvex-cli.exe korvex-update.exe README.txt; do
    [ -f "$install_dir/$f" ] || fail "missing after install: Program Files/$name/$f"
done
shortcut=""
for s in "${shortcuts[@]}"; do
    [ -f "$s" ] && shortcut=$s
done
[ -n "$shortcut" ] || fail "no Start-menu shortcut \"$name\""
{ strings -e l "$shortcut"; strings "$shortcut"; } | grep -i 'korvex-update.exe' >/dev/null ||
    fail "the Start-menu shortcut does not point at korvex-update.exe"
{ strings -e l "$shortcut"; strings "$shortcut"; } | grep -i 'korvex_update.ico' >/dev/null ||
    fail "the Start-menu shortcut has not the program's icon"
echo "Start-menu shortcut: ${shortcut#"$drive_c/"}"
out=$(wine "C:\\Program Files\\$name\\korvex-cli.exe" --version | tr -d '\r')
echo "$out"
grep -q "^korvex-cli " <<<"$out" || fail "korvex-cli.exe --version from the install folder printed: $out"
if [ -n "$ca" ]; then
    for f in korvex-cli.exe korvex-update.exe; do
        osslsigncode verify -CAfile "$ca" -in "$install_dir/$f" >"$work/verify.log" 2>&1 ||
            { cat "$work/verify.log" >&2; fail "installed $f: signature not valid"; }
    done
    echo "the installed programs' signatures are valid"
fi

step "MSI: removal"
msiexec /x "$msi"
[ -z "$(entries)" ] || fail "an uninstall entry is left after the removal"
[ ! -e "$install_dir/korvex-cli.exe" ] && [ ! -e "$install_dir/korvex-update.exe" ] ||
    fail "programs left in Program Files after the removal"
[ ! -e "$shortcut" ] || fail "the Start-menu shortcut is left after the removal"
# The older version's folder and files went with the upgrade.
[ -z "$(ls -A "$install_dir" 2>/dev/null)" ] || fail "files left in Program Files: $(ls "$install_dir")"
echo "installed, upgraded, run and removed"
