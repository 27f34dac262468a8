# Starts the simulated module for run.sh and the screenshot script. Sourced; needs bash.

# start_simulator <build dir> <work dir> [mv48t-sim options...]
# Runs mv48t-sim on a new pseudo-terminal linked at <work dir>/mv48t-sim, logging its traffic to
# <work dir>/sim.log, and waits until the link exists. Sets sim_pid; the caller stops it.
start_simulator() {
    local build_dir=$1 work=$2
    shift 2
    "$build_dir/bin/mv48t-sim" --link "$work/mv48t-sim" --log "$work/sim.log" "$@" >"$work/sim.out" &
    sim_pid=$!
    local _
    for _ in $(seq 50); do
        [ -e "$work/mv48t-sim" ] && return 0
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$work/sim.out" >&2
    echo "The simulated module did not start." >&2
    return 1
}

# stop_simulator: ends the module started by start_simulator, if any.
stop_simulator() {
    if [ -n "${sim_pid:-}" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=
    fi
}
