#!/usr/bin/env bash
# Runs the quick commands of the documents as a reader would type them, from the
# repository's root, and checks what each must print or end with (docs/commands.txt says
# how a block reads). Exits non-zero when any command fails its checks.
#   scripts/check_docs.sh [LIST]        LIST defaults to docs/commands.txt
#   scripts/check_docs.sh -n PATTERN    only the blocks whose command contains PATTERN
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

LIST=docs/commands.txt
ONLY=""
while [ $# -gt 0 ]; do
    case "$1" in
        -n) ONLY=${2:-}; shift ;;
        *) LIST=$1 ;;
    esac
    shift
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/korvex-docs.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

FAILED=0
PASSED=0
COMMAND=""
CHECKS=()

fail() {
    echo "  FAILED: $*"
    [ "$BLOCK_OK" -eq 1 ] && FAILED=$((FAILED + 1))
    BLOCK_OK=0
}

# Waits until the process group led by $1 has ended or $2 seconds have passed; 0 when it
# has ended.
wait_ended() {
    local pid=$1 deadline=$((SECONDS + $2))
    while kill -0 "$pid" 2>/dev/null; do
        [ $SECONDS -ge "$deadline" ] && return 1
        sleep 0.2
    done
    return 0
}

# Ends the command's process group (the command and everything it started).
end_group() {
    kill -TERM -- "-$1" 2>/dev/null
    wait_ended "$1" 10 || kill -KILL -- "-$1" 2>/dev/null
    wait "$1" 2>/dev/null
}

run_block() {
    [ -z "$COMMAND" ] && return 0
    if [ -n "$ONLY" ] && [[ "$COMMAND" != *"$ONLY"* ]]; then
        COMMAND=""
        CHECKS=()
        return 0
    fi
    BLOCK_OK=1
    local want_exit=0 limit=300 runs="" runs_after="" check
    local out="$WORK/out" tmp="$WORK/t"
    rm -rf "$tmp" && mkdir -p "$tmp"
    echo "\$ $COMMAND"
    for check in "${CHECKS[@]}"; do
        case "$check" in
            "exit "*) want_exit=${check#exit } ;;
            "limit "*) limit=${check#limit } ;;
            "runs "*)
                runs=${check#runs }
                runs_after=""
                if [[ "$runs" == *" after "* ]]; then
                    runs_after=${runs#* after }
                    runs=${runs%% after *}
                fi
                ;;
        esac
    done
    local start=$SECONDS
    # A process group of its own, so that everything it starts can be ended with it.
    T="$tmp" setsid bash -c "$COMMAND" </dev/null >"$out" 2>&1 &
    local pid=$! status
    if [ -n "$runs" ]; then
        # It must still run $runs seconds after its output shows $runs_after.
        local deadline=$((SECONDS + limit))
        if [ -n "$runs_after" ]; then
            while ! grep -qF -- "$runs_after" "$out" && kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
                sleep 0.2
            done
            grep -qF -- "$runs_after" "$out" || fail "its output never showed \"$runs_after\""
        fi
        if [ "$BLOCK_OK" -eq 1 ]; then
            if wait_ended "$pid" "$runs"; then
                wait "$pid"
                fail "it ended (status $?) within $runs s; it should still be running"
            fi
        fi
        end_group "$pid"
    else
        if ! wait_ended "$pid" "$limit"; then
            end_group "$pid"
            fail "still running after $limit s"
        else
            wait "$pid"
            status=$?
            [ "$status" -eq "$want_exit" ] || fail "exit status $status, expected $want_exit"
        fi
    fi
    for check in "${CHECKS[@]}"; do
        case "$check" in
            "prints "*) grep -qF -- "${check#prints }" "$out" || fail "does not print \"${check#prints }\"" ;;
            "lacks "*) ! grep -qF -- "${check#lacks }" "$out" || fail "prints \"${check#lacks }\"" ;;
            "in "*)
                local file=${check#in } text=$COMMAND
                if [[ "$file" == *": "* ]]; then
                    text=${file#*: }
                    file=${file%%: *}
                fi
                grep -qF -- "$text" "$ROOT/$file" || fail "$file does not contain \"$text\""
                ;;
        esac
    done
    if [ "$BLOCK_OK" -eq 1 ]; then
        PASSED=$((PASSED + 1))
        echo "  ok ($((SECONDS - start)) s)"
    else
        echo "  its output (last 30 lines):"
        tail -n 30 "$out" | sed 's/^/  | /'
    fi
    COMMAND=""
    CHECKS=()
}

# Read whole before anything runs: nothing that a command starts can move the reading on.
mapfile -t LINES <"$LIST"
for line in "${LINES[@]}"; do
    case "$line" in
        "#"* | "") continue ;;
        "\$ "*)
            run_block
            COMMAND=${line#\$ }
            ;;
        "  "*)
            if [ -z "$COMMAND" ]; then
                echo "$LIST: a check without a command: $line" >&2
                exit 2
            fi
            check=${line#"${line%%[! ]*}"}
            case "$check" in
                "exit "* | "limit "* | "runs "* | "prints "* | "lacks "* | "in "*) CHECKS+=("$check") ;;
                *) echo "$LIST: unknown check: $check" >&2; exit 2 ;;
            esac
            ;;
        *) echo "$LIST: neither a command nor a check: $line" >&2; exit 2 ;;
    esac
done
run_block

echo "documents' commands: $PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ] && [ "$PASSED" -gt 0 ]
