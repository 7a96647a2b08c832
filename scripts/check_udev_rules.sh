#!/usr/bin/env bash
# Checks the syntax of udev rule files: with `udevadm verify` where the installed udev
# has it (systemd 253 and later), otherwise line by line here: every rule is a list of
# KEY op "value" pairs separated by commas, with keys and operators udev knows, and every
# GOTO has its LABEL. Exit status 0 when all files are sound.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 [--identity VID:PID] RULES_FILE..." >&2; exit 2; }
# --identity VID:PID: besides, every rule that gives the seat access (uaccess) or keeps
# ModemManager off (ID_MM_DEVICE_IGNORE) matches exactly that USB identity, and there is
# one: never every adapter of a driver.
if [ "$1" = "--identity" ]; then
    vid=${2%%:*} pid=${2#*:}
    shift 2
    for f in "$@"; do
        awk -v file="$f" -v vid="$vid" -v pid="$pid" '
        /^[ \t]*(#|$)/ { next }
        /uaccess|ID_MM_DEVICE_IGNORE/ {
            granted++
            if (index($0, "ATTRS{idVendor}==\"" vid "\"") == 0 || index($0, "ATTRS{idProduct}==\"" pid "\"") == 0) {
                printf "%s:%d: grants access without matching the adapter identity %s:%s: %s\n", file, NR, vid, pid, $0
                bad = 1
            }
        }
        END {
            if (!granted) { printf "%s: no rule for the adapter identity %s:%s\n", file, vid, pid; bad = 1 }
            exit bad
        }' "$f"
    done
fi
if command -v udevadm >/dev/null && udevadm verify --help >/dev/null 2>&1; then
    exec udevadm verify "$@"
fi
status=0
for f in "$@"; do
    awk -v file="$f" '
    function fail(msg) { printf "%s:%d: %s\n", file, NR, msg; bad = 1 }
    BEGIN {
        keys = "ACTION DEVPATH KERNEL KERNELS NAME SYMLINK SUBSYSTEM SUBSYSTEMS DRIVER DRIVERS " \
               "ATTR ATTRS SYSCTL ENV CONST TAG TAGS TEST PROGRAM RESULT OWNER GROUP MODE " \
               "SECLABEL RUN LABEL GOTO IMPORT OPTIONS DEVTYPE"
        n = split(keys, k, " "); for (i = 1; i <= n; i++) known[k[i]] = 1
    }
    /^[ \t]*(#|$)/ { next }
    {
        line = $0
        while (length(line) > 0) {
            if (!match(line, /^[ \t]*[A-Z_]+(\{[^}]+\})?[ \t]*(==|!=|\+=|-=|:=|=)[ \t]*"[^"]*"[ \t]*/)) {
                fail("not a KEY op \"value\" pair: " line); break
            }
            pair = substr(line, 1, RLENGTH); line = substr(line, RLENGTH + 1)
            key = pair; sub(/^[ \t]*/, "", key); sub(/[{ \t=!+:-].*/, "", key)
            if (!(key in known)) fail("unknown key " key)
            value = pair; sub(/^[^"]*"/, "", value); sub(/".*$/, "", value)
            if (key == "GOTO") gotos[value] = NR
            if (key == "LABEL") labels[value] = 1
            if (length(line) > 0) {
                if (line !~ /^,/) { fail("pairs must be separated by commas: " line); break }
                line = substr(line, 2)
                if (line ~ /^[ \t]*$/) { fail("a comma ends the rule"); break }
            }
        }
    }
    END {
        for (g in gotos) if (!(g in labels)) { printf "%s:%d: GOTO \"%s\" has no LABEL\n", file, gotos[g], g; bad = 1 }
        exit bad
    }' "$f" || status=1
done
exit $status
