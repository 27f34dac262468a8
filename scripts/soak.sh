#!/usr/bin/env bash
# A soak run of the tool's window against the simulated module: MINUTES minutes (default 10) of
# random button presses, 2 to 5 a second, by tests/soak's driver (the main window on the real Qt
# event loop and serial library, offscreen), while the module's fault is switched at random among
# none, split, noise, bad-crc, silent and flood, and the module is stopped and started again on
# the same link every minute or so; the driver then closes and reopens the port, and also does so
# by itself now and then.
#
#   scripts/soak.sh [MINUTES]
#
# Everything stays in build-soak/<time>/: the module's logs (sim-N.log), the tool's traffic log
# (traffic.log), the driver's report and the summary (summary.txt), which lines up what the module
# answered without a fault with the replies the tool took (scripts/soak_summary.py, which can be
# run again on the folder): the goal is that all of them are shown.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/simulator.sh
command -v python3 >/dev/null || { echo "soak: needs python3 for its summary" >&2; exit 1; }

minutes=${1:-10}
[[ $minutes =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "usage: scripts/soak.sh [MINUTES]" >&2; exit 2; }
seconds=$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 + 0.5 }')
faults=none,split,noise,bad-crc,silent,flood

[ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target mv48t-sim mv48t_soak_driver >/dev/null

work=$PWD/build-soak/$(date +%Y%m%d-%H%M%S)
mkdir -p "$work"
# Copies of the programs, so that a rebuild while the run goes on changes nothing in it.
cp build/bin/mv48t-sim build/tests/mv48t-soak-driver "$work/"
cat >"$work/mv48t-tool.conf" <<CONF
[Log]
File=$work/traffic.log
Enabled=true
MaxBytes=1000000000
CONF

# Each start of the module gets its own log and the wall-clock time it started at.
runs=0
sim_pid=
start_module() {
    runs=$((runs + 1))
    date +%s.%N >"$work/sim-$runs.start"
    "$work/mv48t-sim" --link "$work/link" --log "$work/sim-$runs.log" --fault "$faults" >"$work/sim-$runs.out" 2>&1 &
    sim_pid=$!
    local _
    for _ in $(seq 50); do
        [ -e "$work/link" ] && return 0
        sleep 0.1
    done
    echo "soak: the simulated module did not start" >&2
    return 1
}
driver_pid=
cleanup() {
    stop_simulator
    if [ -n "$driver_pid" ]; then
        kill "$driver_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT

start_module
echo "soak: $minutes min in $work"
QT_QPA_PLATFORM=offscreen "$work/mv48t-soak-driver" --settings "$work/mv48t-tool.conf" --link "$work/link" \
    --seconds "$seconds" >"$work/driver.txt" 2>"$work/driver-events.log" &
driver_pid=$!

# The fault moves on by one to three places every 2 to 8 s; the module restarts every 50 to 100 s.
next_restart=$((SECONDS + 50 + RANDOM % 51))
while kill -0 "$driver_pid" 2>/dev/null; do
    sleep $((2 + RANDOM % 7))
    kill -0 "$driver_pid" 2>/dev/null || break
    if [ $SECONDS -ge $next_restart ]; then
        stop_simulator
        sleep 1
        start_module
        next_restart=$((SECONDS + 50 + RANDOM % 51))
    else
        for _ in $(seq $((1 + RANDOM % 3))); do
            kill -USR1 "$sim_pid" 2>/dev/null || true
            sleep 0.05
        done
    fi
done
wait "$driver_pid" || { echo "soak: the driver failed:" >&2; cat "$work/driver-events.log" >&2; exit 1; }
driver_pid=
stop_simulator

python3 scripts/soak_summary.py "$work" "$runs" | tee "$work/summary.txt"
