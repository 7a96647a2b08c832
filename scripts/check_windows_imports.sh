#!/usr/bin/env bash
# Checks the DLLs that Windows programs import (objdump -p): each must be a KnownDLL (or
# a DLL that the KnownDLLs bring along, in the same \KnownDlls section), an API set, or
# comctl32.dll, which the program's manifest takes from the system's side-by-side store.
# Any other DLL would be looked for in the program's folder first, where a planted one
# (a Downloads folder) would be loaded and run: load it at run time from the system
# folder instead. Exit status 0 when every program imports only those.
#   scripts/check_windows_imports.sh PROGRAM.exe...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 PROGRAM.exe..." >&2; exit 2; }
OBJDUMP=${OBJDUMP:-$(command -v x86_64-w64-mingw32-objdump || command -v objdump)}
# The KnownDLLs of Windows 10 and 11 (HKLM\SYSTEM\CurrentControlSet\Control\Session
# Manager\KnownDLLs), ntdll.dll, and what they load into \KnownDlls with them.
ALLOWED=" advapi32.dll clbcatq.dll combase.dll comdlg32.dll coml2.dll difxapi.dll gdi32.dll
 gdiplus.dll imagehlp.dll imm32.dll kernel32.dll msctf.dll msvcrt.dll normaliz.dll nsi.dll
 ole32.dll oleaut32.dll psapi.dll rpcrt4.dll sechost.dll setupapi.dll shcore.dll shell32.dll
 shlwapi.dll user32.dll wldap32.dll ws2_32.dll ntdll.dll kernelbase.dll gdi32full.dll
 win32u.dll ucrtbase.dll msvcp_win.dll bcryptprimitives.dll cfgmgr32.dll "
ALLOWED=" $(echo $ALLOWED) "
status=0
for exe in "$@"; do
    [ -f "$exe" ] || { echo "no program $exe" >&2; status=1; continue; }
    dlls=$("$OBJDUMP" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
    [ -n "$dlls" ] || { echo "$exe: objdump found no imports" >&2; status=1; continue; }
    for dll in $dlls; do
        case "$dll" in
            api-ms-win-* | ext-ms-win-*) continue ;;
            comctl32.dll)
                # Only with the program's own manifest resource (type 24, ID 1) naming the
                # common controls 6 as a dependency, outside comments: read from the file's
                # resources, not a string found anywhere in it.
                python3 "$(dirname "$0")/pe_manifest_comctl6.py" "$exe" && continue
                echo "$exe imports comctl32.dll without the common controls' manifest" >&2
                status=1
                continue
                ;;
        esac
        if [[ "$ALLOWED" != *" $dll "* ]]; then
            echo "$exe imports $dll, which is no KnownDLL: load it at run time from the system folder" >&2
            status=1
        fi
    done
    [ $status -eq 0 ] && echo "$(basename "$exe"): $(echo $dlls)"
done
exit $status
