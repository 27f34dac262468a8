# Starts the simulated module for run.sh and the screenshot scripts. Sourced; needs bash.

# start_simulator <build dir> <work dir> [mv48t-sim options...]
# Runs mv48t-sim on a new pseudo-terminal linked at <work dir>/mv48t-sim, logging its traffic to
# <work dir>/sim.log, and waits until the link exists and the module has said, on the second line
# of <work dir>/sim.out, the line settings it answers at. Sets sim_pid; the caller stops it.
start_simulator() {
    local build_dir=$1 work=$2
    shift 2
    "$build_dir/bin/mv48t-sim" --link "$work/mv48t-sim" --log "$work/sim.log" "$@" >"$work/sim.out" &
    sim_pid=$!
    local _
    for _ in $(seq 50); do
        [ -e "$work/mv48t-sim" ] && [ "$(wc -l <"$work/sim.out")" -ge 2 ] && return 0
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$work/sim.out" >&2
    echo "The simulated module did not start." >&2
    return 1
}

# write_window_settings <work dir>
# The window's settings for the module of start_simulator, in <work dir>/config (the window's
# XDG_CONFIG_HOME): COM1 is the module, the PC rate selected is the module's, and the traffic
# log, once started, goes to <work dir>/traffic.log rather than the user's data folder.
write_window_settings() {
    local work=$1
    local rate
    rate=$(sed -n '2s/ .*//p' "$work/sim.out")
    # The window's PC rate list, in its order: [Config] Baudrate is a position in it.
    local rates=(300 600 1200 2400 4800 9600 19200 38400 43000 56000 57600 115200) position
    for position in "${!rates[@]}"; do
        [ "${rates[$position]}" = "$rate" ] && break
    done
    if [ "${rates[$position]}" != "$rate" ]; then
        echo "The simulated module runs at no rate of the window's list: '$rate'." >&2
        return 1
    fi
    mkdir -p "$work/config/mv48t-tool"
    printf '[Config]\nComPort=0\nBaudrate=%s\n\n[Log]\nFile=%s\n\n[Ports]\nCOM1=%s\n' \
        "$position" "$work/traffic.log" "$work/mv48t-sim" >"$work/config/mv48t-tool/mv48t-tool.conf"
}

# stop_simulator: ends the module started by start_simulator, if any.
stop_simulator() {
    if [ -n "${sim_pid:-}" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=
    fi
}
