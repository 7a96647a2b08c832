# Sourced by the accessibility runners: a private session bus and accessibility bus
# (dbus-daemon, at-spi-bus-launcher) in $work, as a desktop session has them. The
# caller sets work (a private folder) and pids (the processes its cleanup ends).
# After startA11yBus: XDG_RUNTIME_DIR, XDG_CONFIG_HOME and DBUS_SESSION_BUS_ADDRESS
# point into $work, and korvex-update's settings there put it in internal mode (the
# report shows).
startA11yBus() {
    export XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config
    mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/Halvent"
    chmod 700 "$XDG_RUNTIME_DIR"
    printf '[General]\nintern=7149\n' >"$XDG_CONFIG_HOME/Halvent/Zel.conf"
    local address buspid
    {
        read -r address
        read -r buspid
    } < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 --address="unix:path=$XDG_RUNTIME_DIR/bus")
    [ -n "${buspid:-}" ] || { echo "no session bus" >&2; return 1; }
    pids+=("$buspid")
    export DBUS_SESSION_BUS_ADDRESS=$address
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/launcher.log" 2>&1 &
    pids+=($!)
    # The launcher owns org.a11y.Bus once the accessibility bus is up.
    for _ in $(seq 200); do
        dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
            >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    echo "the accessibility bus did not come up" >&2
    return 1
}

# Ends the processes in pids, each waited for (at most 5 s), and removes $work.
stopA11yProcesses() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        for _ in $(seq 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
    done
    rm -rf "$work"
}
